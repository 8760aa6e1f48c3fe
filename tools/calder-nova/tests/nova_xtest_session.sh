#!/bin/sh
# Runs inside xvfb-run: starts calder-nova in a scratch folder (the file driver writes its
# calder-out.wav there), waits for its window, plays user input into it through XTest (xdotool)
# and waits on what the program writes, never on the clock: after each piece of input, until the
# program has handled it and painted (xsettle, from $CALDER_XSETTLE). At the end the program is
# asked to close (SIGTERM: it writes its result file and closes its frame) and waited for.
#
# Usage: nova_xtest_session.sh <calder-nova> <scratch dir> "<program arguments>" <action>...
# Actions, in order (points are window coordinates):
#   click:X,Y            button 1 clicked at the point
#   double:X,Y           button 1 double-clicked at the point
#   key:K                a key typed (an xdotool key name: F2, Return, ctrl+z, space)
#   type:TEXT            text typed
#   shot:NAME            the window's screenshot written to <dir>/NAME (PNG)
#   differ:A,B           wait until the files A and B (in <dir>) differ
#   same:A,B             wait until the files A and B (in <dir>) are equal
#   mark:F               remember the size of the file F
#   grow:F,BYTES         wait until F holds BYTES more than at its mark
#   on-close:K,...       keys that answer a question the program asks while it closes
set -eu
nova=$1
dir=$2
arguments=$3
shift 3
cd "$dir"
export ASAN_OPTIONS=detect_leaks=0
rm -f ready result
# shellcheck disable=SC2086
"$nova" $arguments --ready-file ready --result-file result --exit-after 120000 &
pid=$!
fail() {
  echo "$1" >&2
  # What the screen showed (a message box in the way, say), for whoever reads the failure.
  xwd -silent -root | convert xwd:- png24:failed-screen.png 2>/dev/null || true
  kill "$pid" 2>/dev/null || true
  exit 1
}
# Waits (up to 60 s) until the shell condition holds, the program still running.
wait_for() {
  i=0
  while ! eval "$1"; do
    i=$((i + 1))
    [ "$i" -gt 1200 ] && fail "timed out waiting for: $1"
    kill -0 "$pid" 2>/dev/null || fail "calder-nova ended while waiting for: $1"
    sleep 0.05
  done
}
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
wait_for '[ -s ready ]'
win=$(cat ready)
settled() { "$CALDER_XSETTLE" "$1" || fail "calder-nova did not settle"; }
mark=0
answer=""
for action in "$@"; do
  verb=${action%%:*}
  value=${action#*:}
  case "$verb" in
    click) xdotool mousemove --window "$win" "${value%,*}" "${value#*,}" click 1; settled "$win" ;;
    double) xdotool mousemove --window "$win" "${value%,*}" "${value#*,}" click --repeat 2 --delay 60 1; settled "$win" ;;
    key) xdotool key "$value"; settled "$win" ;;
    type) xdotool type --delay 40 "$value"; settled "$win" ;;
    shot) settled "$win"; xwd -silent -id "$win" | convert xwd:- "png24:$value" ;;
    differ) wait_for "! cmp -s '${value%,*}' '${value#*,}'" ;;
    same) wait_for "cmp -s '${value%,*}' '${value#*,}'" ;;
    mark) mark=$(size "$value") ;;
    on-close) answer=$value ;;
    grow) wait_for "[ \$(size '${value%,*}') -ge $((mark + ${value#*,})) ]" ;;
    *) fail "unknown action $action" ;;
  esac
done
settled "$win"
kill -TERM "$pid"
i=0
while kill -0 "$pid" 2>/dev/null; do
  i=$((i + 1))
  if [ -n "$answer" ]; then
    for w in $(xdotool search --all --onlyvisible --pid "$pid" 2>/dev/null); do
      if [ "$w" != "$win" ]; then
        # The question on the screen, painted and holding the keyboard, before it is answered.
        "$CALDER_XSETTLE" "$w" || true
        xwd -silent -root | convert xwd:- png24:close-question.png 2>/dev/null || true
        # shellcheck disable=SC2046
        xdotool key $(echo "$answer" | tr , " ")
        answer=""
        break
      fi
    done
  fi
  [ "$i" -gt 1200 ] && fail "calder-nova did not end"
  sleep 0.05
done
wait "$pid"
