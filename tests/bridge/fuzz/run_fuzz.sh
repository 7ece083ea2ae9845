#!/bin/sh
# Builds the bridge's libFuzzer target with Debian's clang (address and undefined-behaviour
# sanitizers) and runs it for a while on seeds in the shapes the page sends.
#   run_fuzz.sh [OUT_DIR] [SECONDS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${1:-"${TMPDIR:-/tmp}/zephra-bridge-fuzz"}
seconds=${2:-180}
core="$root/src/core"
mkdir -p "$out/corpus"

# The sources the target reaches, compiled straight from the tree (the project build uses GCC);
# the argument specs live beside the commands, so the HTTP module comes along whole.
sources="
$core/base/bounded_json.cpp
$core/base/memory_release.cpp
$core/base/message_text.cpp
$core/bridge/bridge_message.cpp
$core/bridge/command_table.cpp
$core/bridge/event_bus.cpp
$core/bridge/json_schema.cpp
$core/bridge/worker_pool.cpp
"
for f in "$core"/http/*.cpp; do
	case "$f" in */send_command.cpp) ;; *) sources="$sources $f" ;; esac
done
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$core"
clang++ $flags -o "$out/bridge_message_fuzz" "$here/bridge_message_fuzz.cpp" $sources $(pkg-config --libs libcurl libcrypto) -lpthread

printf '%s' '{"id":1,"command":"execute_http","args":{"req":{"method":"GET","url":"http://127.0.0.1:1/","headers":[["A","b"]],"bodyMode":"raw","rawBody":"x","followRedirects":true,"timeoutMs":1000,"verifyTls":true,"credentialHeaders":["X-Key"]},"requestId":"r"}}' > "$out/corpus/execute"
printf '%s' '{"command":"execute_http","args":{"req":{"method":"POST","url":"https://h/","headers":[],"bodyMode":"form-data","formData":[{"key":"k","value":"v","type":"file","filePath":"/tmp/x"}],"urlencoded":[["a","b"]],"followRedirects":false,"timeoutMs":1.5e3,"verifyTls":false},"requestId":"r"}}' > "$out/corpus/form"
printf '%s' '{"command":"preferences_load","args":{}}' > "$out/corpus/plain"
printf '%s' '[[[[[[[[[[{"command":1}]]]]]]]]]]' > "$out/corpus/nested"
# Past the nesting limit, so the refusal is reached from the start.
deep=$(printf '[%.0s' $(seq 300))$(printf ']%.0s' $(seq 300))
printf '{"command":"execute_http","args":{"req":%s,"requestId":"r"}}' "$deep" > "$out/corpus/deep"

cd "$out"
./bridge_message_fuzz -max_total_time="$seconds" -max_len=65536 -timeout=10 corpus
