#!/bin/sh
# Runs inside xvfb-run: shows windemo through X11, takes a screenshot of its window with xwd and
# writes it as PNG, cut to <crop> (an ImageMagick geometry such as 320x200+10+10) when one is
# given. Usage: xvfb_screenshot.sh <windemo> <out.png> <scratch dir> [<crop> [windemo options]]
# The screenshot waits until the program has painted (xsettle, from $CALDER_XSETTLE); the limit on
# its start (two minutes) bounds a failure on a loaded machine.
set -eu
demo=$1
out=$2
dir=$3
crop=${4:-}
[ $# -ge 4 ] && shift 4 || shift 3
ready="$dir/ready"
rm -f "$ready" "$dir/shot.xwd"
ASAN_OPTIONS=detect_leaks=0 "$demo" --ready-file "$ready" --exit-after 30000 "$@" &
pid=$!
i=0
while [ ! -s "$ready" ]; do
  i=$((i + 1))
  if [ "$i" -gt 2400 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "windemo did not come up" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 0.05
done
win=$(head -n 1 "$ready")
# Embedded in a host window, the gallery's own window is the second line.
own=$(sed -n 2p "$ready")
"$CALDER_XSETTLE" "${own:-$win}" || { echo "windemo did not settle" >&2; kill "$pid" 2>/dev/null || true; exit 1; }
xwd -silent -id "$win" > "$dir/shot.xwd"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
if [ -n "$crop" ]; then
  convert "$dir/shot.xwd" -crop "$crop" +repage "png24:$out"
else
  convert "$dir/shot.xwd" "png24:$out"
fi
