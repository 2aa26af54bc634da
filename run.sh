#!/bin/sh
# Builds Ferolinde.dll and plughost and runs the main job: plughost, a host
# program that loads the plug-in under Wine and shows everything it answers;
# then packages the DLL, plughost and the host headers, and checks the DLL
# against the host's contract (plughost check).
#   ./run.sh [plughost options]          the report, the package and the check
#   ./run.sh [plughost options] DLL      the report and the check of that DLL (no package)
#   ./run.sh check [options] [DLL...]    the check alone (default: the DLL built here)
#   ./run.sh bench [options]             the benchmark
#   ./run.sh --help                      plughost's options
# Options go to plughost as they are, and their paths are taken from the
# caller's folder. Build progress and the closing lines go to stderr, so
# `./run.sh --json` can feed a script.
set -e
ROOT=$(cd "$(dirname "$0")" && pwd)
BUILD="$ROOT/build"
PLUGHOST="$BUILD/bin/plughost.exe"

mode=report
case ${1:-} in
    bench | check) mode=$1; shift ;;
    *)
        for word in "$@"; do
            case $word in -h | --help | /\?) mode=help ;; esac
        done ;;
esac
target=plughost
[ $mode = bench ] && target=ferolinde_bench
(
    cd "$ROOT"
    ./scripts/setup.sh run
    # The main job needs no test framework; ./test.sh switches the tests back on.
    cmake --preset default -DBUILD_TESTING=OFF >/dev/null
    cmake --build --preset default --target $target
) >&2

# Run from the caller's folder, which Wine keeps as the current folder.
# TERM and HUP reach the Windows program as INT, its Ctrl-C: plughost check
# then ends its children and reports. They go to wine-run.sh as TERM, which
# it turns into INT: a shell started in the background cannot trap INT.
exec 3<&0
wine_run() {
    "$ROOT/cmake/wine-run.sh" "$BUILD/wineprefix" "$@" <&3 &
    running=$!
    trap 'kill -TERM $running 2>/dev/null' INT TERM HUP
    while :; do
        wait $running && ran=0 || ran=$?
        kill -0 $running 2>/dev/null || break
    done
    trap - INT TERM HUP
    return $ran
}
# The DLL built here, named from the caller's folder as a path typed there would be.
FRESH_DLL=$(realpath --relative-to=. --relative-base=. "$BUILD/bin/Ferolinde.dll")

# Whether these words of plughost check name a DLL: an option that takes a
# value (plughost check --help) is passed over with it.
names_dll() {
    while [ $# -gt 0 ]; do
        case $1 in
            --) [ $# -gt 1 ]; return ;;
            --junit | --expect | --only | --skip | --seed | --timeout | -j | --jobs) shift ;;
            -*) ;;
            *) return 0 ;;
        esac
        [ $# -eq 0 ] || shift
    done
    return 1
}

# The DLL that these words of the plain report name, if any (plughost --help).
report_dll() {
    while [ $# -gt 0 ]; do
        case $1 in
            --lang | --image | --scale | --color | --colour | --timeout) shift ;;
            -*) ;;
            *) echo "$1" ;;
        esac
        [ $# -eq 0 ] || shift
    done
}

# A repeat line that the check prints runs through this script, as it was typed.
PLUGHOST_COMMAND=$0
export PLUGHOST_COMMAND

case $mode in
    bench)
        wine_run "$BUILD/bin/ferolinde_bench.exe" "$@"
        exit ;;
    check)
        names_dll "$@" || set -- "$@" "$FRESH_DLL"
        wine_run "$PLUGHOST" check "$@"
        exit ;;
    help)
        sed -n 's/^#   \(\.\/run\.sh.*\)/\1/p' "$0"
        echo
        wine_run "$PLUGHOST" --help
        exit ;;
esac

# The picture goes into the build folder (Wine's drive Z: is the root of
# this machine); an --image of the caller's comes later and wins. A failed
# run ends here, with plughost's exit status.
wine_run "$PLUGHOST" --image "Z:$BUILD/Ferolinde-symbol.png" "$@"

# Another DLL named: its report, then its check; the package is ours alone.
CHECKED_DLL=$(report_dll "$@")
if [ -z "$CHECKED_DLL" ]; then
    CHECKED_DLL=$FRESH_DLL
    # The package: a folder, and the same files as a ZIP.
    cmake --build "$BUILD" --target ferolinde_package >/dev/null
    PACKAGE=$(ls -t "$BUILD"/package/*.zip | head -n 1)
    FOLDER="${PACKAGE%.zip}"
    {
        echo
        echo "Package: $PACKAGE"
        echo "         $FOLDER/ (the same, unpacked)"
    } >&2
fi

# The check of that DLL: each rule's verdict in a file, the summary and the
# verdict on stderr. The exit status is the check's.
CHECK_TEXT="$BUILD/plughost-check.txt"
status=0
# Its progress would bury the summary: the file has every rule.
wine_run "$PLUGHOST" check -q "$CHECKED_DLL" > "$CHECK_TEXT" || status=$?
{
    echo
    echo "Check: $0 check $CHECKED_DLL  (every rule: $CHECK_TEXT)"
    if tail -n 1 "$CHECK_TEXT" | grep -q '^Verdict: '; then
        tail -n 2 "$CHECK_TEXT"
    else
        echo "plughost check ended with exit status $status and no verdict"
    fi
} >&2
exit $status
