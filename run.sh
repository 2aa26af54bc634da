#!/bin/sh
# Builds Ferolinde.dll and runs the main job: plughost, a host program that
# loads the plug-in under Wine and shows everything it answers.
#   ./run.sh [plughost options]    the report (see README.md)
#   ./run.sh bench                 the benchmark
set -e
cd "$(dirname "$0")"
./scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
BIN=build/bin
WINE_RUN="cmake/wine-run.sh $PWD/build/wineprefix"
if [ "$1" = "bench" ]; then
    shift
    exec $WINE_RUN "$BIN/ferolinde_bench.exe" "$@"
fi
exec $WINE_RUN "$BIN/plughost.exe" "$@"
