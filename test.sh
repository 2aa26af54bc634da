#!/bin/sh
# Builds Ferolinde.dll and its tests twice, with mingw-w64 GCC (build/) and
# with clang (build-clang/), and runs the whole suite under Wine in both;
# then checks that a rebuild elsewhere gives the same release bytes.
# Extra arguments go to ctest (for example: ./test.sh -R Title).
set -e
cd "$(dirname "$0")"
./scripts/setup.sh
status=0
for tree in default clang; do
    cmake --preset $tree
    cmake --build --preset $tree
    ctest --preset $tree "$@" || status=1
done
./scripts/check-reproducible.sh || status=1
exit $status
