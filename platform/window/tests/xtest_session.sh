#!/bin/sh
# Runs inside xvfb-run: shows the windemo gallery through X11, types keys into it with XTest
# (xdotool), takes a screenshot of its window, then presses Enter to end it and waits for its
# result file. Usage: xtest_session.sh <windemo> <out.png> <scratch dir> <keys> [<x> <y>]
# (x, y: a point of the window clicked before the keys)
set -eu
demo=$1
out=$2
dir=$3
keys=$4
clickx=${5:-}
clicky=${6:-}
ready="$dir/ready"
result="$dir/result"
rm -f "$ready" "$result" "$dir/shot.xwd"
ASAN_OPTIONS=detect_leaks=0 "$demo" --ready-file "$ready" --result-file "$result" --exit-after 30000 &
pid=$!
i=0
while [ ! -s "$ready" ]; do
  i=$((i + 1))
  if [ "$i" -gt 300 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "windemo did not come up" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 0.05
done
win=$(cat "$ready")
# The pointer out of the way (no control shows a hover), the keyboard on the gallery.
xdotool mousemove 1020 760
xdotool windowfocus --sync "$win"
if [ -n "$clickx" ]; then
  xdotool mousemove --window "$win" "$clickx" "$clicky" click 1
  sleep 0.2
fi
# shellcheck disable=SC2086
xdotool key --delay 40 $keys
sleep 0.6
xwd -silent -id "$win" > "$dir/shot.xwd"
convert "$dir/shot.xwd" "png24:$out"
xdotool key Return
i=0
while kill -0 "$pid" 2>/dev/null; do
  i=$((i + 1))
  if [ "$i" -gt 200 ]; then
    kill "$pid" 2>/dev/null || true
    echo "windemo did not end on Enter" >&2
    exit 1
  fi
  sleep 0.05
done
[ -s "$result" ]
