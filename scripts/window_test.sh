#!/usr/bin/env bash
# scripts/window_test.sh BIN [SHOTS]
#
# vsetup's window on a virtual X display at 96 dpi, driven as a user would
# drive it, twice: at scale 1 and with QT_SCALE_FACTOR=1.5. vmkdist makes a
# workstation with a distribution of two sets (large enough that a run
# lasts a moment); in each pass vsetup starts on a copy of it:
#   - a second start of the same folder must end at once;
#   - a click selects the first set, the keyboard leaves its second block
#     out (Down Down space): the dialog is captured (vsetup_choice);
#   - Escape asks whether to cancel: the dialog with the question is
#     captured (vsetup_cancel); Enter answers No, the default;
#   - Enter presses Next, the default; while the run works the dialog is
#     captured (vsetup_progress; when the run ended before the shot could be
#     taken the shot is skipped with a note, never failed);
#   - once the installation has completed the dialog is captured again
#     (vsetup_done: the time taken, Cancel reading "Выход") and Escape closes
#     it. vsetup's exit status and the register's record are checked;
#   - the window's layout test (WindowLayoutTest of window_test) lays the
#     dialog out on this display at this scale: no text wider than its
#     widget, long titles cut with "…".
# The pass at scale 1.5 names its shots *_x1.5.png. vsetup reports its steps
# through VSETUP_STEP_FILE, so the script waits for events, not for time.
# Needs xvfb-run, xdotool and ImageMagick's import (VELTRA_WITH_X=1
# scripts/setup.sh); SHOTS defaults to a scratch folder.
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
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$0" "$bin" "$shots"
fi

work=$(mktemp -d)
pid=
trap 'if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
[[ -z "$shots" ]] && shots=$work/shots && mkdir -p "$shots"
"$bin/vmkdist" --out "$work/pristine" --docs 40000 --sets 2 --seed 7 --quiet >/dev/null
mkdir -p "$work/pristine/prog"
unset QT_QPA_PLATFORM QT_SCALE_FACTOR

fail() {
  echo "window_test: $*" >&2
  [[ -f "${out:-}" ]] && cat "$out" >&2
  exit 1
}

# Waits (up to $2 seconds) until the command $1 succeeds.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# The rectangle of a window on the screen, as import's -crop wants it.
geometry() {
  local WIDTH HEIGHT X Y SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "${WIDTH}x${HEIGHT}+${X}+${Y}"
}

box() {  # the window of vsetup on show other than the dialog (a message box)
  xdotool search --onlyvisible --class vsetup 2>/dev/null | grep -vx "$wid" | head -n 1 || true
}

shot() {  # shot NAME: the dialog as it is on the screen
  import -window root -crop "$(geometry "$wid")" +repage "$shots/$1$suffix.png"
}

pass() {
  local scale=$1
  suffix=$([[ $scale == 1 ]] && echo "" || echo "_x$scale")
  local ws=$work/ws$suffix steps=$work/steps$suffix
  out=$work/out$suffix.txt
  cp -r "$work/pristine" "$ws"
  : >"$steps"
  echo "== scale $scale"
  QT_SCALE_FACTOR=$scale VSETUP_STEP_FILE=$steps "$bin/vsetup" --program-folder "$ws/prog" >"$out" 2>&1 &
  pid=$!
  # (xdotool's patterns match ASCII only: the caption's version number.)
  wid=$(timeout 30 xdotool search --sync --onlyvisible --name ' 5\.2\.0$' | head -n 1) ||
    fail "no window"
  wait_for "grep -qx choice '$steps'" 30 || fail "the tree was never filled"
  xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"

  echo "== a second start of the same folder ends at once"
  timeout 20 "$bin/vsetup" --program-folder "$ws/prog" || fail "the second start failed"
  kill -0 "$pid" || fail "the first window is gone"

  echo "== a click on the first set, Down Down space: its second block left out"
  xdotool mousemove --window "$wid" 120 "$(awk "BEGIN { print int(24 * $scale) }")" click 1
  xdotool key --delay 100 Down Down space
  sleep 0.5  # the repaint
  shot vsetup_choice

  echo "== Escape: the cancel question; Enter answers No"
  xdotool key Escape
  wait_for '[[ -n "$(box)" ]]' 20 || fail "no cancel question"
  [[ $(xdotool getwindowname "$(box)") == "Отмена установки" ]] || fail "another box: $(xdotool getwindowname "$(box)")"
  sleep 0.3  # the repaint
  shot vsetup_cancel
  xdotool key Return
  wait_for '[[ -z "$(box)" ]]' 20 || fail "the question stayed"
  kill -0 "$pid" || fail "No closed the window"
  xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"

  echo "== Enter: Next; the installation runs"
  xdotool key Return
  # The journal lies beside the program folder while the run works.
  wait_for "[[ -e '$ws/veltra.run' ]] || grep -qx installed '$steps'" 60 || fail "the run never started"
  if [[ -e "$ws/veltra.run" ]]; then
    sleep 0.3
    shot vsetup_progress
    if ! [[ -e "$ws/veltra.run" ]] || grep -qx installed "$steps"; then
      rm -f "$shots/vsetup_progress$suffix.png"
      echo "window_test: note: the run ended while the progress shot was taken; shot skipped"
    fi
  else
    echo "window_test: note: the run ended before the progress shot; shot skipped"
  fi
  wait_for "grep -qx installed '$steps'" 120 || fail "the installation did not complete"
  sleep 0.5  # the repaint
  shot vsetup_done

  echo "== Escape: \"Выход\" closes the window"
  xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
  xdotool key Escape
  wait_for "! kill -0 $pid 2>/dev/null" 30 || fail "the window did not close"
  local status=0
  wait "$pid" || status=$?
  pid=
  [[ $status == 0 ]] || fail "vsetup ended with $status"
  "$bin/vinstall" --program-folder "$ws/prog" </dev/null | grep '^Installed' || fail "no installed set recorded"

  echo "== the dialog laid out on this display: no text wider than its widget"
  if [[ -x "$bin/window_test" ]]; then
    QT_SCALE_FACTOR=$scale VELTRA_BIN=$bin "$bin/window_test" --gtest_filter='WindowLayoutTest.*' >"$out" 2>&1 ||
      fail "the layout check failed at scale $scale"
  else
    echo "window_test: note: no $bin/window_test (tests not built); layout check skipped"
  fi
}

pass 1
pass 1.5
echo "window_test: passed (screenshots in $shots)"
