#include "pipeline/query_string.hpp"

#include "pipeline/text_util.hpp"

#include <deque>
#include <unordered_map>

namespace zephra::pipeline {

namespace {

bool keptAsIs(unsigned char c) {
	if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
		return true;
	}
	switch (c) {
	case '-': case '_': case '.': case '~': case '!': case '\'': case '(': case ')': case '*':
		return true;
	default:
		return false;
	}
}


} // namespace

UrlParts splitUrl(std::string_view url) {
	UrlParts parts;
	size_t hash = url.find('#');
	std::string_view rest = url;
	if (hash != std::string_view::npos) {
		parts.fragment = std::string(url.substr(hash));
		rest = url.substr(0, hash);
	}
	size_t question = rest.find('?');
	if (question == std::string_view::npos) {
		parts.base = std::string(rest);
	} else {
		parts.base = std::string(rest.substr(0, question));
		parts.query = std::string(rest.substr(question + 1));
	}
	return parts;
}

std::string encodeQueryComponent(std::string_view text) {
	static const char HEX[] = "0123456789ABCDEF";
	std::string out;
	out.reserve(text.size());
	for (char ch : text) {
		auto c = static_cast<unsigned char>(ch);
		if (keptAsIs(c)) {
			out += ch;
		} else if (c == ' ') {
			out += '+';
		} else {
			out += '%';
			out += HEX[c >> 4];
			out += HEX[c & 0x0F];
		}
	}
	return out;
}

std::string decodeQueryComponent(std::string_view text) {
	std::string bytes;
	bytes.reserve(text.size());
	for (size_t i = 0; i < text.size(); ++i) {
		char c = text[i];
		if (c == '+') {
			bytes += ' ';
		} else if (c == '%') {
			int hi = i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
			int lo = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
			if (hi < 0 || lo < 0) {
				return std::string(text);
			}
			bytes += static_cast<char>(hi * 16 + lo);
			i += 2;
		} else {
			bytes += c;
		}
	}
	// Escapes must spell well-formed UTF-8; otherwise the text is kept as typed.
	if (!decodeUtf8(bytes)) {
		return std::string(text);
	}
	return bytes;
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
	for (size_t i = 0; i < previous.size(); ++i) {
		if (!reused[i] && !previous[i].enabled && !previous[i].key.empty()) {
			out.push_back(previous[i]);
		}
	}
	return out;
}

} // namespace zephra::pipeline
