#!/usr/bin/env bash
# tests/tools/install_test.sh BUILD VERSION
#
# Installs the build into a temporary prefix and checks what a user gets
# there: every program answers --help and --version (exit 0, the version
# given) without a display, every manual page formats without a warning,
# every completion loads, and vsetup's menu entry is valid and names an icon
# that is installed.
set -euo pipefail
build=${1:?usage: install_test.sh BUILD VERSION}
version=${2:?usage: install_test.sh BUILD VERSION}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null
unset DISPLAY WAYLAND_DISPLAY

for program in vinstall vsetup vsplit vbase vfile vmkdist; do
  exe=$prefix/bin/$program
  if [[ ! -x $exe ]]; then fail "$program is not installed"; continue; fi
  out=$("$exe" --help </dev/null 2>&1) || fail "$program --help exits $?"
  [[ -n $out ]] || fail "$program --help prints nothing"
  out=$("$exe" --version </dev/null 2>&1) || fail "$program --version exits $?"
  [[ $out == "$program $version" ]] || fail "$program --version prints '$out'"

  page=$prefix/share/man/man1/$program.1.gz
  if [[ ! -f $page ]]; then fail "no manual page for $program"; else
    # man -l formats the page; --warnings makes groff report every fault.
    warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null) ||
      fail "man -l $program.1.gz exits $?"
    [[ -z $warnings ]] || fail "man -l $program.1.gz: $warnings"
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'EXIT STATUS' || fail "$program.1 has no EXIT STATUS"
  fi

  completion=$prefix/share/bash-completion/completions/$program
  if [[ ! -f $completion ]]; then fail "no bash completion for $program"; else
    bash -c "source '$completion' && complete -p $program" >/dev/null 2>&1 ||
      fail "the completion of $program does not load"
  fi
done

desktop=$prefix/share/applications/vsetup.desktop
if [[ ! -f $desktop ]]; then fail "no menu entry for vsetup"; else
  desktop-file-validate "$desktop" || fail "vsetup.desktop is not valid"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  compgen -G "$prefix/share/icons/hicolor/*/apps/$icon.*" >/dev/null || fail "the icon '$icon' is not installed"
fi

if ((failures)); then echo "$failures failure(s)"; exit 1; fi
echo "installed and checked in a temporary prefix"
