#!/bin/sh
# Builds the two libFuzzer targets with Debian's clang (address and undefined-behaviour
# sanitizers) and runs each for a while on seeds from the test fixtures.
#   run_fuzz.sh [BUILD_DIR] [SECONDS_PER_TARGET]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
out=${1:-"${TMPDIR:-/tmp}/zephra-fuzz"}
seconds=${2:-180}
core="$root/src/core"
mkdir -p "$out"

# The sources these targets reach, compiled straight from the tree (the project build uses GCC).
sources="
$core/base/bounded_json.cpp
$core/base/memory_release.cpp
$core/base/message_text.cpp
$core/bridge/json_schema.cpp
$core/interchange/curl/curl_build.cpp
$core/interchange/curl/curl_export.cpp
$core/interchange/curl/curl_parse.cpp
$core/interchange/curl/curl_request_name.cpp
$core/interchange/postman/postman_export.cpp
$core/interchange/postman/postman_import.cpp
$core/interchange/shared/openapi_import_tree.cpp
$core/interchange/shared/snippet_url.cpp
$core/data/locale_compare.cpp
$core/data/record_cloud.cpp
$core/data/record_coercions.cpp
$core/data/record_defaults.cpp
$core/data/record_json.cpp
$core/data/record_rows.cpp
$core/data/roles.cpp
$core/data/time_stamps.cpp
$core/data/uuid.cpp
$core/http/body_encoding.cpp
$core/http/mime_types.cpp
$core/pipeline/query_string.cpp
$core/base/text.cpp
$core/pipeline/variables.cpp
"
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$core"
for target in curl_command_fuzz postman_document_fuzz; do
	clang++ $flags -o "$out/$target" "$here/$target.cpp" $sources -lsimdjson $(pkg-config --libs libcrypto)
done

# Seeds: the real collections, a few commands in the shapes browsers copy.
mkdir -p "$out/corpus-curl" "$out/corpus-postman"
cp "$root"/tests/fixtures/postman/*.json "$out/corpus-postman/"
printf '%s' "curl 'https://h.example.com/a?b=1' -H 'Accept: */*' --data-raw \$'{\"a\":\"it\\'s\"}' --compressed" > "$out/corpus-curl/chrome"
printf '%s' "\$ curl -X POST -u me:pw -F f=@/tmp/x -F 'n=v;type=text/plain' localhost:8080/up \\
  -G --data-urlencode 'q=a b' -- https://x" > "$out/corpus-curl/flags"
printf '%s' 'C:\> curl.exe "https://h/x" ^
 -H "A: \"1\""' > "$out/corpus-curl/windows"

cd "$out"
./curl_command_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 corpus-curl
./postman_document_fuzz -max_total_time="$seconds" -max_len=65536 -timeout=10 corpus-postman
