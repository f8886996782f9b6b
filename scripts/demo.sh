#!/usr/bin/env bash
# Installs what is missing, builds, and shows vsplit at work on the bundled
# sample set description (samples/sets.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
bin=build/bin
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "== vsplit -h"
"$bin/vsplit" -h | head -12
echo "== vsplit -e -o $out -l $out/split.log samples/base \"\$(cat samples/sets.txt)\""
set +e
"$bin/vsplit" -e -o "$out" -l "$out/split.log" samples/base "$(cat samples/sets.txt)"
echo "exit status $?"
echo "== the log:"
cat "$out/split.log"
echo "== a faulty description: {CD}DISK:1S 2S"
"$bin/vsplit" -e samples/base "{CD}DISK:1S 2S"
echo "exit status $?"
set -e
