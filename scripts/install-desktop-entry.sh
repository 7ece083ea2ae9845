#!/usr/bin/env bash
# Registers Zephra for the user as the handler of orvane-api: links (a .desktop entry with
# x-scheme-handler/orvane-api pointing at the given executable).
set -euo pipefail
exe=$(realpath "${1:?usage: install-desktop-entry.sh path/to/zephra}")
apps=${XDG_DATA_HOME:-$HOME/.local/share}/applications
mkdir -p "$apps"
sed "s|^Exec=.*|Exec=\"$exe\" %u|" "$(dirname "$0")/../packaging/zephra.desktop" >"$apps/zephra.desktop"
command -v update-desktop-database >/dev/null && update-desktop-database "$apps" 2>/dev/null || true
command -v xdg-mime >/dev/null && xdg-mime default zephra.desktop x-scheme-handler/orvane-api 2>/dev/null || true
