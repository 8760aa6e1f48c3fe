#!/bin/sh
# Runs inside xvfb-run: the first calder-nova on a bank, then a second start with another bank,
# which hands it to the first and ends; the first shows the other bank (its title says so). Also a
# third start without a bank (only raises the first) and, with the first gone, a start that runs
# on its own. Writes "second=<exit code>", "title=<the first's title after the hand-over>",
# "raise=<exit code>", "afterUp=<1 when a start once the first was killed came up>" and
# "after=<its exit code>" to <dir>/handover.
# Usage: nova_handover_session.sh <calder-nova> <bank> <other bank> <scratch dir>
set -eu
nova=$1
bank=$2
other=$3
dir=$4
export ASAN_OPTIONS=detect_leaks=0
export XDG_RUNTIME_DIR="$dir/run"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
rm -f "$dir/ready" "$dir/after.ready" "$dir/handover"
"$nova" "$bank" -ns --driver Null --ready-file "$dir/ready" --exit-after 120000 > "$dir/first.log" 2>&1 &
pid=$!
i=0
while [ ! -s "$dir/ready" ]; do
  i=$((i + 1))
  if [ "$i" -gt 2400 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "calder-nova did not come up" >&2
    cat "$dir/first.log" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 0.05
done
win=$(cat "$dir/ready")
code=0
"$nova" "$other" > "$dir/second.log" 2>&1 || code=$?
echo "second=$code" >> "$dir/handover"
title=""
i=0
while :; do
  title=$(xprop -id "$win" _NET_WM_NAME 2>/dev/null || true)
  case "$title" in *Other.kvb*) break ;; esac
  i=$((i + 1))
  [ "$i" -gt 2400 ] && break
  sleep 0.05
done
echo "title=$title" >> "$dir/handover"
code=0
"$nova" -NS > "$dir/raise.log" 2>&1 || code=$?
echo "raise=$code" >> "$dir/handover"
kill -9 "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
# The killed instance left its socket: the next start runs on its own at once (and ends by
# itself). It is told to wait ten minutes for a running instance to take its bank, so only a start
# that did not wait for the dead one comes up within the bound (two minutes, for a loaded machine).
"$nova" "$bank" -ns --driver Null --handover-wait 600000 --ready-file "$dir/after.ready" --exit-after 300 \
  > "$dir/after.log" 2>&1 &
after=$!
i=0
while [ ! -s "$dir/after.ready" ] && kill -0 "$after" 2>/dev/null && [ "$i" -lt 2400 ]; do
  i=$((i + 1))
  sleep 0.05
done
code=0
if [ -s "$dir/after.ready" ]; then
  echo "afterUp=1" >> "$dir/handover"
  wait "$after" || code=$?
else
  echo "afterUp=0" >> "$dir/handover"
  kill "$after" 2>/dev/null || true
  wait "$after" || code=$?
fi
echo "after=$code" >> "$dir/handover"
exit 0
