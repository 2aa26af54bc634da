#!/bin/sh
# Checks that every C and C++ source of the project is as .clang-format
# lays it out, with the clang-format of Debian 12 (version 14): another
# version lays out some lines differently, so it is not used.
# Exit status: 0 all match; 1 some differ (named, with how to mend them);
# 2 the check could not be made (the reason is printed).
cd "$(dirname "$0")/.."
wanted=14
if ! command -v clang-format >/dev/null 2>&1; then
    echo "check-format: clang-format is not installed (./scripts/setup.sh test installs it)" >&2
    exit 2
fi
version=$(clang-format --version | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p')
if [ "$version" != "$wanted" ]; then
    echo "check-format: clang-format $wanted is needed, this is: $(clang-format --version)" >&2
    exit 2
fi
# The tracked files, or in a tree without git (an unpacked archive) every
# source outside the build trees.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files '*.c' '*.cpp' '*.h')
else
    files=$(find . -path './build*' -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print)
fi
differ=""
for file in $files; do
    clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || differ="$differ $file"
done
if [ -n "$differ" ]; then
    echo "check-format: these files differ from .clang-format:" >&2
    for file in $differ; do echo "  $file" >&2; done
    echo "check-format: mend them with: clang-format -i$differ" >&2
    exit 1
fi
echo "check-format: every C and C++ source matches .clang-format"
