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
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    # Parallel test discovery may start several programs at once: one creates the prefix.
    flock "$WINEPREFIX/.init.lock" sh -c \
        '[ -f "$WINEPREFIX/system.reg" ] || { "$0" wineboot.exe --init >/dev/null 2>&1; /usr/lib/wine/wineserver -w; }' "$WINE"
fi
exec "$WINE" "$@"
