#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config libdeflate-dev libgtest-dev libgmock-dev zlib1g-dev
      qt6-base-dev qt6-translations-l10n strace
      man-db desktop-file-utils)
# The installer window's screen test runs under a virtual X server.
if [[ "${VELTRA_WITH_X:-0}" == 1 ]]; then pkgs+=(xvfb xdotool imagemagick x11-apps); fi
if [[ "${VELTRA_WITH_CLANG:-0}" == 1 ]]; then pkgs+=(clang libclang-rt-14-dev); fi
if [[ "${VELTRA_WITH_BENCH:-0}" == 1 ]]; then pkgs+=(libbenchmark-dev libsqlite3-dev); fi
# scripts/package.sh checks the Debian package with lintian.
if [[ "${VELTRA_WITH_PACKAGE:-0}" == 1 ]]; then pkgs+=(lintian); fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
