#!/usr/bin/env bash
# scripts/install_demo.sh BIN WORK
#
# The installer on a generated workstation, with the programs in BIN and
# everything written under WORK: vmkdist makes a workstation with a
# distribution of two sets; vinstall lists them, installs one with a subset
# of its blocks, and then updates the installation with every block; the
# register's record, veltra.ini and the installed base are shown after each
# step. scripts/demo.sh calls it after building.
set -euo pipefail
bin=${1:?usage: install_demo.sh BIN WORK}
work=${2:?usage: install_demo.sh BIN WORK}
ws=$work/workstation

# The first n lines of a program's output (through a file: a pipe into head
# would end the program early with SIGPIPE).
first() {
  local n=$1
  shift
  "$@" >"$work/shown.txt"
  head -n "$n" "$work/shown.txt"
}

show() {
  echo "   register (vinstall's listing names the installed set):"
  "$bin/vinstall" --program-folder "$ws/prog" >"$work/list.txt" </dev/null
  grep '^Installed' "$work/list.txt" | sed 's/^/     /' || echo "     nothing installed"
  echo "   veltra.ini:"
  tr -d '\r' <"$ws/veltra.ini" | sed 's/^/     /'
  echo "   data folder:"
  (cd "$ws/Data" && ls -l | tail -n +2 | awk '{print "     " $5 "\t" $9}')
  echo "   vbase check $1:"
  "$bin/vbase" check "$ws/Data/$1" | sed 's/^/     /'
  echo "   its blocks (\"Here\"):"
  "$bin/vbase" streams "$ws/Data/$1" >"$work/streams.txt"
  grep '^Here:' "$work/streams.txt" | sed 's/^/     /'
}

echo "== vmkdist: a workstation with a distribution of two sets of 300 documents"
"$bin/vmkdist" --out "$ws" --docs 300 --sets 2 --seed 7 --quiet
mkdir -p "$ws/prog"
echo "   $ws: veltra.ini, bases.org, version.rps, Data/, veltra4x/data/ (the sets)"

echo "== vinstall --program-folder $ws/prog   (lists the sets)"
first 24 "$bin/vinstall" --program-folder "$ws/prog" </dev/null

echo "== vinstall --set VMOS --blocks 1,2,40 --yes   (a fresh installation of three blocks)"
"$bin/vinstall" --program-folder "$ws/prog" --set VMOS --blocks 1,2,40 --yes </dev/null | tail -n 3
echo "   exit status ${PIPESTATUS[0]}"
show VSTD

echo "== vinstall --set VMOS --blocks 1,2,3,4,5,6,7,8,33,34,40,41 --yes   (the update with every block)"
"$bin/vinstall" --program-folder "$ws/prog" --set VMOS --blocks 1,2,3,4,5,6,7,8,33,34,40,41 --yes </dev/null |
  tail -n 3
echo "   exit status ${PIPESTATUS[0]}"
show VSTD
