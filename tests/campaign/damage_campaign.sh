#!/usr/bin/env bash
# The damage campaign: splits many damaged copies of a generated source base
# and checks that the splitter never crashes, never hangs, and never reports
# success for a target that `vbase check` rejects or from a source whose
# index structure `vbase check --no-texts` rejects.
#
#   tests/campaign/damage_campaign.sh [options]
#     --bin DIR      the folder of vmkdist, vsplit and vbase (default build/bin)
#     --seed S       seed of the source base and of every damage (default 1)
#     --cases N      damaged copies (default 300)
#     --docs D       content documents of the source base (default 200)
#     --only K       run case K alone (and keep its folder), to look at it
#     --timeout T    seconds a split or a check may take (default 60)
#     --jobs J       cases run at the same time (default 1)
#     --keep         keep the work folder (it is printed first)
#
# Case k is reproducible from the seed alone: its line form is k mod 6
# (plain, "*", "*?", CD, demo, demo with "*"), the damaged file (k / 6) mod 4
# (.ndt, .key, .str, .blb), the kind of damage (k / 24) mod 4 (bit flips, a
# truncation, a zeroed page, two swapped pages), and where the damage lands
# comes from a generator seeded with the seed and k.
#
# One line per case; the last lines are the figures: the count of each
# outcome, then the count of each result code. Exit status 0 when no case
# broke a rule, 1 when one did, 2 when the campaign could not run.
#
# Outcomes: refused (the split ended with one of its own failure codes
# from a source that the check rejects), split (exit 0, or 55 or 555 of a
# whole-set copy, every target passes the check, the source's indexes pass),
# text-copied (exit 0, and the only problems of a target are documents whose
# texts are damaged in the source as well, matched by document id: the split
# copies texts page by page without reading them; counted, not a fault),
# data-skipped (exit 0, every target passes, and the source's only problems
# are the data of keys no target holds, matched by key in each target: the
# split reads the data of the keys it copies and fails on a damaged one;
# counted, not a fault), refused-sound (refused, though the check, texts
# and all, finds nothing wrong with the source: the split or the check is
# wrong; counted and each listed at the end to be looked at, not failed on:
# the check does not yet read the external objects of the .blb), and the
# faults: signal
# (the split ended by a signal or with a status that is not one of its
# codes), hang (the timeout), bad-target (exit 0 with a target the check
# rejects), bad-source (exit 0 from a source whose index structure the check
# rejects), check-crash (vbase itself died or hung). A target of the
# undamaged source that fails the check is a fault too (baseline).
set -uo pipefail

bin=build/bin seed=1 cases=300 docs=200 only="" timeout_s=60 keep="" jobs=1
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --docs) docs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "damage_campaign: unknown option $1" >&2; exit 2 ;;
  esac
done
bin=$(realpath "$bin") || exit 2
for tool in vmkdist vsplit vbase; do
  [ -x "$bin/$tool" ] || { echo "damage_campaign: no $bin/$tool" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/damage_campaign.XXXXXX")
[ -n "$keep$only" ] || trap 'rm -rf "$work"' EXIT
echo "work $work"
export SOURCE_DATE_EPOCH=1010000000

"$bin/vmkdist" --out "$work/dist" --docs "$docs" --seed "$seed" --quiet >/dev/null ||
  { echo "damage_campaign: vmkdist failed" >&2; exit 2; }
srcpath=$(ls "$work"/dist/veltra4x/data/*.ndt | head -n 1)
srcpath=${srcpath%.ndt}
srcname=$(basename "$srcpath")
exts=(ndt key str blb)
pagesizes=(512 2048 4096 2048)

forms=(plain star star-ask cd demo demo-star)
lines=(
  'P:#1 2 3'
  'M*:#1 2 3 7 33'
  'MP*?:#1 2 3 4 5 6 7 8 33 34'
  '{CD}D:1 2S 3T'
  '{CD}DM:&100001 100002 100004 100030'
  '{CD}DMS*:&100001 100002 100004 100030')
targets=(P M MP D DM DMS)
kinds=(flip truncate zero swap)

# R := a 30-bit number from the seeded generator (bash's RANDOM is 15 bits).
# Never through $(...): a subshell reseeds RANDOM, and the case would not
# come back the same.
rand30() { R=$(( (RANDOM << 15) | RANDOM )); }

# damage FILE PAGESIZE KIND: sets `what` to what it did.
damage() {
  local f=$1 ps=$2 kind=$3 size pages tmp=${1%/*}
  size=$(stat -c %s "$f")
  pages=$(( (size + ps - 1) / ps ))
  [ "$size" -gt 0 ] || { what="empty file, left as it is"; return; }
  case "$kind" in
    flip)
      local n=$(( 1 + RANDOM % 4 )) flips="" i off byte bit
      for ((i = 0; i < n; i++)); do
        # Half of the flips land in the first four pages: the header, the
        # allocation table and the roots live there.
        rand30
        if (( RANDOM % 2 )); then off=$(( R % (size < 4 * ps ? size : 4 * ps) ));
        else off=$(( R % size )); fi
        bit=$(( RANDOM % 8 ))
        byte=$(od -An -tu1 -j "$off" -N1 "$f" | tr -d ' ')
        printf "$(printf '\\x%02x' $(( byte ^ (1 << bit) )))" |
          dd of="$f" bs=1 seek="$off" conv=notrunc status=none
        flips+=" $off.$bit"
      done
      what="bits flipped (offset.bit):$flips" ;;
    truncate)
      local to
      rand30
      if (( RANDOM % 2 )); then to=$(( (R % pages) * ps )); else to=$(( R % size )); fi
      truncate -s "$to" "$f"
      what="cut from $size to $to bytes" ;;
    zero)
      rand30
      local p=$(( R % pages ))
      (( RANDOM % 4 == 0 )) && p=$(( RANDOM % (pages < 3 ? pages : 3) ))
      dd if=/dev/zero of="$f" bs="$ps" seek="$p" count=1 conv=notrunc status=none
      what="page $p zeroed" ;;
    swap)
      [ "$pages" -ge 2 ] || { what="one page, left as it is"; return; }
      local p q
      rand30; p=$(( R % pages ))
      rand30; q=$(( R % (pages - 1) ))
      [ "$q" -ge "$p" ] && q=$((q + 1))
      dd if="$f" of="$tmp/page_p" bs="$ps" skip="$p" count=1 status=none
      dd if="$f" of="$tmp/page_q" bs="$ps" skip="$q" count=1 status=none
      dd if="$tmp/page_q" of="$f" bs="$ps" seek="$p" count=1 conv=notrunc status=none
      dd if="$tmp/page_p" of="$f" bs="$ps" seek="$q" count=1 conv=notrunc status=none
      rm -f "$tmp/page_p" "$tmp/page_q"
      what="pages $p and $q swapped" ;;
  esac
}

# The splitter's own results, as exit statuses (the result modulo 256): 0, 55,
# 555, -1 to -8, -11, -55, -65, -75.
ours=" 0 43 55 255 254 253 252 251 250 249 248 245 201 191 181 "
signal_name() { kill -l $(( $1 - 128 )) 2>/dev/null || echo "?"; }

# check OUT BASE [--no-texts]: a check under the timeout, its report in
# OUT; 0 ok, 1 rejected, else vbase's status.
check() {
  local out=$1; shift
  timeout "$timeout_s" "$bin/vbase" check "$@" >"$out" 2>&1
}

faults=0

# doc_ids REPORT: the documents a check's problems name, one a line, sorted.
doc_ids() { sed -n 's/^problem: document \([0-9]*\):.*/\1/p' "$1" | sort -u; }

# taken_key REPORT DIR TARGETS: of the keys whose data the source's check
# found damaged, the first that one of the targets holds ("INDEX KEY in
# TARGET"); nothing when no target took any of them.
taken_key() {
  local report=$1 dir=$2 targets=$3 index ordinal key t
  while read -r _ index _ ordinal _; do
    key=$("$bin/vbase" dump "$dir/src/$srcname" "$index" --limit 0 2>/dev/null |
      sed -n "$((ordinal + 1))p" | sed 's/  \[.*//')
    [ -n "$key" ] || { echo "$index key $ordinal (not found in the source)"; return; }
    for t in $targets; do
      if "$bin/vbase" dump "$dir/out/$t" "$index" --limit 0 2>/dev/null | sed 's/  \[.*//' | grep -qxF -- "$key"; then
        echo "$index $key in $t"; return
      fi
    done
  done < <(grep -E '^problem: [^ ]+ key [0-9]+ slot [0-9]+: ' "$report")
}

run_case() {
  local k=$1 form=$(( $1 % 6 )) file=$(( ($1 / 6) % 4 )) kind=$(( ($1 / 24) % 4 ))
  local dir="$work/case$k" what status src_check cls detail="" report="$work/case$k/check.txt"
  RANDOM=$(( (seed * 7919 + k) % 2147483647 ))
  rm -rf "$dir"; mkdir -p "$dir/src" "$dir/out"
  local e
  for e in "${exts[@]}"; do [ -e "$srcpath.$e" ] && cp "$srcpath.$e" "$dir/src/"; done
  damage "$dir/src/$srcname.${exts[$file]}" "${pagesizes[$file]}" "${kinds[$kind]}"

  check "$report" --no-texts "$dir/src/$srcname"; src_check=$?
  timeout "$timeout_s" "$bin/vsplit" -e -o "$dir/out" -l "$dir/split.log" -r "$dir/result" \
    "$dir/src/$srcname" "${lines[$form]}" </dev/null >"$dir/stdout.txt" 2>&1
  status=$?

  if [ "$src_check" -ne 0 ] && [ "$src_check" -ne 1 ]; then
    cls=check-crash; detail="vbase on the source: $src_check"
  elif [ "$status" -eq 124 ]; then
    cls=hang
  elif [[ "$ours" != *" $status "* ]]; then
    cls=signal
    if [ "$status" -gt 128 ]; then detail="SIG$(signal_name "$status")"; else detail="status $status"; fi
  elif [ "$status" -ne 0 ] && [ "$status" -ne 55 ] && [ "$status" -ne 43 ]; then
    cls=refused; detail="code $(( status - 256 ))"
    # A source whose check (texts too) finds nothing should split: either
    # the split or the check is wrong.
    if [ "$src_check" -eq 0 ]; then
      check "$dir/source_check.txt" "$dir/src/$srcname"
      [ $? -eq 0 ] && cls=refused-sound
    fi
  else
    # 0, and 55 and 555 (43 as a status) of a whole-set copy: successes.
    cls=split
    local t tc
    for t in ${targets[$form]}; do
      check "$report" "$dir/out/$t"; tc=$?
      if [ "$tc" -eq 1 ]; then
        cls=bad-target; detail="$t: $(grep -m1 '^problem' "$report")"
        if ! grep '^problem' "$report" | grep -qv '^problem: document '; then
          # Excused only when every document the target's check names is
          # damaged in the source as well.
          check "$dir/source_check.txt" "$dir/src/$srcname"
          local extra
          extra=$(comm -23 <(doc_ids "$report") <(doc_ids "$dir/source_check.txt"))
          if [ -n "$(doc_ids "$report")" ] && [ -z "$extra" ]; then
            cls=text-copied
          elif [ -n "$extra" ]; then
            detail="$detail (document $(echo "$extra" | head -n 1) is sound in the source)"
          fi
        fi
        break
      fi
      # 3: a target the split reported made cannot be opened.
      if [ "$tc" -eq 3 ]; then cls=bad-target; detail="$t: $(grep -m1 'cannot be opened' "$report")"; break; fi
      if [ "$tc" -ne 0 ]; then cls=check-crash; detail="vbase on $t: $tc"; break; fi
    done
    if [ "$cls" != bad-target ] && [ "$cls" != check-crash ] && [ "$src_check" -eq 1 ]; then
      cls=bad-source
      check "$report" --no-texts "$dir/src/$srcname"; detail="$(grep -m1 '^problem' "$report")"
      # Only the data of some keys is damaged, not the trees: the split reads
      # the data of the keys its targets take, and would have failed on a
      # damaged one; these targets passed the check.
      if ! grep '^problem' "$report" | grep -qvE '^problem: [^ ]+ key [0-9]+ slot [0-9]+: '; then
        local taken
        taken=$(taken_key "$report" "$dir" "${targets[$form]}")
        if [ -z "$taken" ]; then cls=data-skipped; else detail="$detail (a target took it: $taken)"; fi
      fi
    fi
  fi
  case "$cls" in
    refused|split|text-copied|data-skipped) [ -n "$only" ] || rm -rf "$dir" ;;
  esac
  printf 'case %d %s %s.%s %s: %s%s -- %s\n' "$k" "$cls" "${forms[$form]}" "${exts[$file]}" "${kinds[$kind]}" \
    "${detail:+$detail }" "(source check $src_check, exit $status)" "$what"
}

# The undamaged source must split cleanly on every line form.
for form in 0 1 2 3 4 5; do
  rm -rf "$work/base"; mkdir -p "$work/base"
  if ! timeout "$timeout_s" "$bin/vsplit" -e -o "$work/base" -l "$work/base.log" "$srcpath" "${lines[$form]}" \
      </dev/null >/dev/null 2>&1; then
    echo "damage_campaign: the undamaged source does not split on line ${lines[$form]}" >&2; exit 2
  fi
  for t in ${targets[$form]}; do
    if ! check "$work/check.txt" "$work/base/$t"; then
      echo "baseline ${forms[$form]}: target $t fails the check: $(grep -m1 '^problem' "$work/check.txt")"
      faults=$((faults + 1))
    fi
  done
done

# Each case writes its line into lines/K; they are shown in case order.
mkdir -p "$work/lines"
if [ -n "$only" ]; then
  run_case "$only" | tee "$work/lines/$only"
  echo "kept $work/case$only"
else
  shown=0
  show_done() {
    while [ "$shown" -lt "$cases" ] && [ -e "$work/lines/$shown.done" ]; do
      cat "$work/lines/$shown"; shown=$((shown + 1))
    done
  }
  for ((k = 0; k < cases; k++)); do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; show_done; done
    { run_case "$k" >"$work/lines/$k"; touch "$work/lines/$k.done"; } &
  done
  wait
  show_done
fi

echo "figures (seed $seed, $docs documents, $(ls "$work/lines" | grep -cv done) cases):"
cat "$work"/lines/* 2>/dev/null | grep '^case ' >"$work/all.txt"
for cls in split refused refused-sound text-copied data-skipped signal hang bad-target bad-source check-crash; do
  printf '  %-12s %d\n' "$cls" "$(awk -v c="$cls" '$3 == c' "$work/all.txt" | wc -l)"
done
awk '$3 == "refused" { for (i = 1; i <= NF; i++) if ($i == "code") n[$(i + 1)]++ }
     END { for (c in n) printf "  refused with %s: %d\n", c, n[c] }' "$work/all.txt" | sort
faults=$((faults + $(awk '$3 != "split" && $3 != "refused" && $3 != "refused-sound" && $3 != "text-copied" &&
  $3 != "data-skipped"' "$work/all.txt" | wc -l)))
# A refusal of a source the check finds sound: each is listed to be looked at.
awk '$3 == "refused-sound"' "$work/all.txt" | sed 's/^/  to look at: /'
[ "$faults" -eq 0 ]
