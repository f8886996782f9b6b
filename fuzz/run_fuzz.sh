#!/bin/sh
# Runs one fuzz target over its seed corpus for a while:
#
#   fuzz/run_fuzz.sh NAME [SECONDS] [BUILD_DIR]   e.g. fuzz/run_fuzz.sh paged_file_fuzz 600
#
# NAME is a target of the fuzz build (default folder build-fuzz, made as
# make_corpus.sh makes it). New inputs go to $FUZZ_WORK/NAME (default
# /tmp/veltra-fuzz-work/NAME), never into fuzz/corpus/NAME, which only
# make_corpus.sh writes; a finding lands there as crash-*, leak-* or
# timeout-*. Scratch files go under $TMPDIR (TMPDIR=/dev/shm makes the
# targets' syncs cheap). Extra libFuzzer options can be given in
# $FUZZ_OPTIONS. The last lines of the output say the executions and the
# coverage (cov, ft) reached.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 NAME [SECONDS] [BUILD_DIR]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
name=$1
seconds=${2:-600}
build=${3:-build-fuzz}
case $build in /*) ;; *) build=$root/$build ;; esac
work=${FUZZ_WORK:-/tmp/veltra-fuzz-work}/$name
mkdir -p "$work"
# Several targets may be started at once on one build folder: one build at a time.
flock "$build/.build-lock" cmake --build "$build" --target "$name"
# libFuzzer would keep its inputs to the size of the largest seed and grow
# that limit only slowly; the patch lists and texts some targets read want
# room at once (base_fuzz and documents_fuzz run a few dozen inputs a second).
largest=$(find "$root/fuzz/corpus/$name" "$work" -type f -printf '%s\n' | sort -n | tail -1)
length=$(( ${largest:-0} > 4096 ? ${largest:-0} : 4096 ))
cd "$work"
# shellcheck disable=SC2086
exec "$build/bin/$name" -max_total_time="$seconds" -max_len="$length" -len_control=0 -timeout=25 -rss_limit_mb=2048 \
  -print_final_stats=1 ${FUZZ_OPTIONS:-} "$work" "$root/fuzz/corpus/$name"
