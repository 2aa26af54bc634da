#!/bin/sh
# Builds Ferolinde.dll and its tests twice, with mingw-w64 GCC (build/) and
# with clang (build-clang/), and runs the whole suite under Wine in both;
# then checks that a rebuild elsewhere gives the same release bytes and that
# every C and C++ source is laid out as .clang-format says, and ends with one
# verdict line over all four.
# Extra arguments go to ctest (for example: ./test.sh -R Title).
set -e
cd "$(dirname "$0")"
./scripts/setup.sh test
LOG=$(mktemp /tmp/ferolinde-ctest.XXXXXX)
trap 'rm -f "$LOG" "$LOG.status"' EXIT

status=0
verdict=""
for tree in default clang; do
    folder=build/
    [ $tree = clang ] && folder=build-clang/
    if ! { cmake --preset $tree && cmake --build --preset $tree; }; then
        result="$folder does not build"
        status=1
        [ $tree = default ] && default_built=no
    else
        # Under set -e a failing ctest would end the group before its status is kept.
        { ctest_status=0; ctest --preset $tree "$@" || ctest_status=$?; echo $ctest_status > "$LOG.status"; } | tee "$LOG"
        # ctest's own count: "100% tests passed, 0 tests failed out of 262"
        counts=$(sed -n 's/.* \([0-9][0-9]*\) tests failed out of \([0-9][0-9]*\).*/\1 \2/p' "$LOG" | tail -n 1)
        if [ "$(cat "$LOG.status")" -eq 0 ]; then
            result="$folder all ${counts#* } tests passed"
        elif [ -n "$counts" ]; then
            result="$folder ${counts% *} of ${counts#* } tests failed"
            status=1
        else
            result="$folder no test ran"
            status=1
        fi
    fi
    verdict="$verdict$result, "
done

if [ "${default_built:-yes}" = no ]; then
    verdict="${verdict}no rebuild check (build/ does not build)"
else
    rebuild=0
    ./scripts/check-reproducible.sh || rebuild=$?
    case $rebuild in
        0) verdict="${verdict}a rebuild elsewhere gives the same bytes" ;;
        1) verdict="${verdict}a rebuild elsewhere gives DIFFERENT bytes"; status=1 ;;
        *) verdict="${verdict}the rebuild check could not be made (its reason is above)"; status=1 ;;
    esac
fi

# Every C and C++ source as .clang-format lays it out.
format=0
./scripts/check-format.sh || format=$?
case $format in
    0) verdict="${verdict}, every source matches .clang-format" ;;
    1) verdict="${verdict}, some sources differ from .clang-format (named above)"; status=1 ;;
    *) verdict="${verdict}, the layout check could not be made (its reason is above)"; status=1 ;;
esac

echo
if [ $status -eq 0 ]; then
    echo "Verdict: PASSED: $verdict"
else
    echo "Verdict: FAILED: $verdict"
fi
exit $status
