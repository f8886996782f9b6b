#!/usr/bin/env bash
# scripts/crash_install.sh [--runs N] [--docs D] [--build DIR] [--keep]
#
# Crash consistency of an update: vinstall is killed with SIGKILL at N
# random moments of an update of an installed set, and after each kill the
# next start of vinstall must recover: no journal, no lock file, no
# temporary file and no "**LOCKED**" left, and the installed base passes
# `vbase check` and is, file for file, either the base before the update or
# the one a finished update makes. The register must agree with the base
# that is there. The killed run is given its program folder relative to
# the folder it starts in; the next start runs in another folder (the data
# folder) with a relative path of its own, so the journal must not depend
# on the current folder. A failure names what differs.
#
# The workstation is generated with vmkdist (one set of D documents, 3000 by
# default); the old base holds blocks 1 2 3, the update adds 4 5 6 7 8.
# SOURCE_DATE_EPOCH makes every run write the same bytes, so "the new base"
# is the one an uninterrupted update leaves. The last line is one JSON
# object with the figures; the exit status is 0 when every run recovered.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=50 docs=3000 build=build keep=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --docs) docs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--runs N] [--docs D] [--build DIR] [--keep]" >&2; exit 2 ;;
  esac
done
bin=$build/bin
for tool in vinstall vmkdist vbase; do
  [[ -x $bin/$tool ]] || { echo "$0: $bin/$tool is not built" >&2; exit 2; }
done
bin=$(cd "$bin" && pwd)  # the runs below start in other folders
export SOURCE_DATE_EPOCH=1010000000

work=$(mktemp -d "${TMPDIR:-/tmp}/veltra-crash-XXXXXX")
[[ $keep == 1 ]] || trap 'rm -rf "$work"' EXIT
"$bin/vmkdist" --out "$work/pristine" --docs "$docs" --sets 1 --quiet > /dev/null
mkdir -p "$work/pristine/prog"

vinstall() { "$bin/vinstall" --program-folder "$1/prog" "${@:2}" < /dev/null; }
# The base's files with their bytes. The split's own lock file NAME.split-lock
# is no file of the base: a killed split leaves it (empty, unlocked) for the
# next split to reuse; it is counted apart.
listing() { (cd "$1/Data" && ls | grep -v -e '\.LCK$' -e '\.split-lock$' | sort | xargs -r md5sum); }
digest() { listing "$1" | md5sum | cut -d' ' -f1; }
# The files of $1/Data that are not as in the listing $2, and those missing.
differs() {
  diff <(listing "$1") "$2" | sed -n -e 's/^< [0-9a-f]*  \(.*\)/\1 (extra or changed)/p' \
    -e 's/^> [0-9a-f]*  \(.*\)/\1 (missing or changed)/p' | sort -u | paste -sd' ' -
}
register() { md5sum < "$1/bases.org" | cut -d' ' -f1; }

# The old base: blocks 1 2 3.
vinstall "$work/pristine" --set 1 --blocks 1,2,3 --yes > /dev/null
old=$(digest "$work/pristine")
listing "$work/pristine" > "$work/old.list"
oldRegister=$(register "$work/pristine")
update=(--set 1 --blocks 1,2,3,4,5,6,7,8 --yes)

# The new base, and how long an update takes.
cp -a "$work/pristine" "$work/ref"
start=$(date +%s%N)
vinstall "$work/ref" "${update[@]}" > /dev/null
elapsedMs=$(( ($(date +%s%N) - start) / 1000000 ))
new=$(digest "$work/ref")
listing "$work/ref" > "$work/new.list"
newRegister=$(register "$work/ref")
[[ $new != "$old" ]] || { echo "$0: the update changed nothing" >&2; exit 1; }
echo "update: ${elapsedMs} ms; killing $runs times" >&2

asOld=0 asNew=0 failed=0 recovered=0 splitLocks=0
for ((i = 1; i <= runs; i++)); do
  w=$work/run
  rm -rf "$w"
  cp -a "$work/pristine" "$w"
  delayMs=$(( RANDOM * RANDOM % (elapsedMs + elapsedMs / 10 + 1) ))
  (cd "$work" && exec "$bin/vinstall" --program-folder run/prog "${update[@]}" < /dev/null > /dev/null 2>&1) &
  pid=$!
  sleep "$(printf '%d.%03d' $((delayMs / 1000)) $((delayMs % 1000)))"
  kill -9 "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
  out=$(cd "$w/Data" && "$bin/vinstall" --program-folder ../prog < /dev/null 2>&1) || { echo "run $i (${delayMs} ms): the next start failed: $out" >&2; failed=$((failed + 1)); continue; }
  grep -q -e 'Прерванная установка' <<< "$out" && recovered=$((recovered + 1))
  problem=""
  [[ -e $w/veltra.run ]] && problem+=" journal left;"
  ls "$w"/Data/*.LCK > /dev/null 2>&1 && problem+=" lock file left;"
  for f in "$w"/*.~* "$w"/Data/*.spill-* "$w"/setup.lck; do
    [[ -e $f ]] && problem+=" ${f#"$w"/} left;"
  done
  ls "$w"/Data/*.split-lock > /dev/null 2>&1 && splitLocks=$((splitLocks + 1))
  grep -q 'LOCKED' "$w/veltra.ini" && problem+=" data entry locked;"
  "$bin/vbase" check "$w/Data/VSTD" > /dev/null 2>&1 || problem+=" vbase check fails;"
  now=$(digest "$w")
  if [[ $now == "$old" ]]; then
    asOld=$((asOld + 1))
    [[ $(register "$w") == "$oldRegister" ]] || problem+=" register is not the old one;"
  elif [[ $now == "$new" ]]; then
    asNew=$((asNew + 1))
    [[ $(register "$w") == "$newRegister" ]] || problem+=" register is not the new one;"
  else
    problem+=" the base is neither the old one (differs: $(differs "$w" "$work/old.list")) nor the new one (differs: $(differs "$w" "$work/new.list"));"
  fi
  if [[ -n $problem ]]; then
    failed=$((failed + 1))
    echo "run $i (killed at ${delayMs} ms):$problem" >&2
  fi
done
echo "{\"runs\": $runs, \"update_ms\": $elapsedMs, \"old\": $asOld, \"new\": $asNew, \"recovered_by_next_start\": $recovered, \"split_lock_left\": $splitLocks, \"failed\": $failed}"
[[ $failed == 0 ]]
