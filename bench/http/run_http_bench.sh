#!/usr/bin/env bash
# Whole-process comparison of `zephra send` with curl on one loopback server, in the same run:
#   1. a 1 GiB body: throughput and peak resident memory (5 rounds), next to the time of only
#      writing 1 GiB to a file in the spill folder;
#   2. 1000 small requests one after another, each a new process;
#   3. 200 small requests started at once, each a new process.
# usage: run_http_bench.sh [BUILD_DIR]   (ZEPHRA_BIN=/path/to/zephra uses `zephra send` itself)
set -euo pipefail

build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
server_bin=$build/bench/http/http_bench_server
if [[ -n ${ZEPHRA_BIN:-} ]]; then
	send=("$ZEPHRA_BIN" send)
else
	send=("$build/bench/http/zephra_send_bench")
fi
for tool in curl /usr/bin/time "$server_bin" "${send[0]}"; do
	command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
export TMPDIR=$work/tmp # the spill file of the 1 GiB body lands here and is removed after each run
mkdir -p "$TMPDIR"
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=127.0.0.1

mkfifo "$work/server-in"
"$server_bin" <"$work/server-in" >"$work/port" &
server_pid=$!
exec 3>"$work/server-in" # the server runs until this closes
cleanup() {
	exec 3>&- || true
	wait "$server_pid" 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
port=$(head -n1 "$work/port")
base=http://127.0.0.1:$port

payload() { # url -> payload file
	local file=$work/payload-$RANDOM.json
	printf '{"method":"GET","url":"%s","headers":[],"bodyMode":"none","followRedirects":true,"timeoutMs":600000,"verifyTls":true}' "$1" >"$file"
	echo "$file"
}

size=$((1024 * 1024 * 1024))
big=$(payload "$base/bytes?n=$size")
small=$(payload "$base/small")

elapsed() { echo "$2 - $1" | bc -l; }
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
smallest() { sort -g | head -n1; }

# Runs a command under /usr/bin/time; prints "seconds max_rss_kib".
timed() {
	/usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
	cat "$work/time"
}

# The machine is shared, so the two clients take turns in every round: a load spike then
# hits both instead of one.
rounds=5
echo "== 1 GiB body from 127.0.0.1 ($rounds rounds, clients alternating) =="
: >"$work/curl.s"; : >"$work/curlfile.s"; : >"$work/zephra.s"; : >"$work/zephra.rss"; : >"$work/dd.s"
for _ in $(seq $rounds); do
	read -r s _ < <(timed curl -s -o /dev/null "$base/bytes?n=$size"); echo "$s" >>"$work/curl.s"
	read -r s rss < <(timed "${send[@]}" --payload "$big"); echo "$s" >>"$work/zephra.s"; echo "$rss" >>"$work/zephra.rss"
	rm -f "$TMPDIR"/orvane-zephra/response-spill/resp-*.bin
	read -r s _ < <(timed curl -s -o "$TMPDIR/curl-body.bin" "$base/bytes?n=$size"); echo "$s" >>"$work/curlfile.s"
	rm -f "$TMPDIR/curl-body.bin"
	# No network at all: only writing the same number of bytes to a file in the spill folder,
	# in 1 MiB blocks. Any client that keeps the body pays at least this.
	read -r s _ < <(timed dd if=/dev/zero of="$TMPDIR/dd.bin" bs=1M count=1024 status=none); echo "$s" >>"$work/dd.s"
	rm -f "$TMPDIR/dd.bin"
done
report() { # label, file of seconds
	local med best
	med=$(median <"$2"); best=$(smallest <"$2")
	printf '%-34s median %5.2f s (%6.0f MiB/s), best %5.2f s (%6.0f MiB/s)\n' "$1" "$med" "$(echo "1024 / $med" | bc -l)" "$best" "$(echo "1024 / $best" | bc -l)"
}
report "curl -o /dev/null" "$work/curl.s"
report "curl -o FILE (same disk as spill)" "$work/curlfile.s"
report "zephra send (spills to disk)" "$work/zephra.s"
report "dd 1 GiB to the spill folder" "$work/dd.s"
printf 'zephra send peak RSS: %.1f MiB (largest of %d runs; goal < 64 MiB)\n' "$(echo "$(sort -g "$work/zephra.rss" | tail -n1) / 1024" | bc -l)" "$rounds"
printf 'throughput zephra/curl-to-/dev/null: median %.2f, best %.2f (goal >= 0.8); zephra/curl-to-file: median %.2f\n\n' \
	"$(echo "$(median <"$work/curl.s") / $(median <"$work/zephra.s")" | bc -l)" \
	"$(echo "$(smallest <"$work/curl.s") / $(smallest <"$work/zephra.s")" | bc -l)" \
	"$(echo "$(median <"$work/curlfile.s") / $(median <"$work/zephra.s")" | bc -l)"

echo "== 1000 sequential small requests, one process each (clients alternating per request) =="
curl_seq=0
zephra_seq=0
for _ in $(seq 1000); do
	t0=$EPOCHREALTIME; curl -s -o /dev/null "$base/small"; t1=$EPOCHREALTIME
	"${send[@]}" --payload "$small" >/dev/null; t2=$EPOCHREALTIME
	curl_seq=$(echo "$curl_seq + $t1 - $t0" | bc -l)
	zephra_seq=$(echo "$zephra_seq + $t2 - $t1" | bc -l)
done
printf 'curl %.2f s, zephra send %.2f s, ratio %.2f (goal <= 1.2)\n\n' "$curl_seq" "$zephra_seq" "$(echo "$zephra_seq / $curl_seq" | bc -l)"

echo "== 200 concurrent small requests, one process each ($rounds rounds, alternating) =="
: >"$work/curl.par"; : >"$work/zephra.par"
for _ in $(seq $rounds); do
	t0=$EPOCHREALTIME; pids=()
	for _ in $(seq 200); do curl -s -o /dev/null "$base/small" & pids+=($!); done
	wait "${pids[@]}"
	elapsed "$t0" "$EPOCHREALTIME" >>"$work/curl.par"
	t0=$EPOCHREALTIME; pids=()
	for _ in $(seq 200); do "${send[@]}" --payload "$small" >/dev/null & pids+=($!); done
	wait "${pids[@]}"
	elapsed "$t0" "$EPOCHREALTIME" >>"$work/zephra.par"
done
curl_par=$(median <"$work/curl.par")
zephra_par=$(median <"$work/zephra.par")
printf 'median: curl %.2f s, zephra send %.2f s, ratio %.2f (goal <= 1.2)\n' "$curl_par" "$zephra_par" "$(echo "$zephra_par / $curl_par" | bc -l)"

echo
echo "== the same small requests inside one process: the engine against one curl process =="
echo "   (a new connection per request on both sides: curl is told Connection: close)"
seq_urls=(); for i in $(seq 1000); do seq_urls+=("$base/small?i=$i" -o /dev/null); done
par_urls=(); for i in $(seq 200); do par_urls+=("$base/small?i=$i" -o /dev/null); done
: >"$work/curl.seq1"; : >"$work/curl.par1"
for _ in $(seq $rounds); do
	t0=$EPOCHREALTIME; curl -s -H "Connection: close" "${seq_urls[@]}"; elapsed "$t0" "$EPOCHREALTIME" >>"$work/curl.seq1"
	t0=$EPOCHREALTIME; curl -s -Z --parallel-max 200 --parallel-immediate -H "Connection: close" "${par_urls[@]}" 2>/dev/null
	elapsed "$t0" "$EPOCHREALTIME" >>"$work/curl.par1"
done
engine_json=$work/engine.json
"$build/bench/http/http_engine_bench" --benchmark_format=json >"$engine_json" 2>/dev/null
engine_ms() { python3 -c "import json,sys; d=json.load(open('$engine_json')); print([b['real_time'] for b in d['benchmarks'] if b['name'].startswith('$1')][0])"; }
printf '1000 sequential: curl (one process) median %.0f ms, engine %.0f ms\n' "$(echo "$(median <"$work/curl.seq1") * 1000" | bc -l)" "$(engine_ms BM_Sequential1000)"
printf '200 concurrent:  curl -Z median %.0f ms, engine %.0f ms\n' "$(echo "$(median <"$work/curl.par1") * 1000" | bc -l)" "$(engine_ms BM_Concurrent200)"
