#!/usr/bin/env bash
# scripts/package.sh [--build DIR] [--no-try]
#
# Builds the Debian package veltra_VERSION_ARCH.deb in the build folder DIR
# (default build) with CPack, shows its control data and contents
# (dpkg-deb -I/-c), runs lintian on it (an error fails the script), and then,
# unless --no-try, unpacks it with dpkg -x into a throw-away root and runs
# the installer from there on a generated workstation
# (scripts/install_demo.sh with the package's programs).
# Needs lintian: VELTRA_WITH_PACKAGE=1 scripts/setup.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=build
try=1
while (($#)); do
  case $1 in
    --build) build=${2:?--build needs a folder}; shift 2 ;;
    --no-try) try=0; shift ;;
    *) echo "usage: package.sh [--build DIR] [--no-try]" >&2; exit 2 ;;
  esac
done
programs=(vinstall vsetup vsplit vbase vfile vmkdist)

echo "== build the programs in $build"
cmake -S "$here/.." -B "$build" -G Ninja >/dev/null
ninja -C "$build" -j2 "${programs[@]}" | tail -n 1

echo "== cpack -G DEB"
rm -f "$build"/veltra_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/veltra_*.deb)
deb=${debs[0]}
[[ -f $deb ]] || { echo "package.sh: cpack made no package" >&2; exit 1; }
echo "   $deb"

echo "== dpkg-deb -I"
dpkg-deb -I "$deb"
echo "== dpkg-deb -c"
contents=$(dpkg-deb -c "$deb")
awk '{print "   " $1 " " $3 "\t" $6}' <<<"$contents"
for p in "${programs[@]}"; do
  grep -q " ./usr/bin/$p\$" <<<"$contents" || { echo "package.sh: $p is not in the package" >&2; exit 1; }
done

echo "== lintian"
command -v lintian >/dev/null || { echo "package.sh: no lintian (VELTRA_WITH_PACKAGE=1 scripts/setup.sh)" >&2; exit 1; }
# Root is the usual user in the build containers; lintian only warns of it.
status=0
findings=$(lintian --fail-on error "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$findings" | sed 's/^/   /' || true
((status == 0)) || { echo "package.sh: lintian finds errors" >&2; exit 1; }
echo "   no error"

((try)) || exit 0
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
echo "== dpkg -x into $root, and its vinstall on a generated workstation"
dpkg -x "$deb" "$root/fs"
"$root/fs/usr/bin/vinstall" --version
mkdir -p "$root/work"
"$here/install_demo.sh" "$root/fs/usr/bin" "$root/work" >"$root/demo.log" 2>&1 ||
  { cat "$root/demo.log"; echo "package.sh: the packaged installer failed" >&2; exit 1; }
grep -E '^== |exit status|vbase check|: (ok|DAMAGED): ' "$root/demo.log" | sed 's/^/   /'
echo "== the packaged programs installed a set and the bases check sound"
