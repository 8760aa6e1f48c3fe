#!/bin/sh
# Runs inside xvfb-run: shows a demo program through X11, plays input into it through XTest
# (xdotool), takes a screenshot of its window, then waits until the program has ended and written
# its result file. Shared by the window layer's and the control kit's Xvfb tests.
#
# Usage: xtest_session.sh <demo> <out.png> <scratch dir> <exit after ms> <action>...
# The demo is started with --ready-file (it writes its window id there), --result-file and
# --exit-after. Actions, in order (points are window coordinates; a NAME in place of X,Y is looked
# up in what `<demo> --points` prints, one "NAME X Y" a line):
#   focus          give the window the keyboard
#   park:X,Y       the pointer to a point of the screen (out of every control's way)
#   move:X,Y       the pointer to a point of the window
#   click[:X,Y]    button 1 clicked (after a move to the point when one is given)
#   down, up       button 1 pressed, released
#   wheel:N        N notches of the wheel up
#   keys:K,K,...   keys typed (xdotool key names), 80 ms apart
#   sleep:S        a pause of S seconds
#   result         wait until the program has written its result file
#   shot           the screenshot of the window, written to <out.png>
#   screen         the screenshot of the whole screen (xwd -root) over the window's rectangle,
#                  written to <out.png>: pop-up windows over it are in it, as a user sees them
#   end:K          key K pressed to end the program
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
rm -f "$ready" "$result" "$dir/shot.xwd" "$dir/screen.xwd"
export ASAN_OPTIONS=detect_leaks=0
points=""
case " $* " in
  *click:[!0-9]* | *move:[!0-9]*) points=$("$demo" --points) ;;
esac
"$demo" --ready-file "$ready" --result-file "$result" --exit-after "$exit_after" &
pid=$!
# wait_until LIMIT WHAT COMMAND...: polls COMMAND every 50 ms; after LIMIT polls the program is
# ended and the session fails, saying that the program WHAT.
wait_until() {
  limit=$1
  what=$2
  shift 2
  i=0
  while ! "$@"; do
    i=$((i + 1))
    if [ "$i" -gt "$limit" ]; then
      kill "$pid" 2>/dev/null || true
      echo "$name $what" >&2
      exit 1
    fi
    sleep 0.05
  done
}
gone() { ! kill -0 "$pid" 2>/dev/null; }
ready_or_gone() { [ -s "$ready" ] || gone; }
wait_until 300 "did not come up" ready_or_gone
[ -s "$ready" ] || { echo "$name did not come up" >&2; exit 1; }
win=$(cat "$ready")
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
  sleep 0.05
}
ended=0
for action in "$@"; do
  arg=${action#*:}
  # shellcheck disable=SC2046
  case "$action" in
    focus) xdotool windowfocus --sync "$win" ;;
    park:*) xdotool mousemove $(echo "$arg" | tr ',' ' ') ;;
    move:*) move "$arg" ;;
    click) xdotool click 1; sleep 0.05 ;;
    click:*) move "$arg"; sleep 0.1; xdotool click 1; sleep 0.3 ;;
    down) xdotool mousedown 1; sleep 0.05 ;;
    up) xdotool mouseup 1; sleep 0.05 ;;
    wheel:*) xdotool click --repeat "$arg" --delay 40 4 ;;
    keys:*) xdotool key --delay 80 $(echo "$arg" | tr ',' ' ') ;;
    sleep:*) sleep "$arg" ;;
    result) wait_until 200 "wrote no result" [ -s "$result" ] ;;
    shot)
      xwd -silent -id "$win" > "$dir/shot.xwd"
      convert "$dir/shot.xwd" "png24:$out"
      ;;
    screen)
      geometry=$(xwininfo -id "$win" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
        /Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h "+" x "+" y }')
      xwd -silent -root > "$dir/screen.xwd"
      convert "$dir/screen.xwd" -crop "$geometry" +repage "png24:$out"
      ;;
    end:*) xdotool key "$arg" ;;
    kill) kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; ended=1 ;;
    *) echo "unknown action: $action" >&2; kill "$pid" 2>/dev/null || true; exit 2 ;;
  esac
done
[ "$ended" -eq 1 ] || wait_until 200 "did not end" gone
[ -s "$result" ]
