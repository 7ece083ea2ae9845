#!/usr/bin/env bash
# Installs every Debian and npm package Zephra needs to build, run and test. Safe to run again:
# apt is asked only when something is missing, npm only when a lockfile changed.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
	# build (clang-format: CI checks the formatting of changed C++ lines)
	build-essential cmake ninja-build pkg-config clang-format
	# core libraries
	libcurl4-openssl-dev libssl-dev libsqlite3-dev nlohmann-json3-dev libyaml-cpp-dev libsecret-1-dev
	libsodium-dev libcpp-httplib-dev libmozjs-102-dev libsimdjson-dev libarchive-dev libpsl-dev
	# desktop window
	libwebkit2gtk-4.1-dev
	# tests and benchmarks
	libgtest-dev libgmock-dev libbenchmark-dev curl openssl nghttp2-server bc time minisign
	xvfb xauth imagemagick dbus dbus-x11 gnome-keyring libsecret-tools chromium fonts-dejavu-core
	shared-mime-info media-types sqlite3
	# toolchains the generated code snippets are run with
	wget httpie python3-requests golang-go php-cli php-curl php-guzzlehttp-guzzle ruby r-cran-httr r-cran-rcurl
	# the team backend's database (its SQL is tested on a private PostgreSQL 15 cluster)
	postgresql
	# the desktop entry that registers the orvane-api: link scheme
	desktop-file-utils xdg-utils
	# zephra-cloud, the team server: libpq and Boost.Beast
	libpq-dev libboost1.81-dev
)

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
	dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
	echo "setup: installing ${missing[*]}"
	SUDO=""
	[ "$(id -u)" -eq 0 ] || SUDO="sudo"
	$SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
	$SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

# The UI's tools (Vite 8) need Node.js 20.19 or later.
if ! command -v node >/dev/null || ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
	echo "setup: Node.js 20.19 or later is required (found: $(node --version 2>/dev/null || echo none))" >&2
	exit 1
fi

for dir in ui e2e tests/interchange/openapi_snippets/node_runtime src/core/pipeline/script_libs; do
	[ -f "$dir/package-lock.json" ] || continue
	stamp="$dir/node_modules/.zephra-lock"
	if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
		echo "setup: npm ci in $dir"
		(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
		cp "$dir/package-lock.json" "$stamp"
	fi
done
