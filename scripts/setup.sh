#!/bin/sh
# scripts/setup.sh [run | test]
# Installs on Debian what is missing of two lists, the only ones:
#   run   building the plug-in and running the main job (./run.sh): the
#         mingw-w64 cross compiler (posix threads) and tools, Wine, CMake,
#         Ninja, clang (the structured-exception catchers), Python 3 and
#         util-linux (flock and setarch, for the Wine runner)
#   test  that and what testing adds (./test.sh; the default): the GoogleTest
#         sources (built with the cross compilers for the tests), lld (for the
#         clang tree), pkgconf (the package test), git (the rebuild
#         check's list of the tree's files and its commit time), chromium
#         (the headless browser that loads plughost check --html's page) and
#         clang-format (Debian 12's, version 14: the sources' layout check)
# As root it installs them; otherwise it prints the one command to run.
set -e

RUN_PACKAGES="g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 mingw-w64-tools wine wine64 cmake ninja-build clang python3 util-linux"
TEST_PACKAGES="googletest lld pkgconf git"
# The browser test of plughost check --html runs Debian's headless chromium.
TEST_PACKAGES="$TEST_PACKAGES chromium"
# ./test.sh holds every C and C++ source to .clang-format.
TEST_PACKAGES="$TEST_PACKAGES clang-format"

case ${1:-test} in
    run) PACKAGES=$RUN_PACKAGES ;;
    test) PACKAGES="$RUN_PACKAGES $TEST_PACKAGES" ;;
    *) echo "Usage: scripts/setup.sh [run | test]" >&2; exit 1 ;;
esac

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
