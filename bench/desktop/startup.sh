#!/usr/bin/env bash
# Cold start of the desktop window to the page's first render (median of N runs) and the
# memory of all its processes together (proportional set size of the host, WebKit web and
# network processes), under a private Xvfb.
set -u
ZEPHRA=${1:?usage: startup.sh path/to/zephra [runs]}
RUNS=${2:-5}
work=$(mktemp -d)
display=:$((500 + RANDOM % 400))
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display ZEPHRA_TRACE=1 HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

pss_kb() { # sum of Pss over a process and all its descendants
	local total=0 pid
	for pid in $1 $(pgrep -P "$1") $(for c in $(pgrep -P "$1"); do pgrep -P "$c"; done); do
		local kb
		kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
		total=$((total + ${kb:-0}))
	done
	echo $total
}

times=()
for i in $(seq "$RUNS"); do
	export ZEPHRA_DATA_DIR=$work/data-$i
	log=$work/run-$i.log
	start=$(date +%s%N)
	"$ZEPHRA" 2>"$log" &
	pid=$!
	until grep -q 'event ui-ready' "$log" 2>/dev/null; do
		sleep 0.005
		kill -0 $pid 2>/dev/null || { echo "zephra exited early"; cat "$log"; exit 1; }
	done
	ms=$(( ($(date +%s%N) - start) / 1000000 ))
	times+=("$ms")
	if [ "$i" -eq "$RUNS" ]; then
		sleep 2 # let the page settle before reading memory
		echo "memory (PSS of host + web + network processes): $(( $(pss_kb $pid) / 1024 )) MiB"
		ps -o pid,rss,comm --ppid $pid --pid $pid | sed 's/^/  /'
	fi
	kill $pid; wait $pid 2>/dev/null
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "cold start to UI-ready (ms): $(echo $sorted)"
echo "median: $(echo "$sorted" | sed -n "$(( (RUNS + 1) / 2 ))p") ms"
