#!/bin/sh
# scripts/check-speed.sh [COPIES] [DLL]
# How long plughost check takes over a folder of COPIES copies of DLL (20 of
# the DLL built here unless told), against the sum of one copy's rule times
# at -j 1 divided by the machine's cores, measured in the same run. The
# target is a ratio of at most 1.5. Needs build/ (./run.sh makes it).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
copies=${1:-20}
dll=$(realpath "${2:-$ROOT/build/bin/Ferolinde.dll}")
cmake --build --preset default --target plughost >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder"
i=1
while [ $i -le "$copies" ]; do
    cp "$dll" "$work/folder/copy$i.dll"
    i=$((i + 1))
done
check() {
    (cd "$work" && "$ROOT/cmake/wine-run.sh" "$ROOT/build/wineprefix" "$ROOT/build/bin/plughost.exe" check -q "$@")
}
now() { date +%s.%N; }

check --only binary.pe64 folder/copy1.dll >/dev/null  # the prefix's first start, paid before the timing
status=0
check -j 1 --json folder/copy1.dll >"$work/one.json" || status=$?
began=$(now)
check --json folder >"$work/folder.json" || status=$?
ended=$(now)
[ $status -le 6 ] || { echo "check-speed.sh: plughost check ended with exit status $status" >&2; exit 1; }

python3 - "$work/one.json" "$work/folder.json" "$began" "$ended" "$(nproc)" <<'EOF'
import json, sys
one, folder = (json.load(open(path, encoding="utf-8")) for path in sys.argv[1:3])
wall = float(sys.argv[4]) - float(sys.argv[3])
cores = int(sys.argv[5])
rule_sum = sum(rule["seconds"] for rule in one["dlls"][0]["rules"])
dlls = len(folder["dlls"])
spread = dlls * rule_sum / cores
verdicts = [[(rule["id"], rule["verdict"]) for rule in dll["rules"]] for dll in folder["dlls"]]
print(f"one copy at -j 1: the sum of its rules' times is {rule_sum:.2f} s")
print(f"{dlls} copies: {wall:.1f} s, against {dlls} x {rule_sum:.2f} s / {cores} cores = {spread:.1f} s: "
      f"ratio {wall / spread:.2f} (target 1.5: {'met' if wall <= 1.5 * spread else 'NOT met'})")
print("every copy gave the same verdicts:", "yes" if all(v == verdicts[0] for v in verdicts) else "NO")
EOF
