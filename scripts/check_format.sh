#!/usr/bin/env bash
# Checks the formatting of what this branch changed since it left main (never the whole tree,
# which predates the formatters): C++ lines with clang-format (.clang-format), the UI's files
# with Prettier (ui/.prettierrc.json). Usage: scripts/check_format.sh [BASE] (default: the merge
# base with main). Exits 1 and shows the wanted change when something is off.
set -euo pipefail
cd "$(dirname "$0")/.."

base=${1:-$(git merge-base HEAD main 2>/dev/null || true)}
if [ -z "$base" ]; then
	echo "check_format: no merge base with main; nothing to compare against" >&2
	exit 0
fi
status=0

# C++: only the changed lines. The diff follows renames (-M), so a file moved to another folder
# is checked on the lines its move changed, not as a wholly new file (git clang-format cannot
# follow a rename; clang-format-diff formats the hunks of the diff it is given).
cpp_diff=$(git diff -M -U0 --no-color "$base" -- '*.cpp' '*.hpp' '*.h')
if [ -n "$cpp_diff" ]; then
	out=$(clang-format-diff -p1 -style=file <<<"$cpp_diff" 2>&1 || true)
	if [ -n "$out" ]; then
		echo "check_format: C++ lines changed since $base are not formatted (apply with: git diff -M -U0 $base | clang-format-diff -p1 -style=file -i):"
		echo "$out"
		status=1
	fi
fi

# The UI: a changed file may not have more unformatted lines than it had at the base (files
# written before Prettier are not reformatted wholesale; what a change writes is).
ui_files=$(git diff --name-only --diff-filter=AMR "$base" -- 'ui/*.ts' 'ui/*.tsx' 'ui/*.css' || true)
if [ -n "$ui_files" ]; then
	prettier=ui/node_modules/.bin/prettier
	[ -x "$prettier" ] || { echo "check_format: Prettier is missing; run scripts/setup.sh" >&2; exit 1; }
	unformatted() { # file name (for the parser and config), text on stdin -> count of lines Prettier would change
		local text formatted
		text=$(cat)
		formatted=$("$prettier" --stdin-filepath "$1" <<<"$text") || { echo 999999; return; }
		diff <(printf '%s\n' "$text") <(printf '%s\n' "$formatted") | grep -c '^>' || true
	}
	for file in $ui_files; do
		now=$(unformatted "$file" <"$file")
		before=0
		if git cat-file -e "$base:$file" 2>/dev/null; then
			before=$(git show "$base:$file" | unformatted "$file")
		fi
		if [ "$now" -gt "$before" ]; then
			echo "check_format: $file has $now unformatted lines (it had $before): run $prettier --write $file"
			status=1
		fi
	done
fi
exit $status
