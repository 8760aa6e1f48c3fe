#!/bin/sh
# Runs inside xvfb-run: shows a demo program through X11, plays input into it through XTest
# (xdotool), takes a screenshot of its window, then waits until the program has ended and written
# its result file. Shared by the window layer's and the control kit's Xvfb tests.
#
# Usage: xtest_session.sh <demo> <out.png> <scratch dir> <exit after ms> <action>...
# The demo is started with --ready-file (it writes its window id there), --result-file and
# --exit-after. The script waits on the program, never on the clock: after each piece of input it
# waits until the program has handled it and painted (xsettle, from $CALDER_XSETTLE); the limits
# below only bound a failure. Actions, in order (points are window coordinates; a NAME in place of
# X,Y is looked up in what `<demo> --points` prints, one "NAME X Y" a line):
#   focus          give the window the keyboard
#   park:X,Y       the pointer to a point of the screen (out of every control's way)
#   move:X,Y       the pointer to a point of the window
#   click[:X,Y]    button 1 clicked (after a move to the point when one is given)
#   down, up       button 1 pressed, released
#   wheel:N        N notches of the wheel up
#   keys:K,K,...   keys typed (xdotool key names), 80 ms apart
#   sleep:S        a pause of S seconds (time the program must play through, not a wait for it)
#   at:S           a pause until S seconds after the program said it was ready (a moment of a
#                  session that plays a script of notes from then on)
#   result         wait until the program has written its result file
#   shot           the screenshot of the window, written to <out.png>
#   screen         the screenshot of the whole screen (xwd -root) over the window's rectangle,
#                  written to <out.png>: pop-up windows over it are in it, as a user sees them
#   end:K          key K pressed to end the program
#   close          the window's close button pressed (WM_DELETE_WINDOW) to end the program
#   kill           the program ended at once
set -eu
demo=$1
out=$2
dir=$3
exit_after=$4
shift 4
ready="$dir/ready"
result="$dir/result"
name=$(basename "$demo")
settle=${CALDER_XSETTLE:?the settle helper (xsettle) is not named}
rm -f "$ready" "$result" "$dir/shot.xwd" "$dir/screen.xwd"
export ASAN_OPTIONS=detect_leaks=0
points=""
case " $* " in
  *click:[!0-9]* | *move:[!0-9]*) points=$("$demo" --points) ;;
esac
"$demo" --ready-file "$ready" --result-file "$result" --exit-after "$exit_after" &
pid=$!
# wait_until WHAT COMMAND...: polls COMMAND every 50 ms; after two minutes (a bound for a loaded
# machine, not a pace) the program is ended and the session fails, saying that the program WHAT.
wait_until() {
  what=$1
  shift
  i=0
  while ! "$@"; do
    i=$((i + 1))
    if [ "$i" -gt 2400 ]; then
      kill "$pid" 2>/dev/null || true
      echo "$name $what" >&2
      exit 1
    fi
    sleep 0.05
  done
}
gone() { ! kill -0 "$pid" 2>/dev/null; }
ready_or_gone() { [ -s "$ready" ] || gone; }
wait_until "did not come up" ready_or_gone
[ -s "$ready" ] || { echo "$name did not come up" >&2; exit 1; }
win=$(cat "$ready")
ready_at=$(date +%s.%N)
# Waits until the program has handled everything sent to it so far and painted.
settled() {
  "$settle" "$win" || { kill "$pid" 2>/dev/null || true; echo "$name did not settle" >&2; exit 1; }
}
# "X,Y" or a point's name as two words "X Y".
at() {
  case "$1" in
    [0-9]*) echo "$1" | tr ',' ' ' ;;
    *) echo "$points" | awk -v n="$1" '$1 == n { print $2 " " $3 }' ;;
  esac
}
move() {
  # shellcheck disable=SC2046
  xdotool mousemove --window "$win" $(at "$1")
  settled
}
ended=0
for action in "$@"; do
  arg=${action#*:}
  # shellcheck disable=SC2046
  case "$action" in
    focus) xdotool windowfocus --sync "$win"; settled ;;
    park:*) xdotool mousemove $(echo "$arg" | tr ',' ' '); settled ;;
    move:*) move "$arg" ;;
    click) xdotool click 1; settled ;;
    click:*) move "$arg"; xdotool click 1; settled ;;
    down) xdotool mousedown 1; settled ;;
    up) xdotool mouseup 1; settled ;;
    wheel:*) xdotool click --repeat "$arg" --delay 40 4; settled ;;
    keys:*) xdotool key --delay 80 $(echo "$arg" | tr ',' ' '); settled ;;
    sleep:*) sleep "$arg" ;;
    at:*) sleep "$(awk -v s="$arg" -v r="$ready_at" -v n="$(date +%s.%N)" 'BEGIN { d = s - (n - r); print (d > 0 ? d : 0) }')" ;;
    result) wait_until "wrote no result" [ -s "$result" ] ;;
    shot)
      settled
      xwd -silent -id "$win" > "$dir/shot.xwd"
      convert "$dir/shot.xwd" "png24:$out"
      ;;
    screen)
      settled
      geometry=$(xwininfo -id "$win" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
        /Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h "+" x "+" y }')
      xwd -silent -root > "$dir/screen.xwd"
      convert "$dir/screen.xwd" -crop "$geometry" +repage "png24:$out"
      ;;
    end:*) xdotool key "$arg" ;;
    close) settled; "$settle" --close "$win" ;;
    kill) kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; ended=1 ;;
    *) echo "unknown action: $action" >&2; kill "$pid" 2>/dev/null || true; exit 2 ;;
  esac
done
[ "$ended" -eq 1 ] || wait_until "did not end" gone
[ -s "$result" ]
