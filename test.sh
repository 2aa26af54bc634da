#!/bin/sh
# Builds Ferolinde.dll and its tests and runs the whole suite under Wine.
# Extra arguments go to ctest (for example: ./test.sh -R Title).
set -e
cd "$(dirname "$0")"
./scripts/setup.sh
cmake --preset default
cmake --build --preset default
ctest --preset default "$@"
