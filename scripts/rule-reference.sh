#!/bin/sh
# Writes docs/check-rules.md again: the rule reference that build/'s plughost
# makes from its rule and clause tables (plughost check --explain-all
# --markdown). The test plughost.RuleReference fails while the two differ.
set -e
cd "$(dirname "$0")/.."
cmake --build --preset default --target plughost
trap 'rm -f docs/check-rules.md.new' EXIT
cmake/wine-run.sh "$PWD/build/wineprefix" build/bin/plughost.exe check --explain-all --markdown >docs/check-rules.md.new
mv docs/check-rules.md.new docs/check-rules.md
