#!/bin/sh
# Builds Ferolinde.dll and runs the main job: plughost, a host program that
# loads the plug-in under Wine and shows everything it answers; then packages
# the DLL, plughost and the host headers.
#   ./run.sh [plughost options]    the report (./run.sh --help lists the options)
#   ./run.sh bench                 the benchmark
# Build progress goes to stderr, so `./run.sh --json` can feed a script.
set -e
cd "$(dirname "$0")"
./scripts/setup.sh >&2
# The main job needs no test framework; ./test.sh switches the tests back on.
cmake --preset default -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset default >&2
BIN=build/bin
WINE_RUN="cmake/wine-run.sh $PWD/build/wineprefix"
if [ "$1" = "bench" ]; then
    shift
    exec $WINE_RUN "$BIN/ferolinde_bench.exe" "$@"
fi

# The picture goes into the build folder unless the options name a file.
IMAGE=build/Ferolinde-symbol.png
image_option=""
json=no
previous=""
for argument in "$@"; do
    case "$argument" in
        --help|-h) exec $WINE_RUN "$BIN/plughost.exe" --help ;;
        --json) json=yes ;;
        --image=*) IMAGE="${argument#--image=}"; image_option=given ;;
    esac
    [ "$previous" = "--image" ] && { IMAGE="$argument"; image_option=given; }
    previous="$argument"
done
status=0
if [ -n "$image_option" ]; then
    $WINE_RUN "$BIN/plughost.exe" "$@" || status=$?
else
    $WINE_RUN "$BIN/plughost.exe" --image "$IMAGE" "$@" || status=$?
fi

# The package: a zip, and the same files unpacked beside it.
(cd build && cpack -G ZIP >/dev/null)
PACKAGE=$(ls -t build/package/*.zip | head -n 1)
FOLDER="${PACKAGE%.zip}"
cmake --install build --prefix "$FOLDER" >/dev/null

case "$IMAGE" in
    *.png|*.PNG) BMP="${IMAGE%.*}.bmp" ;;
    *) BMP="$IMAGE.bmp" ;;
esac
where=1
[ $json = yes ] && where=2
{
    echo
    echo "Picture: $IMAGE (and $BMP)"
    echo "Package: $PACKAGE"
    echo "         $FOLDER/ (the same, unpacked)"
} >&$where
exit $status
