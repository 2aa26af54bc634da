#!/bin/sh
# start-stress.sh N MODE [BUILD]
# Starts programs of a build tree under Wine N times, through the runner that
# ctest and test discovery use (cmake/wine-run.sh), and counts the starts that
# failed: the test programs with --gtest_list_tests and plughost --lang 9, in
# turn. Not a test of the suite: a way to find out whether a program ever
# fails to start, and why.
#   MODE  1, 4, 8 ...  that many starts at once (N in all)
#         idle         one at a time, each after the Wine server has idled out:
#                      every other start waits for the server to exit, the
#                      others come about when it exits (its persistence delay)
#   BUILD the build tree (default: build/); its own Wine prefix is used
# A start fails when its exit status is not 0 or its output is not the one
# that the program gave at the first start. Every failed start keeps a log
# with the exit status, the output and what Wine said, with the channels of
# START_STRESS_WINEDEBUG (more than the tests keep); the logs' folder is printed.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" | grep -v '^set ' >&2
    exit 1
fi
N=$1
MODE=$2
BUILD=$(cd "${3:-$ROOT/build}" && pwd) || exit 1
case $N in '' | *[!0-9]*) echo "start-stress.sh: N must be a number: $N" >&2; exit 1 ;; esac
case $MODE in
    idle) WORKERS=1 ;;
    '' | *[!0-9]* | 0) echo "start-stress.sh: MODE is a number of starts at once or idle: $MODE" >&2; exit 1 ;;
    *) WORKERS=$MODE ;;
esac

RUN="$ROOT/cmake/wine-run.sh"
PREFIX="$BUILD/wineprefix"
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
DEBUG=${START_STRESS_WINEDEBUG:-err+all,+process,+loaddll}
LOGS=$(mktemp -d /tmp/start-stress.XXXXXX)

# The programs, one a line: the executable, then its arguments.
for test in "$BUILD"/bin/*_test.exe; do
    [ -f "$test" ] && echo "$test --gtest_list_tests"
done > "$LOGS/programs"
[ -f "$BUILD/bin/plughost.exe" ] && echo "$BUILD/bin/plughost.exe --lang 9" >> "$LOGS/programs"
PROGRAMS=$(wc -l < "$LOGS/programs")
if [ "$PROGRAMS" -eq 0 ]; then
    echo "start-stress.sh: no test programs or plughost in $BUILD/bin" >&2
    exit 1
fi

# Addresses and window handles differ from start to start.
normalised() {
    sed 's/0x[0-9A-Fa-f]*/0x?/g' "$1"
}

# The output that each program gives, from a start that is not counted: the
# Wine prefix is made here if it is new, and a start that fails here stops the
# script (it is no rare failure then).
i=0
while read -r program arguments; do
    i=$((i + 1))
    # shellcheck disable=SC2086
    (cd "$LOGS" && "$RUN" "$PREFIX" "$program" $arguments > "$LOGS/reference.$i.raw" 2> "$LOGS/reference.$i.err")
    status=$?
    if [ $status -ne 0 ]; then
        echo "start-stress.sh: $program $arguments fails already at its first start (exit $status):" >&2
        cat "$LOGS/reference.$i.err" >&2
        exit 1
    fi
    normalised "$LOGS/reference.$i.raw" > "$LOGS/reference.$i"
done < "$LOGS/programs"

# The socket of this prefix's server, in the folder that WINEPREFIX/wineserver
# names (Debian's Wine), or /run/user/UID/wine; the server's own folder is
# named by the prefix's device and inode.
server_socket() {
    if [ -d "/run/user/$(id -u)" ]; then
        folder="/run/user/$(id -u)/wine"
    else
        folder="${TMPDIR:-/tmp}/$(cat "$PREFIX/wineserver" 2>/dev/null)"
    fi
    echo "$folder/server-$(stat -c %D "$PREFIX")-$(printf %x "$(stat -c %i "$PREFIX")")/socket"
}

# start INDEX: one counted start; prints "ok" or "failed", keeps a log of a failure.
start() {
    line=$(( ($1 - 1) % PROGRAMS + 1 ))
    program=$(sed -n "${line}p" "$LOGS/programs")
    out="$LOGS/start.$1.out"
    err="$LOGS/start.$1.err"
    if [ -S "$(server_socket)" ]; then server="a Wine server was running"; else server="no Wine server was running"; fi
    start_time=$(date +%s%N)
    # shellcheck disable=SC2086
    (cd "$LOGS" && WINEDEBUG=$DEBUG "$RUN" "$PREFIX" $program > "$out" 2> "$err")
    status=$?
    took=$(( ($(date +%s%N) - start_time) / 1000000 ))
    if [ $status -eq 0 ] && normalised "$out" | cmp -s - "$LOGS/reference.$line"; then
        rm -f "$out" "$err"
        echo ok
        return
    fi
    {
        echo "start $1 of $N, mode $MODE: $program"
        echo "exit status $status after $took ms; at the start, $server"
        echo "WINEDEBUG=$DEBUG"
        echo "--- standard output ($(wc -l < "$out") lines; the first start gave $(wc -l < "$LOGS/reference.$line")):"
        cat "$out"
        echo "--- standard error (Wine):"
        cat "$err"
    } > "$LOGS/failure.$1.log"
    rm -f "$out" "$err"
    echo "failed: start $1, exit $status after $took ms, $LOGS/failure.$1.log" >&2
    echo failed
}

# worker W: starts W, W + WORKERS, W + 2 WORKERS ... up to N.
worker() {
    index=$1
    while [ "$index" -le "$N" ]; do
        if [ "$MODE" = idle ]; then
            if [ $((index % 2)) -eq 1 ]; then
                WINEPREFIX="$PREFIX" "$WINESERVER" -w
            else
                # The server lingers 3 s after its last client: start
                # within a few tens of milliseconds of its exit.
                ms=$((2850 + index * 37 % 200))
                sleep "$((ms / 1000)).$(printf %03d $((ms % 1000)))"
            fi
        fi
        start "$index"
        index=$((index + WORKERS))
    done > "$LOGS/worker.$1"
}

echo "start-stress.sh: $N starts, mode $MODE, $PROGRAMS programs in turn from $BUILD/bin" >&2
began=$(date +%s%N)
w=1
while [ "$w" -le "$WORKERS" ]; do
    worker "$w" &
    w=$((w + 1))
done
wait
tenths=$(( ($(date +%s%N) - began) / 100000000 ))

failed=$(cat "$LOGS"/worker.* | grep -c '^failed')
done_starts=$(cat "$LOGS"/worker.* | grep -c .)
echo "$failed failed starts of $done_starts (mode $MODE) in $((tenths / 10)).$((tenths % 10)) s"
if [ "$failed" -gt 0 ]; then
    echo "logs of the failed starts: $LOGS/failure.*.log"
    exit 1
fi
rm -rf "$LOGS"
