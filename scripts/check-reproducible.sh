#!/bin/sh
# Builds the release binaries and the package a second time, from a copy of
# this tree in another folder, and compares them with those in build/: the
# same sources must give the same bytes, wherever and whenever they are
# built. Run by ./test.sh after the suite.
# Exit status: 0 the same bytes, 1 different bytes, 2 the check could not be
# made (a step failed: named on standard error), so that a failed step is
# never reported as a difference.
cd "$(dirname "$0")/.." || exit 2
OTHER=$(mktemp -d /tmp/ferolinde-rebuild.XXXXXX) || exit 2
trap 'rm -rf "$OTHER"' EXIT
COPY="$OTHER/another/folder"
mkdir -p "$COPY"

cannot() {
    echo "check-reproducible.sh: the rebuild check could not be made: $1" >&2
    exit 2
}

# The files of the tree: git's list in a clone; in a tree without git (an
# unpacked archive), every file but the build trees.
if command -v git >/dev/null 2>&1 && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard | tar -c --null -T - -f - | tar -x -C "$COPY" ||
        cannot "copying the tree's files failed"
    # The copy has no history: both packages take the time of this tree's commit.
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) || cannot "git log failed"
    export SOURCE_DATE_EPOCH
else
    tar -c --exclude='./build' --exclude='./build-*' --exclude='./.git' -f - . | tar -x -C "$COPY" ||
        cannot "copying the tree's files failed"
fi

echo "check-reproducible.sh: building the release files again in $COPY to compare their bytes (about 20 s)" >&2
cmake --build --preset default --target ferolinde_package >/dev/null || cannot "the package does not build in build/"
(cd "$COPY" && cmake --preset default -DBUILD_TESTING=OFF >/dev/null &&
    cmake --build --preset default --target ferolinde_package >/dev/null) ||
    cannot "the copy in $COPY does not build"

status=0
ZIP=$(cd build && ls package/*.zip) || cannot "build/package holds no ZIP"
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
