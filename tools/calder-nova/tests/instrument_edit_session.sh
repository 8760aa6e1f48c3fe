#!/bin/sh
# Runs inside xvfb-run: a user's edits of the instrument in calder-nova under openbox, through
# XTest. In the browser's preset list: a row clicked, Ctrl+C, Ctrl+V, the paste dialog answered
# with Return, Ctrl+Z, Ctrl+Y, Ctrl+S (saved in place); then the presets folder clicked in the
# tree, a row deleted with Delete and the window closed (Alt+F4) three times: the save question is
# photographed and answered with Esc, then with a click on Cancel (the program must still run
# after both), then with Enter (Yes: the bank is saved and the program ends). Writes to the scratch
# dir: paste.png, question.png (the screen), steps.txt.
# Usage: instrument_edit_session.sh <calder-nova> <bank> <scratch dir>
# Each step waits on the program or the window manager (the window made active, a dialog shown,
# the program settled: xsettle, from $CALDER_XSETTLE), never on the clock; the limits bound a failure.
set -eu
nova=$1
bank=$2
dir=$3
export ASAN_OPTIONS=detect_leaks=0
steps="$dir/steps.txt"
: > "$steps"
openbox --sm-disable > "$dir/openbox.log" 2>&1 &
wmpid=$!
i=0
while ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  i=$((i + 1))
  [ "$i" -gt 2400 ] && { echo "openbox did not come up" >&2; cat "$dir/openbox.log" >&2; exit 1; }
  sleep 0.05
done
"$nova" "$bank" -ns --driver Null --page browser --ready-file "$dir/ready" --exit-after 180000 > "$dir/nova.log" 2>&1 &
pid=$!
finish() {
  # The instrument still holds unsaved edits: a polite end would ask again.
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kill "$wmpid" 2>/dev/null || true
}
fail() { echo "$1" >&2; echo "failed: $1" >> "$steps"; finish; exit 1; }
i=0
while [ ! -s "$dir/ready" ]; do
  i=$((i + 1))
  { [ "$i" -gt 2400 ] || ! kill -0 "$pid" 2>/dev/null; } && fail "calder-nova did not come up"
  sleep 0.05
done
win=$(cat "$dir/ready")
# The program's other visible windows (its dialogs and message boxes).
others() { for w in $(xdotool search --all --onlyvisible --pid "$pid" 2>/dev/null); do [ "$w" != "$win" ] && echo "$w"; done; true; }
# Waits (up to 60 s) until a dialog is up (want=1) or none is (want=0).
wait_box() {
  n=0
  while :; do
    b=$(others)
    if [ "$1" = 1 ] && [ -n "$b" ]; then break; fi
    if [ "$1" = 0 ] && [ -z "$b" ]; then break; fi
    n=$((n + 1))
    [ "$n" -gt 1200 ] && fail "$2"
    sleep 0.05
  done
}
screen() { xwd -silent -root | convert xwd:- "png24:$dir/$1.png"; }
# Waits until the program has handled everything sent to it so far and painted (xsettle).
settled() { "$CALDER_XSETTLE" "$1" || fail "calder-nova did not settle"; }
# Waits (up to 60 s) until the window manager has made the window the active one: keys typed
# before that would reach another window.
wait_active() {
  n=0
  while [ "$(xdotool getactivewindow 2>/dev/null)" != "$1" ]; do
    n=$((n + 1))
    [ "$n" -gt 1200 ] && fail "$2"
    sleep 0.05
  done
  settled "$1"
}
# Activated without --sync (which waits for ever on a window manager that does not answer), then
# waited for, bounded.
activate() {
  xdotool windowactivate "$1" 2>/dev/null || xdotool windowfocus "$1" 2>/dev/null || true
  wait_active "$1" "the window manager did not activate the frame"
}
activate "$win"
before=$(stat -c %y "$bank")
# The third row of the list (the demo bank's "Pluck"), copied and pasted at the selection.
xdotool mousemove --window "$win" 300 134 click 1
settled "$win"
xdotool key ctrl+c ctrl+v
wait_box 1 "no paste dialog"
box=$(others | head -n 1)
wait_active "$box" "the paste dialog did not get the keyboard"
screen paste
xdotool key Return
wait_box 0 "the paste dialog stayed"
echo "pasted" >> "$steps"
activate "$win"
xdotool key ctrl+z ctrl+y ctrl+s
n=0
while [ "$(stat -c %y "$bank")" = "$before" ]; do
  n=$((n + 1))
  [ "$n" -gt 1200 ] && fail "the bank was not saved"
  sleep 0.05
done
settled "$win"
echo "saved" >> "$steps"
# The presets folder shown again (the redo selected the pasted preset), its second row deleted, then
# the window closed by the window manager.
xdotool mousemove --window "$win" 70 106 click 1
settled "$win"
xdotool mousemove --window "$win" 300 112 click 1
settled "$win"
xdotool key Delete
settled "$win"
# Closed by the window manager, the program asks: Esc answers Cancel.
xdotool key alt+F4
wait_box 1 "no save question"
box=$(others | head -n 1)
wait_active "$box" "the save question did not get the keyboard"
screen question
xdotool key Escape
wait_box 0 "Esc left the save question open"
"$CALDER_XSETTLE" "$win" && echo "running after escape" >> "$steps"
# Asked again: Cancel clicked, the box's third button, at the right of its bottom row.
activate "$win"
xdotool key alt+F4
wait_box 1 "no save question the second time"
box=$(others | head -n 1)
wait_active "$box" "the second save question did not get the keyboard"
eval "$(xdotool getwindowgeometry --shell "$box")"
xdotool mousemove --window "$box" $((WIDTH * 714 / 1000)) $((HEIGHT - 25)) click 1
wait_box 0 "the question stayed"
# The frame still answers.
"$CALDER_XSETTLE" "$win" && echo "running after cancel" >> "$steps"
# Asked a third time: Enter answers the default button, Yes: the bank is saved with the delete and
# the program ends.
activate "$win"
xdotool key alt+F4
wait_box 1 "no save question the third time"
box=$(others | head -n 1)
wait_active "$box" "the third save question did not get the keyboard"
xdotool key Return
n=0
while [ -r "/proc/$pid/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$pid/status"; do
  n=$((n + 1))
  [ "$n" -gt 1200 ] && fail "Enter at the save question did not end the program"
  sleep 0.05
done
echo "saved and ended after enter" >> "$steps"
finish
exit 0
