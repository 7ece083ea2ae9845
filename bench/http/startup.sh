#!/usr/bin/env bash
# Start-up cost of one `zephra` process against curl, step by step: how many shared objects each
# loads, the dynamic loader's own time, and `perf stat` over many runs of
#   zephra --version / curl --version           (start and exit, nothing sent)
#   zephra send --payload small / curl URL      (one small request to a loopback server)
# usage: startup.sh path/to/zephra [BUILD_DIR] [runs]   (BUILD_DIR holds bench/http/http_bench_server)
set -euo pipefail
zephra=$(realpath "${1:?usage: startup.sh path/to/zephra [BUILD_DIR] [runs]}")
build=${2:-$(cd "$(dirname "$zephra")/../.." && pwd)}
runs=${3:-300}
server_bin=$build/bench/http/http_bench_server
command -v perf >/dev/null || { echo "missing: perf" >&2; exit 1; }

work=$(mktemp -d)
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=127.0.0.1
mkfifo "$work/server-in"
"$server_bin" <"$work/server-in" >"$work/port" &
server_pid=$!
exec 3>"$work/server-in"
cleanup() {
	exec 3>&- || true
	wait "$server_pid" 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
url=http://127.0.0.1:$(head -n1 "$work/port")/small
printf '{"method":"GET","url":"%s","headers":[],"bodyMode":"none","followRedirects":true,"timeoutMs":10000,"verifyTls":true}' "$url" >"$work/small.json"

objects() { LD_TRACE_LOADED_OBJECTS=1 "$1" | grep -c '=>\|ld-linux'; }
loader_ms() { # command… -> the dynamic loader's start-up time in cycles, median of 21
	for _ in $(seq 21); do LD_DEBUG=statistics "$@" 2>&1 >/dev/null | awk '/total startup time/ {print $(NF-1)}'; done | sort -g | awk '{v[NR]=$1} END {print v[11]}'
}
stat() { # label, command… -> mean CPU time and elapsed time over $runs runs
	local label=$1; shift
	perf stat -r "$runs" "$@" 2>"$work/stat" >/dev/null
	printf '%-28s cpu %6.2f ms   elapsed %6.2f ms\n' "$label" \
		"$(awk '/task-clock/ {print $1}' "$work/stat")" "$(awk '/seconds time elapsed/ {print $1 * 1000}' "$work/stat")"
}

echo "shared objects: zephra $(objects "$zephra"), curl $(objects "$(command -v curl)")"
echo "dynamic loader (cycles, median of 21): zephra --version $(loader_ms "$zephra" --version), curl --version $(loader_ms curl --version)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $runs runs of each, two rounds"
for _ in 1 2; do
	stat "zephra --version" "$zephra" --version
	stat "curl --version" curl --version
	stat "zephra send (small)" "$zephra" send --payload "$work/small.json"
	stat "curl (small)" curl -s -o /dev/null "$url"
done
