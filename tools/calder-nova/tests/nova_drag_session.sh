#!/bin/sh
# Runs inside xvfb-run: drags between calder-nova and other X clients, as a user with a file manager
# does. Out: the preset "Pluck" dragged from the presets list onto another program's window
# (xdnd_receive, which copies what it is given as a file manager does, lying over part of the
# frame) arrives there as files. In: a bank file another program drops (xdnd_send) on the folder
# "Zone Banks" of the home folder in the System tree, and one dropped on that folder's list, are
# copied into the folder. Writes drag.rc (0 when the other program took the drag), in-tree.rc and
# in-list.rc (xdnd_send's exit codes), the window shots before.png and after.png, and the logs.
# Usage: nova_drag_session.sh <calder-nova> <xdnd_send> <xdnd_receive> <bank> <tree drop file>
#        <list drop file> <scratch dir>
# Waits are on the programs (ready files, xsettle from $CALDER_XSETTLE: calder-nova has handled
# the input and painted); the limits (two minutes) bound a failure on a loaded machine.
set -eu
nova=$1
send=$2
receive=$3
bank=$4
treeFile=$5
listFile=$6
dir=$7
export ASAN_OPTIONS=detect_leaks=0
mkdir -p "$dir/received"
"$nova" "$bank" -ns --driver Null --page browser --tab system --ready-file "$dir/ready" --exit-after 120000 \
  > "$dir/nova.log" 2>&1 &
pid=$!
finish() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
trap finish EXIT
i=0
while [ ! -s "$dir/ready" ]; do
  i=$((i + 1))
  if [ "$i" -gt 2400 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "calder-nova did not come up" >&2
    exit 1
  fi
  sleep 0.05
done
win=$(cat "$dir/ready")
eval "$(xdotool getwindowgeometry --shell "$win")"
settled() { "$CALDER_XSETTLE" "$win" || { echo "calder-nova did not settle" >&2; exit 1; }; }
shot() { settled; xwd -silent -id "$win" | convert xwd:- "png24:$dir/$1"; }
shot before.png

# The other program's window, right of the frame.
"$receive" "$dir/received" "$dir/receiver.ready" 1000 100 260 300 > "$dir/receiver.log" 2>&1 &
receiver=$!
i=0
while [ ! -s "$dir/receiver.ready" ]; do
  i=$((i + 1))
  [ "$i" -gt 2400 ] && { echo "the receiver did not come up" >&2; exit 1; }
  sleep 0.05
done
# The list's third row ("Pluck") pressed, moved past the drag threshold, carried over and let go.
rx=$((X + 300))
ry=$((Y + 134))
xdotool mousemove "$rx" "$ry" sleep 0.3 mousedown 1 sleep 0.3 mousemove $((rx + 30)) "$ry" sleep 0.2 \
  mousemove 700 300 sleep 0.2 mousemove 1100 200 sleep 0.4 mousemove 1110 210 sleep 0.6 mouseup 1
rc=0
wait "$receiver" || rc=$?
echo "$rc" > "$dir/drag.rc"

# The home folder opened in the tree (its expander): once its second folder's row ("Zone Banks",
# after the computer) is drawn, the file is let go on that row.
crop() { xwd -silent -id "$win" | convert xwd:- -crop "$3x$4+$1+$2" +repage -depth 8 rgb:- | md5sum; }
closed=$(crop 30 136 200 14)
xdotool mousemove $((X + 14)) $((Y + 103)) click 1
settled
[ "$(crop 30 136 200 14)" != "$closed" ] || { echo "the home folder did not open" >&2; exit 1; }
"$send" "$win" 90 143 "$treeFile" > "$dir/send-tree.log" 2>&1 && echo 0 > "$dir/in-tree.rc" || echo $? > "$dir/in-tree.rc"
# In on the list: the folder chosen in the tree, the file let go over its list's empty part.
xdotool mousemove $((X + 90)) $((Y + 143)) click 1
settled
"$send" "$win" 600 520 "$listFile" > "$dir/send-list.log" 2>&1 && echo 0 > "$dir/in-list.rc" || echo $? > "$dir/in-list.rc"
i=0
while [ ! -e "$HOME/Zone Banks/$(basename "$listFile")" ] && [ "$i" -lt 2400 ]; do
  i=$((i + 1))
  sleep 0.05
done
shot after.png
exit 0
