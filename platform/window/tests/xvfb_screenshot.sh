#!/bin/sh
# Runs inside xvfb-run: shows windemo through X11, takes a screenshot of its window with xwd and
# writes it as PNG, cut to <crop> (an ImageMagick geometry such as 320x200+10+10) when one is
# given. Usage: xvfb_screenshot.sh <windemo> <out.png> <scratch dir> [<crop> [windemo options]]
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
  if [ "$i" -gt 300 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "windemo did not come up" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 0.05
done
xwd -silent -id "$(cat "$ready")" > "$dir/shot.xwd"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
if [ -n "$crop" ]; then
  convert "$dir/shot.xwd" -crop "$crop" +repage "png24:$out"
else
  convert "$dir/shot.xwd" "png24:$out"
fi
