/*
 * Turns pasted dotenv-like text into variable entries and lays those entries over an environment's
 * rows. parseEnvPaste works line by line: it picks the key/value separator, strips quotes and
 * braces, merges repeated keys without regard to case, and flags secret-looking entries.
 * applyPastedVariables merges the entries into existing rows, keeping their ids and secret flags.
 * The message helpers build UI text, and the JSON functions exchange entries and skipped lines
 * with the UI.
 */
#include "pipeline/env_paste.hpp"

#include "pipeline/text_util.hpp"
#include "pipeline/variables.hpp"

#include <map>
#include <regex>
#include <unordered_map>

namespace zephra::pipeline {

using nlohmann::json;

namespace {

// A leading `export` followed by white space, in any case (`export FOO=1`).
std::string_view stripExport(std::string_view line) {
	// The static regex is compiled once; icase also strips "EXPORT FOO=1", and m.length(0) covers
	// all whitespace after the word.
	static const std::regex prefix("^export\\s+", std::regex::icase | std::regex::ECMAScript);
	std::match_results<std::string_view::const_iterator> m;
	if (std::regex_search(line.begin(), line.end(), m, prefix)) {
		return line.substr(static_cast<size_t>(m.length(0)));
	}
	return line;
}

bool isQuote(char c) {
	return c == '"' || c == '\'';
}

bool startsWithBearer(std::string_view value) {
	// Needs a blank after the word, so "Bearer abc" counts while "bearerToken" does not.
	static const std::regex bearer("^bearer\\s", std::regex::icase | std::regex::ECMAScript);
	return std::regex_search(value.begin(), value.end(), bearer);
}

std::string plural(size_t n) {
	return n == 1 ? "" : "s";
}

} // namespace

PasteParse parseEnvPaste(std::string_view text) {
	PasteParse out;
	std::string normalised;
	normalised.reserve(text.size());
	for (size_t i = 0; i < text.size(); ++i) {
		// A "\r" directly before "\n" is dropped, so CRLF text splits into the same lines as LF
		// text.
		if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
			continue;
		}
		normalised += text[i];
	}
	// Entry index by lower-cased key, so a repeated key updates the first entry in place.
	std::unordered_map<std::string, size_t> index;
	// Counts every line, blank and comment lines too, so skipped-line numbers match the pasted
	// text from 1.
	int number = 0;
	std::string_view rest = normalised;
	while (true) {
		++number;
		size_t nl = rest.find('\n');
		// With no newline left, substr takes the rest, so a last line without "\n" is still read.
		std::string_view line = trimJs(rest.substr(0, nl));
		// Blank lines and "#" or "//" comment lines are passed over without a SkippedLine entry.
		if (!(line.empty() || line.starts_with("#") || line.starts_with("//"))) {
			line = stripExport(line);
			size_t eq = line.find('=');
			size_t colon = line.find(':');
			size_t split = std::string_view::npos;
			if (eq != std::string_view::npos && eq > 0 && (colon == std::string_view::npos || eq < colon)) {
				split = eq;
			} else if (colon != std::string_view::npos && colon > 0) {
				split = colon;
			}
			if (split == std::string_view::npos) {
				out.skipped.push_back({number, "Expected KEY=value or KEY: value"});
			} else {
				std::string_view raw_key = trimJs(line.substr(0, split));
				// One quote is removed from each end independently, so "'KEY" also becomes KEY.
				if (!raw_key.empty() && isQuote(raw_key.front())) {
					raw_key.remove_prefix(1);
				}
				if (!raw_key.empty() && isQuote(raw_key.back())) {
					raw_key.remove_suffix(1);
				}
				std::string key;
				// Braces are dropped anywhere in the key, so "{{TOKEN}}" pastes as TOKEN.
				for (char c : raw_key) {
					if (c != '{' && c != '}') {
						key += c;
					}
				}
				std::string_view value = trimJs(line.substr(split + 1));
				// Value quotes are removed only when the same kind closes it and there are at
				// least two characters: "'abc'" gives abc, but "'abc\"" is kept as written.
				// Nothing inside is unescaped.
				if (value.size() >= 2 && isQuote(value.front()) && value.back() == value.front()) {
					value = value.substr(1, value.size() - 2);
				}
				// Reached by keys left empty after stripping, such as "{{}}=1".
				if (key.empty()) {
					out.skipped.push_back({number, "Missing variable name"});
				} else if (auto it = index.find(asciiLower(key)); it != index.end()) {
					// A later duplicate only replaces the value; the first spelling and position
					// stay, so "Foo=1" then "FOO=2" gives Foo=2.
					out.entries[it->second].value = std::string(value);
				} else {
					index.emplace(asciiLower(key), out.entries.size());
					out.entries.push_back({key, std::string(value), false});
				}
			}
		}
		if (nl == std::string_view::npos) {
			break;
		}
		rest = rest.substr(nl + 1);
	}
	// Flagged after merging, so a bearer check sees the final value.
	for (auto &entry : out.entries) {
		entry.secret = isSecretLookingName(entry.key) || startsWithBearer(entry.value);
	}
	return out;
}

std::string skippedLinesMessage(size_t count) {
	return "Skipped " + std::to_string(count) + " line" + plural(count) + " that weren’t KEY=value.";
}

std::vector<data::VariableRow> applyPastedVariables(const std::vector<data::VariableRow> &existing,
                                                    const std::vector<PastedVariable> &entries, PasteMode mode) {
	// Rows in first-seen order of their lower-cased key; a later row with the same key takes
	// over that position, as an insertion-ordered map does.
	std::vector<data::VariableRow> rows;
	std::unordered_map<std::string, size_t> index;
	auto put = [&](const std::string &key, data::VariableRow row) {
		auto lower = asciiLower(key);
		if (auto it = index.find(lower); it != index.end()) {
			rows[it->second] = std::move(row);
		} else {
			index.emplace(lower, rows.size());
			rows.push_back(std::move(row));
		}
	};
	// Replace starts from no rows, so existing rows and their ids are not kept.
	if (mode == PasteMode::Merge) {
		for (const auto &row : existing) {
			// Existing rows without a key are not carried into a merge.
			if (!row.key.empty()) {
				put(row.key, row);
			}
		}
	}
	for (const auto &entry : entries) {
		data::VariableRow row;
		// Looked up before put, so a match with an existing row or an earlier pasted entry keeps
		// that row's id. Secret is sticky: once a row is secret, a paste cannot clear it.
		auto it = index.find(asciiLower(entry.key));
		if (it != index.end()) {
			const auto &old = rows[it->second];
			row.id = old.id;
			row.secret = entry.secret || old.secret;
		} else {
			row.id = data::newUuid();
			row.secret = entry.secret;
		}
		// The pasted key spelling replaces the old one, and the row is enabled even if it was
		// disabled.
		row.key = entry.key;
		row.value = entry.value;
		row.enabled = true;
		put(entry.key, std::move(row));
	}
	std::vector<data::VariableRow> out;
	out.reserve(rows.size());
	for (auto &row : rows) {
		// Only rows empty in both key and value are dropped; an entry with an empty key but a
		// value is kept.
		if (!(row.key.empty() && row.value.empty())) {
			out.push_back(std::move(row));
		}
	}
	return out;
}

std::string pasteUpdatedMessage(std::string_view environment, size_t count) {
	return "Updated “" + std::string(environment) + "” with " + std::to_string(count) + " variable" + plural(count);
}

std::string pasteAddedMessage(std::string_view environment, size_t count) {
	return "Added " + std::to_string(count) + " variable" + plural(count) + " to “" + std::string(environment) + "”";
}

void to_json(json &j, const PastedVariable &v) {
	j = json {{"key", v.key}, {"value", v.value}, {"secret", v.secret}};
}

void from_json(const json &j, PastedVariable &v) {
	// Missing or wrongly typed fields keep their defaults, and a non-object yields an empty entry.
	v = PastedVariable {};
	if (!j.is_object()) {
		return;
	}
	if (auto it = j.find("key"); it != j.end() && it->is_string()) {
		v.key = it->get<std::string>();
	}
	if (auto it = j.find("value"); it != j.end() && it->is_string()) {
		v.value = it->get<std::string>();
	}
	if (auto it = j.find("secret"); it != j.end() && it->is_boolean()) {
		v.secret = it->get<bool>();
	}
}

void to_json(json &j, const SkippedLine &s) {
	j = json {{"line", s.line}, {"reason", s.reason}};
}

} // namespace zephra::pipeline
