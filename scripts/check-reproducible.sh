#!/bin/sh
# Builds the release binaries and the package a second time, from a copy of
# this tree in another folder, and compares them with those in build/: the
# same sources must give the same bytes, wherever and whenever they are
# built. Run by ./test.sh after the suite.
set -e
cd "$(dirname "$0")/.."
OTHER=$(mktemp -d /tmp/ferolinde-rebuild.XXXXXX)
trap 'rm -rf "$OTHER"' EXIT
COPY="$OTHER/another/folder"
mkdir -p "$COPY"
git ls-files -z --cached --others --exclude-standard | tar -c --null -T - -f - | tar -x -C "$COPY"
# The copy has no history: both packages take the time of this tree's commit.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

echo "check-reproducible.sh: building the release files again in $COPY to compare their bytes (about 20 s)" >&2
cmake --build --preset default --target ferolinde_package >/dev/null
(cd "$COPY" && cmake --preset default -DBUILD_TESTING=OFF >/dev/null &&
    cmake --build --preset default --target ferolinde_package >/dev/null)

status=0
ZIP=$(cd build && ls package/*.zip)
for file in bin/Ferolinde.dll bin/Ferolinde.dll.debug bin/plughost.exe bin/plughost.exe.debug $ZIP; do
    here=$(sha256sum < "build/$file" | cut -d' ' -f1)
    there=$(sha256sum < "$COPY/build/$file" | cut -d' ' -f1)
    if [ "$here" = "$there" ]; then
        echo "same bytes  $here  $file"
    else
        echo "DIFFERENT   $file: $here here, $there when built in $COPY" >&2
        status=1
    fi
done
exit $status
