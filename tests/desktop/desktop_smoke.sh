#!/usr/bin/env bash
# The real desktop window under a private X server: the page loads and reports ready through
# the bridge, a screenshot shows something other than one flat colour, and a second launch with
# an invite link hands that one link to the first instance and exits without a window.
set -u
ZEPHRA=${1:?usage: desktop_smoke.sh path/to/zephra [screenshot.png]}
SHOT=${2:-$(mktemp -d)/desktop.png}
work=$(mktemp -d)
trap 'kill $app_pid $xvfb_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; echo "--- zephra stderr"; cat "$work/app.log"; exit 1; }

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

export DISPLAY=$display ZEPHRA_DATA_DIR=$work/data ZEPHRA_TRACE=1 XDG_RUNTIME_DIR=$work/run HOME=$work/home
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
"$ZEPHRA" >"$work/app.out" 2>"$work/app.log" &
app_pid=$!

wait_for() { # pattern, seconds
	for _ in $(seq $(($2 * 10))); do grep -qF -- "$1" "$work/app.log" && return 0; sleep 0.1; done
	return 1
}
wait_for 'zephra: event ui-ready {"window":"main"}' 30 || fail "the page never reported ready"
echo "ok: the page reported ready through the bridge"

sleep 1 # let the first paint settle before the picture
import -display "$display" -window root "$SHOT" || fail "screenshot failed"
colours=$(convert "$SHOT" -format '%k' info:)
[ "$colours" -gt 1 ] || fail "screenshot is one flat colour"
echo "ok: screenshot $SHOT has $colours colours"

start=$(date +%s%N)
timeout 10 "$ZEPHRA" 'orvane-api://invite?token=x' >"$work/second.out" 2>&1
status=$?
[ $status -eq 0 ] || fail "second launch exited with $status: $(cat "$work/second.out")"
wait_for 'zephra: event deep-link-received ["orvane-api://invite?token=x"]' 5 || fail "the first instance did not receive the link"
echo "ok: second launch forwarded the link and exited in $(( ($(date +%s%N) - start) / 1000000 )) ms"

timeout 10 "$ZEPHRA" >/dev/null 2>&1 || fail "second launch without links failed"
[ "$(grep -c 'deep-link-received' "$work/app.log")" -eq 1 ] || fail "a launch without links emitted an event"
echo "ok: second launch without links emitted nothing"
kill -0 $app_pid 2>/dev/null || fail "the first instance is gone"
echo "desktop smoke: all checks passed"
