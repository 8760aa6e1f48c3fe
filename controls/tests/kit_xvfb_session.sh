#!/bin/sh
# Runs inside xvfb-run: shows the kitdemo gallery through X11, clicks the toggle, opens the combo's
# list and chooses an item, clicks RESET and answers the question box with Tab and Return (XTest
# through xdotool), waits for the result file the gallery writes once the box is answered, takes a
# screenshot of the gallery and ends it. Usage: kit_xvfb_session.sh <kitdemo> <out.png> <scratch dir>
set -eu
demo=$1
out=$2
dir=$3
ready="$dir/ready"
result="$dir/result"
rm -f "$ready" "$result" "$dir/shot.xwd"
points=$(ASAN_OPTIONS=detect_leaks=0 "$demo" --points)
at() { echo "$points" | awk -v n="$1" '$1 == n { print $2 " " $3 }'; }
ASAN_OPTIONS=detect_leaks=0 "$demo" --ready-file "$ready" --result-file "$result" --exit-after 30000 &
pid=$!
i=0
while [ ! -s "$ready" ]; do
  i=$((i + 1))
  if [ "$i" -gt 300 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "kitdemo did not come up" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 0.05
done
win=$(cat "$ready")
click() {
  # shellcheck disable=SC2046
  xdotool mousemove --window "$win" $(at "$1")
  sleep 0.15
  xdotool click 1
  sleep 0.3
}
xdotool windowfocus --sync "$win"
click toggle
click combobutton
click comboitem3
click reset
xdotool key --delay 80 Tab Return
# The gallery writes its values once the box is answered.
i=0
while [ ! -s "$result" ]; do
  i=$((i + 1))
  if [ "$i" -gt 200 ]; then
    kill "$pid" 2>/dev/null || true
    echo "kitdemo wrote no result" >&2
    exit 1
  fi
  sleep 0.05
done
# The pointer out of the way (no control shows a hover).
xdotool mousemove 1270 1010
sleep 0.4
xwd -silent -id "$win" > "$dir/shot.xwd"
convert "$dir/shot.xwd" "png24:$out"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
