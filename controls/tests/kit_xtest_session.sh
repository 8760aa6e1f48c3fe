#!/bin/sh
# Runs inside xvfb-run: shows the kit2demo gallery through X11, drags the first knob, focuses the
# first wheel with a click and turns it with the mouse wheel, plays a key of the keyboard (all
# through XTest with xdotool), takes a screenshot of the window, then closes the program and
# waits for its result file. Usage: kit_xtest_session.sh <kit2demo> <out.png> <scratch dir>
set -eu
demo=$1
out=$2
dir=$3
ready="$dir/ready"
result="$dir/result"
rm -f "$ready" "$result" "$dir/shot.xwd"
ASAN_OPTIONS=detect_leaks=0 "$demo" --ready-file "$ready" --result-file "$result" --exit-after 4000 &
pid=$!
i=0
while [ ! -s "$ready" ]; do
  i=$((i + 1))
  if [ "$i" -gt 300 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "kit2demo did not come up" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 0.05
done
win=$(cat "$ready")
m() { xdotool mousemove --window "$win" "$1" "$2"; sleep 0.05; }
# The knob: press above its pivot, drag to its right.
m 37 70
xdotool mousedown 1
sleep 0.05
m 49 79
xdotool mouseup 1
sleep 0.05
# The wheel: a click focuses it (and sets its value), three notches up.
m 286 78
xdotool click 1
sleep 0.05
xdotool click --repeat 3 --delay 40 4
# The keyboard: C3.
m 165 320
xdotool click 1
# Off every control; let the wheel gesture end.
m 790 380
sleep 0.8
xwd -silent -id "$win" > "$dir/shot.xwd"
convert "$dir/shot.xwd" "png24:$out"
i=0
while kill -0 "$pid" 2>/dev/null; do
  i=$((i + 1))
  if [ "$i" -gt 200 ]; then
    kill "$pid" 2>/dev/null || true
    echo "kit2demo did not end" >&2
    exit 1
  fi
  sleep 0.05
done
[ -s "$result" ]
