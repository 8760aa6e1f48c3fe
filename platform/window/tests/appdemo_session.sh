#!/bin/sh
# Runs inside xvfb-run: another X client (xdnd_send) drops two files on appdemo's preset view,
# then text copied in one appdemo is pasted in another.
# Usage: appdemo_session.sh <appdemo> <xdnd_send> <scratch dir>
set -eu
demo=$1
send=$2
dir=$3
export ASAN_OPTIONS=detect_leaks=0
wait_file() {
  i=0
  while [ ! -s "$1" ]; do
    i=$((i + 1))
    if [ "$i" -gt 400 ]; then
      echo "timed out waiting for $1" >&2
      return 1
    fi
    sleep 0.05
  done
}
rm -f "$dir/ready1" "$dir/ready2" "$dir/dropped" "$dir/pasted"
"$demo" --ready-file "$dir/ready1" --drop-out "$dir/dropped" --exit-after 20000 &
first=$!
wait_file "$dir/ready1"
"$send" "$(cat "$dir/ready1")" 520 260 "/banks/My Bank.kvb" "/samples/kick 01.wav"
wait_file "$dir/dropped"
wait "$first" || true
"$demo" --ready-file "$dir/ready2" --copy "Warm Strings & Pads" --exit-after 20000 &
second=$!
wait_file "$dir/ready2"
"$demo" --paste-out "$dir/pasted" --exit-after 20000
kill "$second" 2>/dev/null || true
wait "$second" 2>/dev/null || true
