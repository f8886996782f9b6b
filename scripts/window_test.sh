#!/usr/bin/env bash
# scripts/window_test.sh BIN [SHOTS]
#
# vsetup's window on a virtual X display, driven as a user would drive it:
# vmkdist makes a workstation with a distribution of three sets; vsetup
# starts on it; a click selects the first set and the keyboard leaves its
# second block out (space); the dialog is captured (SHOTS/vsetup_choice.png);
# Enter presses Next, the default; once the installation has completed the
# dialog is captured again (SHOTS/vsetup_done.png: the time taken, Cancel
# reading "Выход") and Escape closes it. A second start while the first runs
# must end at once. Checks vsetup's exit status and the register's record.
# Needs xvfb-run, xdotool and ImageMagick's import; scripts/test.sh runs it
# when xvfb-run is present. SHOTS defaults to a scratch folder.
set -euo pipefail
bin=$(cd "${1:?usage: window_test.sh BIN [SHOTS]}" && pwd)
shots=${2:-}

if [[ -z "${WINDOW_TEST_INNER:-}" ]]; then
  for tool in xvfb-run xdotool import; do
    command -v "$tool" >/dev/null || { echo "window_test: $tool is missing" >&2; exit 1; }
  done
  [[ -x "$bin/vsetup" ]] || { echo "window_test: no $bin/vsetup (Qt 6 not found?)" >&2; exit 1; }
  [[ -n "$shots" ]] && mkdir -p "$shots" && shots=$(cd "$shots" && pwd)
  export WINDOW_TEST_INNER=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$bin" "$shots"
fi

work=$(mktemp -d)
trap 'kill "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
[[ -z "$shots" ]] && shots=$work/shots && mkdir -p "$shots"
ws=$work/ws
"$bin/vmkdist" --out "$ws" --docs 300 --sets 3 --seed 7 --quiet
mkdir -p "$ws/prog"
unset QT_QPA_PLATFORM

fail() {
  echo "window_test: $*" >&2
  exit 1
}

"$bin/vsetup" --program-folder "$ws/prog" >"$work/out.txt" 2>&1 &
pid=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --name "Мастер установки данных" | head -n 1) ||
  fail "no window"
# The search fills the tree a moment after the window shows.
sleep 2
xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"

echo "== a second start of the same folder ends at once"
timeout 20 "$bin/vsetup" --program-folder "$ws/prog" || fail "the second start failed"
kill -0 "$pid" || fail "the first window is gone"

echo "== a click on the first set, Down Down space: its second block left out"
xdotool mousemove --window "$wid" 120 24 click 1
sleep 0.3
xdotool key Down Down space
sleep 1
import -window "$wid" "$shots/vsetup_choice.png"

echo "== Enter: Next; the installation runs"
xdotool key Return
for _ in $(seq 1 240); do
  if compgen -G "$ws/Data/*.ndt" >/dev/null && [[ ! -e "$ws/veltra.run" ]]; then break; fi
  sleep 0.5
done
ls "$ws/Data"/*.ndt >/dev/null 2>&1 || fail "no base in Data"
sleep 2
import -window "$wid" "$shots/vsetup_done.png"

echo "== Escape: \"Выход\" closes the window"
xdotool key Escape
status=0
wait "$pid" || status=$?
pid=
[[ $status == 0 ]] || { cat "$work/out.txt" >&2; fail "vsetup ended with $status"; }
"$bin/vinstall" --program-folder "$ws/prog" </dev/null | grep '^Installed' || fail "no installed set recorded"
echo "window_test: passed (screenshots in $shots)"
