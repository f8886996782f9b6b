#!/bin/sh
# Remakes the seed corpora under fuzz/corpus/<target>/ from a generated
# distribution: builds make_corpus in a fuzz build folder (made with clang
# when missing) and runs it. The hand-written seeds already there stay; the
# generated ones are written over with the same bytes each time.
#
#   fuzz/make_corpus.sh [BUILD_DIR]     (default build-fuzz)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-fuzz}
case $build in /*) ;; *) build=$root/$build ;; esac
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DVELTRA_FUZZ=ON -DVELTRA_TESTS=OFF -DVELTRA_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
fi
cmake --build "$build" --target make_corpus
"$build/bin/make_corpus" "$root/fuzz/corpus"
