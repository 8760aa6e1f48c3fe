#!/bin/sh
# Runs inside xvfb-run: shows calder-nova on a bank (under openbox when asked), and writes what the
# window manager reads of its windows: the frame's properties (WM_CLASS, _NET_WM_WINDOW_TYPE,
# _NET_WM_NAME, _NET_WM_PID, whether _NET_WM_ICON is set), the screenshot of the frame, then opens
# a message box (F1 with no manual installed) and writes the box's type, its WM_TRANSIENT_FOR and
# the window the window manager made active, and the whole screen with the box over the frame.
# Usage: nova_wm_session.sh <calder-nova> <bank> <scratch dir> <wm: openbox|none> [program options]
# It waits on the program and the window manager, never on the clock: the limits (two minutes)
# bound a failure on a loaded machine; xsettle ($CALDER_XSETTLE) waits until the program has
# handled what was sent to it and painted.
set -eu
nova=$1
bank=$2
dir=$3
wm=$4
shift 4
export ASAN_OPTIONS=detect_leaks=0
rm -f "$dir/ready" "$dir/result" "$dir/frame.props" "$dir/box.props" "$dir/shot.xwd" "$dir/frame.png" "$dir/screen.png"
if [ "$wm" = openbox ]; then
  openbox --sm-disable > "$dir/openbox.log" 2>&1 &
  wmpid=$!
  i=0
  while ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    i=$((i + 1))
    [ "$i" -gt 2400 ] && { echo "openbox did not come up" >&2; cat "$dir/openbox.log" >&2; exit 1; }
    sleep 0.05
  done
fi
"$nova" "$bank" -ns --driver Null --ready-file "$dir/ready" --result-file "$dir/result" --exit-after 60000 "$@" &
pid=$!
i=0
while [ ! -s "$dir/ready" ]; do
  i=$((i + 1))
  if [ "$i" -gt 2400 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "calder-nova did not come up" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 0.05
done
win=$(cat "$dir/ready")
# wait_shown WINDOW: until the window is on the screen (a window manager maps it in its own time)
# and the program has painted it.
wait_shown() {
  i=0
  while ! xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; do
    i=$((i + 1))
    [ "$i" -gt 2400 ] && { echo "window $1 was not shown" >&2; kill "$pid"; exit 1; }
    sleep 0.05
  done
  "$CALDER_XSETTLE" "$1" || { echo "calder-nova did not settle" >&2; kill "$pid"; exit 1; }
}
wait_shown "$win"
xprop -id "$win" WM_CLASS _NET_WM_WINDOW_TYPE _NET_WM_NAME _NET_WM_PID > "$dir/frame.props"
if xprop -id "$win" _NET_WM_ICON | grep -q 'Icon ('; then echo "icon=yes" >> "$dir/frame.props"; else echo "icon=no" >> "$dir/frame.props"; fi
xwd -silent -id "$win" > "$dir/shot.xwd"
convert "$dir/shot.xwd" "png24:$dir/frame.png"
# A message box over the frame: F1 asks for the manual, which is not installed.
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
xdotool key F1
box=""
i=0
while [ -z "$box" ]; do
  i=$((i + 1))
  [ "$i" -gt 2400 ] && { echo "no message box came up" >&2; kill "$pid"; exit 1; }
  sleep 0.05
  for w in $(xdotool search --all --onlyvisible --pid "$pid" 2>/dev/null); do
    [ "$w" != "$win" ] && box=$w
  done
done
wait_shown "$box"
if [ "$wm" = openbox ]; then
  # The window manager activates the box once it has mapped it.
  i=0
  while [ "$(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | awk '{ print $NF }')" != "$(printf '0x%x' "$box")" ]; do
    i=$((i + 1))
    [ "$i" -gt 2400 ] && break
    sleep 0.05
  done
fi
xprop -id "$box" _NET_WM_WINDOW_TYPE WM_TRANSIENT_FOR WM_CLASS > "$dir/box.props"
printf 'frame=0x%x\n' "$win" >> "$dir/box.props"
xprop -root _NET_ACTIVE_WINDOW >> "$dir/box.props" 2>/dev/null || true
xwd -silent -root | convert xwd:- "png24:$dir/screen.png"
xdotool key Return 2>/dev/null || true
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
[ -n "${wmpid:-}" ] && kill "$wmpid" 2>/dev/null || true
exit 0
