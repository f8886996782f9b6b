#!/usr/bin/env bash
# Installs what is missing, builds, then shows the main job on a generated
# sample: a small distribution is made with vmkdist, one of its sets is split
# into three target bases with vsplit (one of them with its service documents
# built and its files packed), and the targets are shown with vbase. Then
# the installer does it on a generated workstation (scripts/install_demo.sh):
# vinstall lists the sets, installs one with a subset of its blocks and
# updates it with every block; the script ends by naming the installed base.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
bin=$PWD/build/bin
work=${VELTRA_DEMO_DIR:-$(mktemp -d)}
echo "== working in $work"

# The first n lines of a program's output. The output goes to a file first:
# a pipe into head would end the program early with SIGPIPE, which the
# pipefail above takes for a failure.
first() {
  local n=$1
  shift
  "$@" >"$work/shown.txt"
  head -n "$n" "$work/shown.txt"
}

echo "== vmkdist: a distribution of one set of 300 documents"
"$bin/vmkdist" --out "$work/dist" --docs 300 --seed 7 --quiet
ndts=("$work"/dist/veltra4x/data/*.ndt)
src=${ndts[0]}
src=${src%.ndt}
echo "   source base: $src"
"$bin/vbase" streams "$src" >"$work/streams.txt"
sed -n '/^Here/,$p' "$work/streams.txt" | head -n 20

mkdir -p "$work/out"
desc='LAW:1 2 3
{CD}DISK:1 2S 3T
MENU*?:#1 2 3 4 5 6 7 8 33 34'
echo "== vsplit -e -o $work/out -l $work/split.log $src with the description:"
echo "$desc" | sed 's/^/     /'
"$bin/vsplit" -e -o "$work/out" -l "$work/split.log" "$src" "$desc" </dev/null | tail -n 5
echo "   exit status ${PIPESTATUS[0]}"
echo "== the split log (last lines)"
tail -n 8 "$work/split.log"

for t in LAW DISK MENU; do
  echo "== vbase check $t"
  "$bin/vbase" check "$work/out/$t"
done
echo "== vbase indexes MENU (first lines)"
first 8 "$bin/vbase" indexes "$work/out/MENU"
echo "== vbase docs MENU (first lines)"
first 8 "$bin/vbase" docs "$work/out/MENU"
echo "== vfile info MENU.key (packed)"
first 14 "$bin/vfile" info "$work/out/MENU.key"

echo
echo "=================== the installer on a workstation ==================="
scripts/install_demo.sh "$bin" "$work"
echo "== installed base: $work/workstation/Data/VSTD (.ndt .key .str)"
