/*
 * Converts between a URL's query string and the editable key/value rows, in both directions.
 * buildQuery and rebuildUrlWithRows go from rows to text and keep the URL's base and fragment as
 * splitUrl gives them. parseQueryRows goes from text to rows, matching parsed keys against the
 * previous rows so that ids and enabled flags survive each re-parse. Decoding falls back to the
 * text as typed rather than failing.
 */
#include "pipeline/query_string.hpp"

#include "base/text.hpp"
#include "base/url_text.hpp"

#include <deque>
#include <unordered_map>

namespace zephra::pipeline {

std::string encodeQueryComponent(std::string_view text) {
	return base::percentEncode(text, base::QUERY_COMPONENT);
}

std::string decodeQueryComponent(std::string_view text) {
	auto bytes = base::percentDecode(text, true);
	// Escapes must be well formed and spell UTF-8; otherwise the text is kept as typed.
	if (!bytes || !base::decodeUtf8(*bytes)) {
		return std::string(text);
	}
	return *bytes;
}

std::string buildQuery(const std::vector<data::KeyValueRow> &rows) {
	std::string out;
	for (const auto &row : rows) {
		if (!row.enabled || row.key.empty()) {
			continue;
		}
		if (!out.empty()) {
			out += '&';
		}
		out += encodeQueryComponent(row.key);
		out += '=';
		out += encodeQueryComponent(row.value);
	}
	return out;
}

std::string rebuildUrlWithRows(std::string_view url, const std::vector<data::KeyValueRow> &rows) {
	auto parts = splitUrl(url);
	std::string out = std::move(parts.base);
	std::string query = buildQuery(rows);
	if (!query.empty()) {
		out += '?';
		out += query;
	}
	out += parts.fragment;
	return out;
}

std::vector<data::KeyValueRow> parseQueryRows(std::string_view url, const std::vector<data::KeyValueRow> &previous) {
	auto parts = splitUrl(url);
	std::vector<data::KeyValueRow> out;
	// Previous rows by exact key, in order; each is taken at most once.
	std::unordered_map<std::string, std::deque<size_t>> by_key;
	for (size_t i = 0; i < previous.size(); ++i) {
		by_key[previous[i].key].push_back(i);
	}
	std::vector<bool> reused(previous.size(), false);
	if (!parts.query.empty()) {
		std::string_view rest = parts.query;
		// Each `&` piece becomes a row, even an empty one: "a&&b" yields a row with an empty key
		// between a and b, and a piece without `=` gets an empty value.
		while (true) {
			size_t amp = rest.find('&');
			std::string_view part = rest.substr(0, amp);
			size_t eq = part.find('=');
			data::KeyValueRow row;
			row.key = decodeQueryComponent(part.substr(0, eq));
			row.value = eq == std::string_view::npos ? std::string() : decodeQueryComponent(part.substr(eq + 1));
			auto it = by_key.find(row.key);
			if (it != by_key.end() && !it->second.empty()) {
				size_t index = it->second.front();
				it->second.pop_front();
				reused[index] = true;
				row.id = previous[index].id;
				row.enabled = previous[index].enabled;
			} else {
				row.id = data::newUuid();
				row.enabled = true;
			}
			out.push_back(std::move(row));
			if (amp == std::string_view::npos) {
				break;
			}
			rest = rest.substr(amp + 1);
		}
	}
	// buildQuery never writes disabled rows, so they cannot come back from the URL and are carried
	// over in their old order. Enabled rows missing from the URL are dropped, as are disabled rows
	// with an empty key.
	for (size_t i = 0; i < previous.size(); ++i) {
		if (!reused[i] && !previous[i].enabled && !previous[i].key.empty()) {
			out.push_back(previous[i]);
		}
	}
	return out;
}

} // namespace zephra::pipeline
