#!/usr/bin/env bash
# Prints a digest of every file vsplit writes for a fixed generated
# distribution and a description holding every line form, so that a change
# that must leave the targets byte for byte as they were can be checked:
#   scripts/split_digest.sh [BINDIR] > before.txt ... > after.txt; diff before.txt after.txt
# BINDIR defaults to build/bin. The log is left out (it holds the time).
# DOCS=N gives the source N documents (600 by default; some 20000 make
# trees of three levels and runs of many pages).
set -euo pipefail
cd "$(dirname "$0")/.."
export SOURCE_DATE_EPOCH=1010000000
bin=$(realpath "${1:-build/bin}")
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT; echo "work $work" >&2
"$bin/vmkdist" --out "$work/dist" --docs "${DOCS:-600}" --seed 11 --quiet >/dev/null
src=$(ls "$work"/dist/veltra4x/data/*.ndt | head -n 1)
src=${src%.ndt}
mkdir -p "$work/out"
desc='PLAIN:1 2 3
{1024}SIZED:1 2 3 4 5 6 7 8
{CD}DISK:1 2S 3T
{CD+}DISKP:1 2S 4T <PIC RTF XLS
{CD}DEMO:&100000 100003 100010 100020 <PIC
MISS:#1 2 99
MENU*:1 2 3 7 33
MENUP*?:#1 2 3 4 5 6 7 8 33 34
{CD}DEMOM*:&100001 100002 100004 100030'
"$bin/vsplit" -e -o "$work/out" -l "$work/split.log" "$src" "$desc" </dev/null >"$work/stdout.txt" || {
  echo "vsplit failed: $?" >&2; cat "$work/stdout.txt" >&2; tail -n 20 "$work/split.log" >&2; exit 1; }
cd "$work/out"
for f in $(ls | sort); do
  printf '%s %s\n' "$(sha256sum <"$f" | cut -c1-16)" "$f"
done
