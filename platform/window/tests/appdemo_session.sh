#!/bin/sh
# Runs inside xvfb-run: another X client (xdnd_send) drops two files on appdemo's preset view,
# then text copied in one appdemo is pasted in another, once short and once larger than one X
# request (it goes in pieces), and text another client (incr_clipboard) hands over in pieces is
# pasted in appdemo; last the splash window's outline on the X server (xwininfo -shape) and the
# middle of its oval twice: as the whole screen shows it (xwd -root) and as the window holds it.
# Usage: appdemo_session.sh <appdemo> <xdnd_send> <incr_clipboard> <scratch dir>
# Waits are on the programs (their files, xsettle from $CALDER_XSETTLE); the limits (two minutes)
# bound a failure on a loaded machine.
set -eu
demo=$1
send=$2
incr=$3
dir=$4
export ASAN_OPTIONS=detect_leaks=0
wait_file() {
  i=0
  while [ ! -s "$1" ]; do
    i=$((i + 1))
    if [ "$i" -gt 2400 ]; then
      echo "timed out waiting for $1" >&2
      return 1
    fi
    sleep 0.05
  done
}
rm -f "$dir/ready1" "$dir/ready2" "$dir/ready3" "$dir/ready4" "$dir/ready5" "$dir/dropped" "$dir/pasted" \
  "$dir/pasted-large" "$dir/pasted-pieces" "$dir/splash" "$dir/splash-screen.png" "$dir/splash-own.png"
"$demo" --ready-file "$dir/ready1" --drop-out "$dir/dropped" --exit-after 120000 &
first=$!
wait_file "$dir/ready1"
"$send" "$(cat "$dir/ready1")" 520 260 "/banks/My Bank.kvb" "/samples/kick 01.wav"
wait_file "$dir/dropped"
kill "$first" 2>/dev/null || true
wait "$first" 2>/dev/null || true
"$demo" --ready-file "$dir/ready2" --copy "Warm Strings & Pads" --exit-after 120000 &
second=$!
wait_file "$dir/ready2"
"$demo" --paste-out "$dir/pasted" --exit-after 20000
kill "$second" 2>/dev/null || true
wait "$second" 2>/dev/null || true
seq 1 100000 > "$dir/large"
"$demo" --ready-file "$dir/ready3" --copy-file "$dir/large" --exit-after 120000 &
third=$!
wait_file "$dir/ready3"
"$demo" --paste-out "$dir/pasted-large" --exit-after 20000
kill "$third" 2>/dev/null || true
wait "$third" 2>/dev/null || true
"$incr" "$dir/large" "$dir/ready4" &
owner=$!
wait_file "$dir/ready4"
"$demo" --paste-out "$dir/pasted-pieces" --exit-after 20000
wait "$owner"
"$demo" --ready-file "$dir/ready5" --splash --exit-after 120000 &
fifth=$!
wait_file "$dir/ready5"
splash=$(sed -n 2p "$dir/ready5")
"$CALDER_XSETTLE" "$splash" || { echo "appdemo did not settle" >&2; exit 1; }
xwininfo -shape -id "$splash" > "$dir/splash"
# 160 x 60 at (80, 50) of the window lies inside the oval.
at=$(awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x + 80 "+" y + 50 }' "$dir/splash")
xwd -silent -root | convert xwd:- -crop "160x60+$at" +repage "png24:$dir/splash-screen.png"
xwd -silent -id "$splash" | convert xwd:- -crop 160x60+80+50 +repage "png24:$dir/splash-own.png"
kill "$fifth" 2>/dev/null || true
wait "$fifth" 2>/dev/null || true
