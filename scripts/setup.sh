#!/bin/sh
# Installs what building and testing need on Debian, when it is missing:
# the mingw-w64 cross compiler (posix threads) and tools, Wine, CMake, Ninja,
# clang and lld (the second compiler, and the structured-exception
# catchers), Python 3 and the GoogleTest sources (built with the cross
# compilers for the tests). This list is the only one.
# As root it installs them; otherwise it prints the one command to run.
set -e

PACKAGES="g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 mingw-w64-tools wine wine64 cmake ninja-build clang lld python3 util-linux googletest"

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages:$missing" >&2
    echo "Run as root:  apt-get update && apt-get install -y$missing" >&2
    exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update
# shellcheck disable=SC2086
apt-get install -y $missing
