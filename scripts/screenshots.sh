#!/usr/bin/env bash
# Screenshots of the real desktop window in both themes, for the README: a private X server, a
# seeded data folder per theme, the window captured once the page has reported ready.
#
#   scripts/screenshots.sh [path/to/zephra] [output folder]   (defaults: build/src/cli/zephra, docs/screenshots)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
ZEPHRA=$(realpath "${1:-$here/build/src/cli/zephra}")
OUT=${2:-$here/docs/screenshots}
mkdir -p "$OUT"
work=$(mktemp -d)
app_pid=
xvfb_pid=
cleanup() {
	[ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
	[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
	wait 2>/dev/null
	rm -rf "$work"
}
trap cleanup EXIT

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

for theme in light dark; do
	data=$work/data-$theme
	ZEPHRA_BIN=$ZEPHRA node "$here/scripts/seed_screenshot_data.mjs" "$data" "$theme"
	mkdir -p "$work/run-$theme" "$work/home-$theme" && chmod 700 "$work/run-$theme"
	DISPLAY=$display ZEPHRA_DATA_DIR=$data ZEPHRA_TRACE=1 XDG_RUNTIME_DIR=$work/run-$theme HOME=$work/home-$theme \
		"$ZEPHRA" >"$work/app-$theme.out" 2>"$work/app-$theme.log" &
	app_pid=$!
	ready=
	for _ in $(seq 300); do
		grep -qF 'zephra: event ui-ready' "$work/app-$theme.log" && ready=1 && break
		sleep 0.1
	done
	[ -n "$ready" ] || { echo "the window never reported ready:"; cat "$work/app-$theme.log"; exit 1; }
	sleep 2 # fonts and the first response render settle
	import -display "$display" -window root "$OUT/main-window-$theme.png"
	echo "wrote $OUT/main-window-$theme.png"
	kill "$app_pid" && wait "$app_pid" 2>/dev/null || true
	app_pid=
done
