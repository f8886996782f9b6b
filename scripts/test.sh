#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite through ctest.
# VELTRA_SANITIZE=1 runs it in an AddressSanitizer + UBSan build (clang) instead.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${VELTRA_SANITIZE:-0}" == 1 ]]; then
  VELTRA_WITH_CLANG=1 scripts/setup.sh
  scripts/build.sh build-asan -DVELTRA_SANITIZE=ON -DVELTRA_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cd build-asan
else
  scripts/setup.sh
  scripts/build.sh build
  cd build
fi
ctest --output-on-failure -j "$(nproc)" --timeout 600
# The installer window on a virtual display (not in the sanitizer build: its
# window tests above ran on the offscreen platform). With VELTRA_WITH_X=1
# (as CI runs) or under CI the tools must be there; elsewhere a machine
# without them skips the test and says so.
if [[ "${VELTRA_SANITIZE:-0}" != 1 ]]; then
  if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null && [[ -x bin/vsetup ]]; then
    ../scripts/window_test.sh bin
  elif [[ "${VELTRA_WITH_X:-0}" == 1 || -n "${CI:-}" ]]; then
    echo "test: the window's screen test needs xvfb-run, xdotool, import and bin/vsetup" >&2
    exit 1
  else
    echo "test: the window's screen test skipped (VELTRA_WITH_X=1 scripts/setup.sh installs its tools)"
  fi
fi
