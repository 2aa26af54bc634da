#!/bin/sh
# Builds Ferolinde.dll and plughost and runs the main job: plughost, a host
# program that loads the plug-in under Wine and shows everything it answers;
# then packages the DLL, plughost and the host headers.
#   ./run.sh [plughost options]    the report (./run.sh --help lists the options)
#   ./run.sh bench [options]       the benchmark
# Options go to plughost as they are, and their paths are taken from the
# caller's folder. Build progress and the closing lines go to stderr, so
# `./run.sh --json` can feed a script.
set -e
ROOT=$(cd "$(dirname "$0")" && pwd)
BUILD="$ROOT/build"
(
    cd "$ROOT"
    ./scripts/setup.sh
    # The main job needs no test framework; ./test.sh switches the tests back on.
    cmake --preset default -DBUILD_TESTING=OFF >/dev/null
    cmake --build --preset default
) >&2

# Run from the caller's folder, which Wine keeps as the current folder.
wine_run() {
    "$ROOT/cmake/wine-run.sh" "$BUILD/wineprefix" "$@"
}
if [ "$1" = "bench" ]; then
    shift
    wine_run "$BUILD/bin/ferolinde_bench.exe" "$@"
    exit
fi

# The picture goes into the build folder (Wine's drive Z: is the root of
# this machine); an --image of the caller's comes later and wins. A failed
# run ends here, with plughost's exit status.
wine_run "$BUILD/bin/plughost.exe" --image "Z:$BUILD/Ferolinde-symbol.png" "$@"

# The package: a folder, and the same files as a ZIP.
cmake --build "$BUILD" --target ferolinde_package >/dev/null
PACKAGE=$(ls -t "$BUILD"/package/*.zip | head -n 1)
FOLDER="${PACKAGE%.zip}"
{
    echo
    echo "Package: $PACKAGE"
    echo "         $FOLDER/ (the same, unpacked)"
} >&2
