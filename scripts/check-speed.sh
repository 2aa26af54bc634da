#!/bin/sh
# scripts/check-speed.sh [COPIES] [DLL]
# How long plughost check takes over a folder of COPIES copies of DLL (20 of
# the DLL built here unless told), against the sum of one copy's rule times
# at -j 1 divided by the machine's cores, measured in the same run: in one
# run, and in 3 parts run side by side, each in a Wine prefix of its own,
# then merged. The target is a ratio of at most 1.5. Needs build/ (./run.sh
# makes it) and about 2 GB in the temporary folder for the parts' prefixes.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
copies=${1:-20}
dll=$(realpath "${2:-$ROOT/build/bin/Ferolinde.dll}")
cmake --build --preset default --target plughost >&2

work=$(mktemp -d)
parts="1 2 3"
# The parts' Wine servers first, which would save their registries into a removed prefix.
cleanup() {
    for part in $parts; do
        WINEPREFIX="$work/prefix$part" /usr/lib/wine/wineserver -k 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/folder"
i=1
while [ $i -le "$copies" ]; do
    cp "$dll" "$work/folder/copy$i.dll"
    i=$((i + 1))
done
# plughost in PREFIX, from the work folder.
plughost() {
    prefix=$1
    shift
    (cd "$work" && "$ROOT/cmake/wine-run.sh" "$prefix" "$ROOT/build/bin/plughost.exe" "$@")
}
now() { date +%s.%N; }

# Each prefix's first start, paid before the timing (the parts' at once).
for part in $parts; do
    plughost "$work/prefix$part" check -q --only binary.pe64 folder/copy1.dll >/dev/null 2>&1 &
done
plughost "$ROOT/build/wineprefix" check -q --only binary.pe64 folder/copy1.dll >/dev/null
wait
status=0
plughost "$ROOT/build/wineprefix" check -q -j 1 --json folder/copy1.dll >"$work/one.json" || status=$?
began=$(now)
plughost "$ROOT/build/wineprefix" check -q --json folder >"$work/folder.json" || status=$?
ended=$(now)
for part in $parts; do
    plughost "$work/prefix$part" check -q --shard "$part/3" --json folder >"$work/part$part.json" &
done
wait
plughost "$ROOT/build/wineprefix" merge --json merged.json part1.json part2.json part3.json >/dev/null || status=$?
merged=$(now)
[ $status -le 6 ] || { echo "check-speed.sh: plughost ended with exit status $status" >&2; exit 1; }

python3 - "$work" "$began" "$ended" "$merged" "$(nproc)" <<'END'
import json, os, sys
work = sys.argv[1]
began, ended, merged = (float(time) for time in sys.argv[2:5])
cores = int(sys.argv[5])
read = lambda name: json.load(open(os.path.join(work, name), encoding="utf-8"))
rule_sum = sum(rule["seconds"] for rule in read("one.json")["dlls"][0]["rules"])
print(f"one copy at -j 1: the sum of its rules' times is {rule_sum:.2f} s")
for how, name, wall in (("in one run", "folder.json", ended - began),
                        ("in 3 parts side by side, merged", "merged.json", merged - ended)):
    dlls = read(name)["dlls"]
    spread = len(dlls) * rule_sum / cores
    verdicts = [[(rule["id"], rule["verdict"]) for rule in dll["rules"]] for dll in dlls]
    same = all(v == verdicts[0] for v in verdicts)
    print(f"{len(dlls)} copies {how}: {wall:.1f} s, against {len(dlls)} x {rule_sum:.2f} s / {cores} cores = "
          f"{spread:.1f} s: ratio {wall / spread:.2f} (target 1.5: {'met' if wall <= 1.5 * spread else 'NOT met'}); "
          f"every copy gave the same verdicts: {'yes' if same else 'NO'}")
END
