#!/bin/sh
# wine-run.sh PREFIX PROGRAM [ARGS...]
# Runs a Windows program under Wine with a prefix private to the build tree,
# so the first (slow) start is paid once and the user's own prefix is untouched.
set -e
export WINEPREFIX="$1"
shift
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko download prompts on a machine without network access.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
WINE=${WINE:-/usr/lib/wine/wine64}

# Wine's loader sits at 0x7d000000, and without Wine's preloader (Debian ships
# none) nothing keeps the kernel from starting its heap anywhere in the 1 GiB
# above it: in about one start in 5,000 that heap covers 0x7ffe0000, where
# every Windows process needs its shared user data, and Wine ends at once with
# status 1 ("failed to map the shared user data", hidden by WINEDEBUG=-all).
# With no address randomisation the heap starts right after the loader, far
# below. Wine's child processes and its server inherit this.
FIXED_LAYOUT="setarch $(uname -m) --addr-no-randomize"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    # Parallel test discovery may start several programs at once: one makes the prefix.
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            echo "wine-run.sh: making a new Wine prefix in $WINEPREFIX (once per build tree, about 15 s)" >&2
            $FIXED_LAYOUT "$WINE" wineboot.exe --init >/dev/null 2>&1 ||
                { echo "wine-run.sh: wineboot --init failed in $WINEPREFIX" >&2; exit 1; }
            /usr/lib/wine/wineserver -w
        fi
    ) 9> "$WINEPREFIX/.init.lock"
fi
# Wine makes Ctrl-C of SIGINT alone; TERM and HUP would end the program with
# no handler run (plughost check could not end its children and report).
# All three reach it as INT. Should this script be killed, the program gets
# TERM (its parent-death signal). Standard input is passed on by hand, as an
# asynchronous command's would be /dev/null.
exec 3<&0
setpriv --pdeathsig TERM $FIXED_LAYOUT "$WINE" "$@" <&3 3<&- &
program=$!
trap 'kill -INT $program 2>/dev/null' INT TERM HUP
# A trapped signal ends a wait early: waited for again until the program ends.
while :; do
    wait $program && status=0 || status=$?
    kill -0 $program 2>/dev/null || break
done
exit $status
