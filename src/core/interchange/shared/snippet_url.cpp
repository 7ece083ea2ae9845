/*
 * Parses and serialises URLs under a reduced form of the web platform's rules. parseWebUrl trims
 * the input and reads the scheme, then peels off the fragment and the query. For a special URL it
 * splits the authority into host and port and normalises the path through normalisePath and
 * encodeSet; an opaque URL keeps the rest as its path. resolveUrl builds an absolute text from the
 * base and the reference and parses that again. splitSnippetUrl hides {{…}} references behind
 * markers while parseWebUrl runs.
 */
#include "interchange/shared/snippet_url.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace zephra::interchange {

namespace {

bool isSchemeStart(char c) {
	return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool isSchemeChar(char c) {
	return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

std::string lower(std::string_view text) {
	std::string out(text);
	for (char &c : out) {
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}
	return out;
}

// A port equal to the scheme's default is cleared from the parsed URL; an empty result means the
// scheme has no default.
std::string_view defaultPort(std::string_view scheme) {
	if (scheme == "http" || scheme == "ws") {
		return "80";
	}
	if (scheme == "https" || scheme == "wss") {
		return "443";
	}
	if (scheme == "ftp") {
		return "21";
	}
	return "";
}

bool isSpecialScheme(std::string_view scheme) {
	return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
	       scheme == "file";
}

// Percent-encodes the bytes the platform escapes in a given URL part; `extra` lists the
// printable ASCII characters of that part's set.
std::string encodeSet(std::string_view text, std::string_view extra) {
	static const char *HEX = "0123456789ABCDEF";
	std::string out;
	out.reserve(text.size());
	for (char ch : text) {
		auto c = static_cast<unsigned char>(ch);
		// Controls, DEL and every byte from 0x80 up are escaped whatever the set: a space in a
		// path becomes %20, and é, as UTF-8 C3 A9, becomes %C3%A9.
		if (c < 0x20 || c > 0x7E || extra.find(ch) != std::string_view::npos) {
			out.push_back('%');
			out.push_back(HEX[c >> 4]);
			out.push_back(HEX[c & 15]);
		} else {
			out.push_back(ch);
		}
	}
	return out;
}

constexpr std::string_view PATH_SET = " \"#<>?`{}";
constexpr std::string_view QUERY_SET = " \"#<>";
// Special schemes escape the apostrophe in the query as well.
constexpr std::string_view SPECIAL_QUERY_SET = " \"#<>'";
constexpr std::string_view FRAGMENT_SET = " \"<>`";

bool isSingleDot(std::string_view s) {
	// Dot segments may be percent-encoded in either letter case, so "%2E" counts as ".".
	return s == "." || lower(s) == "%2e";
}
bool isDoubleDot(std::string_view s) {
	std::string l = lower(s);
	return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::string normalisePath(std::string_view raw) {
	std::vector<std::string> segments;
	std::string path(raw);
	// Backslashes count as separators, as they do for special schemes.
	std::replace(path.begin(), path.end(), '\\', '/');
	// The path always starts with "/" here; split what follows it.
	size_t start = path.empty() ? 0 : 1;
	bool trailing_dir = false;
	while (start <= path.size()) {
		size_t end = path.find('/', start);
		std::string_view seg = std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
		bool last = end == std::string::npos;
		// ".." drops the last kept segment (nothing at the root), and "." drops only itself.
		// Either one as the final segment leaves a trailing slash, so /a/b/.. becomes /a/.
		if (isDoubleDot(seg)) {
			if (!segments.empty()) {
				segments.pop_back();
			}
			trailing_dir = last;
		} else if (isSingleDot(seg)) {
			trailing_dir = last;
		} else {
			segments.emplace_back(seg);
			trailing_dir = false;
		}
		if (last) {
			break;
		}
		start = end + 1;
	}
	std::string out;
	for (const auto &seg : segments) {
		out += "/" + encodeSet(seg, PATH_SET);
	}
	// A path with no kept segments becomes "/".
	if (trailing_dir || out.empty()) {
		out += "/";
	}
	return out;
}

bool hostIsAllowed(std::string_view host) {
	for (char c : host) {
		// Any of these characters in the host rejects the whole URL; bytes from 0x80 up are not
		// checked.
		if (static_cast<unsigned char>(c) < 0x20 || std::string_view(" #%/:<>?@[\\]^|").find(c) != std::string_view::npos) {
			return false;
		}
	}
	return true;
}

} // namespace

std::string WebUrl::origin() const {
	// file URLs and opaque URLs have an opaque origin, written "null".
	if (!special || scheme == "file") {
		return "null";
	}
	return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

std::string WebUrl::href() const {
	std::string out = scheme + ":";
	// Opaque URLs have no "//" part, so mailto:x stays mailto:x.
	if (special) {
		out += "//" + host + (port.empty() ? "" : ":" + port);
	}
	return out + path + query + fragment;
}

std::optional<WebUrl> parseWebUrl(std::string_view input) {
	// Leading and trailing controls and spaces go; tabs and newlines inside are dropped.
	while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
		input.remove_prefix(1);
	}
	while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
		input.remove_suffix(1);
	}
	std::string text;
	for (char c : input) {
		if (c != '\t' && c != '\n' && c != '\r') {
			text.push_back(c);
		}
	}
	if (text.empty() || !isSchemeStart(text[0])) {
		return std::nullopt;
	}
	// The scheme runs from the first letter to the first non-scheme character, which must be ':'.
	// For example, "localhost:8080" reads as scheme "localhost" with path "8080".
	size_t colon = 1;
	while (colon < text.size() && isSchemeChar(text[colon])) {
		++colon;
	}
	if (colon >= text.size() || text[colon] != ':') {
		return std::nullopt;
	}
	WebUrl url;
	url.scheme = lower(std::string_view(text).substr(0, colon));
	url.special = isSpecialScheme(url.scheme);
	std::string_view rest = std::string_view(text).substr(colon + 1);

	// The fragment is cut first, so a '?' inside it stays in the fragment. The query is cut next,
	// so the authority and path see neither.
	auto hash = rest.find('#');
	if (hash != std::string_view::npos) {
		url.fragment = "#" + encodeSet(rest.substr(hash + 1), FRAGMENT_SET);
		rest = rest.substr(0, hash);
	}
	auto question = rest.find('?');
	if (question != std::string_view::npos) {
		url.query = "?" + encodeSet(rest.substr(question + 1), url.special ? SPECIAL_QUERY_SET : QUERY_SET);
		rest = rest.substr(0, question);
	}
	if (!url.special) {
		url.path = encodeSet(rest, "");
		return url;
	}
	while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) {
		rest.remove_prefix(1);
	}
	size_t authority_end = rest.find_first_of("/\\");
	std::string_view authority = rest.substr(0, authority_end);
	std::string_view path = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
	// Userinfo up to the last '@' is dropped; href never writes it back.
	if (auto at = authority.rfind('@'); at != std::string_view::npos) {
		authority = authority.substr(at + 1);
	}
	std::string_view host = authority;
	std::string_view port;
	// A bracketed IPv6 host keeps its brackets and skips hostIsAllowed; only ':' and a port may
	// follow the ']'.
	if (!authority.empty() && authority.front() == '[') {
		auto close = authority.find(']');
		if (close == std::string_view::npos) {
			return std::nullopt;
		}
		host = authority.substr(0, close + 1);
		std::string_view after = authority.substr(close + 1);
		if (!after.empty()) {
			if (after.front() != ':') {
				return std::nullopt;
			}
			port = after.substr(1);
		}
	} else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
		host = authority.substr(0, c);
		port = authority.substr(c + 1);
	}
	for (char c : port) {
		if (!std::isdigit(static_cast<unsigned char>(c))) {
			return std::nullopt;
		}
	}
	if (!port.empty()) {
		// Leading zeros go, and an all-zero port becomes "0". More than five digits, or a value
		// above 65535, fails. On https, "00443" becomes "443", the default, and is cleared.
		size_t first = port.find_first_not_of('0');
		std::string digits = first == std::string_view::npos ? "0" : std::string(port.substr(first));
		if (digits.size() > 5 || std::stol(digits) > 65535) {
			return std::nullopt;
		}
		url.port = digits == defaultPort(url.scheme) ? "" : digits;
	}
	url.host = lower(host);
	// Only file may have an empty host.
	if (url.host.empty() && url.scheme != "file") {
		return std::nullopt;
	}
	if (url.host.front() != '[' && !hostIsAllowed(url.host)) {
		return std::nullopt;
	}
	// A special URL with no path gets "/".
	url.path = normalisePath(path.empty() ? std::string_view("/") : path);
	return url;
}

std::optional<WebUrl> resolveUrl(std::string_view reference, const WebUrl &base) {
	std::string_view ref = reference;
	// Only leading whitespace is trimmed here; parseWebUrl trims the rest when it reparses.
	while (!ref.empty() && static_cast<unsigned char>(ref.front()) <= 0x20) {
		ref.remove_prefix(1);
	}
	// A reference with its own scheme is parsed on its own, and the base is not used.
	if (!ref.empty() && isSchemeStart(ref[0])) {
		size_t i = 1;
		while (i < ref.size() && isSchemeChar(ref[i])) {
			++i;
		}
		if (i < ref.size() && ref[i] == ':') {
			return parseWebUrl(ref);
		}
	}
	// The base's scheme, host and port, which every form below keeps.
	std::string authority = base.scheme + "://" + base.host + (base.port.empty() ? "" : ":" + base.port);
	if (ref.size() >= 2 && (ref[0] == '/' || ref[0] == '\\') && (ref[1] == '/' || ref[1] == '\\')) {
		return parseWebUrl(base.scheme + ":" + std::string(ref));
	}
	if (!ref.empty() && (ref[0] == '/' || ref[0] == '\\')) {
		return parseWebUrl(authority + std::string(ref));
	}
	// An empty reference gives the base without its fragment.
	if (ref.empty()) {
		return parseWebUrl(authority + base.path + base.query);
	}
	if (ref[0] == '?') {
		return parseWebUrl(authority + base.path + std::string(ref));
	}
	if (ref[0] == '#') {
		return parseWebUrl(authority + base.path + base.query + std::string(ref));
	}
	// A relative path replaces whatever follows the base path's last '/': base /v1/users with
	// "items" gives /v1/items, and the reparse resolves any "..".
	std::string directory = base.path.substr(0, base.path.rfind('/') + 1);
	return parseWebUrl(authority + directory + std::string(ref));
}

SnippetUrlParts splitSnippetUrl(std::string_view url) {
	// References become markers that any host or path accepts, and come back afterwards.
	std::vector<std::string> references;
	std::string marked;
	for (size_t i = 0; i < url.size();) {
		// Each {{…}} becomes __pmN__, with N its index, so "{{host}}/x" becomes "__pm0__/x". The
		// markers are plain lower-case ASCII, so lower-casing and percent-encoding leave the
		// reference text untouched. An unclosed "{{" stays as ordinary text.
		if (url.compare(i, 2, "{{") == 0) {
			size_t close = url.find("}}", i + 2);
			if (close != std::string_view::npos) {
				marked += "__pm" + std::to_string(references.size()) + "__";
				references.emplace_back(url.substr(i, close + 2 - i));
				i = close + 2;
				continue;
			}
		}
		marked.push_back(url[i]);
		++i;
	}
	auto restore = [&](std::string text) {
		for (size_t n = references.size(); n-- > 0;) {
			std::string marker = "__pm" + std::to_string(n) + "__";
			// The search resumes after the inserted reference text, so that text is never scanned
			// again for the same marker.
			for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + references[n].size())) {
				text.replace(at, marker.size(), references[n]);
			}
		}
		return text;
	};
	bool has_scheme = false;
	if (!marked.empty() && isSchemeStart(marked[0])) {
		size_t i = 1;
		while (i < marked.size() && isSchemeChar(marked[i])) {
			++i;
		}
		has_scheme = i < marked.size() && marked[i] == ':';
	}
	if (!has_scheme) {
		// Text without a scheme is read as https, so "api.test/x" gives host api.test and path /x.
		marked = "https://" + marked;
	}
	auto parsed = parseWebUrl(marked);
	if (!parsed) {
		return SnippetUrlParts {"https", std::string(url), "", "/"};
	}
	SnippetUrlParts parts;
	// Every scheme other than http, including ws or an opaque one, is reported as https.
	parts.protocol = parsed->scheme == "http" ? "http" : "https";
	parts.host = restore(parsed->host);
	parts.port = restore(parsed->port);
	std::string path = parsed->path + parsed->query;
	// An opaque URL can have an empty path and query; that case is reported as "/".
	parts.path = path.empty() ? "/" : restore(path);
	return parts;
}

} // namespace zephra::interchange
