#!/usr/bin/env bash
# Makes a release package from a Release build:
#   scripts/package.sh BUILD_DIR OUT_DIR [MINISIGN_SECRET_KEY]
# writes OUT_DIR/zephra-{version}-{target}.tar.gz holding bin/zephra, lib/zephra/*.so and the
# .zephra-install marker. With a minisign secret key it also writes the package's .minisig and
# OUT_DIR/latest.json, the update manifest announcing it (minisign asks for the key's password
# unless the key has none). Environment:
#   ZEPHRA_PACKAGE_URL   where the package will be downloaded from (default: the build's
#                        ZEPHRA_BACKEND_URL storage bucket, .../zephra-updates/{package name})
#   ZEPHRA_RELEASE_NOTES the manifest's notes (default: none)
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
	echo "usage: $0 BUILD_DIR OUT_DIR [MINISIGN_SECRET_KEY]" >&2
	exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
secret_key=${3:-}

fail() {
	echo "package: $*" >&2
	exit 1
}

[ -f "$build/CMakeCache.txt" ] || fail "$build is not a CMake build folder"
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$build_type" = "Release" ] || fail "$build is a '$build_type' build; packages are made from Release builds"
[ -f "$build/zephra-release.txt" ] || fail "$build/zephra-release.txt is missing (configure the build again)"
version=$(sed -n 's/^version=//p' "$build/zephra-release.txt")
target=$(sed -n 's/^target=//p' "$build/zephra-release.txt")
for file in zephra libzephra-core.so zephra-desktop.so; do
	[ -f "$build/src/cli/$file" ] || fail "$build/src/cli/$file is missing (build the desktop with ninja first)"
done

name="zephra-$version-$target"
package="$out/$name.tar.gz"
stage=$(mktemp -d "$out/.$name.XXXXXX")
trap 'rm -rf "$stage"' EXIT

install -D -m 0755 "$build/src/cli/zephra" "$stage/bin/zephra"
install -D -m 0644 "$build/src/cli/libzephra-core.so" "$stage/lib/zephra/libzephra-core.so"
install -D -m 0644 "$build/src/cli/zephra-desktop.so" "$stage/lib/zephra/zephra-desktop.so"
printf '{ "version": "%s" }\n' "$version" > "$stage/.zephra-install"

# Fixed owner and order so that the same build gives the same archive.
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -C "$stage" -cf - bin lib .zephra-install |
	gzip -n -9 > "$package.partial"
mv "$package.partial" "$package"
echo "package: $package"

if [ -z "$secret_key" ]; then
	exit 0
fi
[ -f "$secret_key" ] || fail "no secret key at $secret_key"
command -v minisign >/dev/null || fail "minisign is not installed"
rm -f "$package.minisig"
minisign -S -s "$secret_key" -m "$package" -x "$package.minisig" -t "$name.tar.gz"
echo "package: $package.minisig"

url=${ZEPHRA_PACKAGE_URL:-}
if [ -z "$url" ]; then
	backend=$(sed -n 's/^ZEPHRA_BACKEND_URL:[A-Z]*=//p' "$build/CMakeCache.txt")
	[ -n "$backend" ] || fail "set ZEPHRA_PACKAGE_URL, or configure the build with ZEPHRA_BACKEND_URL"
	url="${backend%/}/storage/v1/object/public/zephra-updates/$name.tar.gz"
fi
VERSION="$version" TARGET="$target" URL="$url" NOTES="${ZEPHRA_RELEASE_NOTES:-}" SIG_FILE="$package.minisig" \
	python3 - > "$out/latest.json.partial" <<'PY'
import base64, datetime, json, os
with open(os.environ["SIG_FILE"], "rb") as f:
    signature = base64.b64encode(f.read()).decode("ascii")
manifest = {
    "version": os.environ["VERSION"],
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {os.environ["TARGET"]: {"url": os.environ["URL"], "signature": signature}},
}
if os.environ["NOTES"]:
    manifest["notes"] = os.environ["NOTES"]
print(json.dumps(manifest, indent=2))
PY
mv "$out/latest.json.partial" "$out/latest.json"
echo "package: $out/latest.json"
