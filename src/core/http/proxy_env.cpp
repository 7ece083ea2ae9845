/*
 * Applies the usual proxy environment variables. proxyFromEnvironment picks a proxy URL by scheme
 * and then asks matchesNoProxy whether the host is excluded. matchesNoProxy splits the list on
 * commas and blanks, lower-cases each entry and the host, and tests the entries one by one,
 * stopping at the first hit. Variables are read through an EnvLookup, so a caller can pass
 * processEnvironment or any other lookup.
 */
#include "http/proxy_env.hpp"

#include "base/text.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace zephra::http {

namespace {

std::string stripBrackets(std::string_view host) {
	if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
		host = host.substr(1, host.size() - 2);
	}
	return std::string(host);
}

std::optional<std::string> firstSet(const EnvLookup &env, std::initializer_list<const char *> names) {
	for (const char *name : names) {
		// A variable set to an empty value counts as unset, so the next name in the list is tried.
		if (auto value = env(name); value && !value->empty()) {
			return value;
		}
	}
	return std::nullopt;
}

bool inIpv4Range(std::string_view range, const std::string &host) {
	size_t slash = range.find('/');
	in_addr network {}, address {};
	if (inet_pton(AF_INET, std::string(range.substr(0, slash)).c_str(), &network) != 1 ||
	    inet_pton(AF_INET, host.c_str(), &address) != 1) {
		return false;
	}
	int bits = std::atoi(std::string(range.substr(slash + 1)).c_str());
	if (bits < 0 || bits > 32) {
		return false;
	}
	uint32_t mask = bits == 0 ? 0 : htonl(~uint32_t(0) << (32 - bits));
	return (network.s_addr & mask) == (address.s_addr & mask);
}

bool matchesEntry(std::string entry, const std::string &host, int port) {
	if (entry == "*") {
		return true;
	}
	// An optional port: the last `:digits`, outside IPv6 brackets (a bare IPv6 address has
	// several colons and no port).
	size_t colon = entry.rfind(':');
	size_t bracket = entry.rfind(']');
	bool bare_ipv6 = std::count(entry.begin(), entry.end(), ':') > 1 && entry.front() != '[';
	// Example: "example.com:8080" never matches a request on port 443. "[::1]:80" checks port 80
	// and then compares against "::1".
	if (colon != std::string::npos && !bare_ipv6 && (bracket == std::string::npos || colon > bracket)) {
		std::string digits = entry.substr(colon + 1);
		if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
			if (std::atoi(digits.c_str()) != port) {
				return false;
			}
			entry.resize(colon);
		}
	}
	entry = stripBrackets(entry);
	if (entry.find('/') != std::string::npos) {
		return inIpv4Range(entry, host);
	}
	// "*.example.com" and ".example.com" both become "example.com". That matches the name itself
	// and any subdomain, while "badexample.com" fails because the character before the suffix must
	// be a dot.
	if (entry.rfind("*.", 0) == 0) {
		entry.erase(0, 1);
	}
	if (!entry.empty() && entry.front() == '.') {
		entry.erase(0, 1);
	}
	if (entry.empty()) {
		return false;
	}
	return host == entry || (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.');
}

} // namespace

EnvLookup processEnvironment() {
	return [](const char *name) -> std::optional<std::string> {
		const char *value = std::getenv(name);
		return value ? std::optional<std::string>(value) : std::nullopt;
	};
}

bool matchesNoProxy(std::string_view no_proxy, std::string_view host, int port) {
	std::string h = base::asciiLower(stripBrackets(host));
	std::string entry;
	auto flush = [&]() {
		// Consecutive separators leave empty entries, and those match nothing.
		bool hit = !entry.empty() && matchesEntry(base::asciiLower(entry), h, port);
		entry.clear();
		return hit;
	};
	for (char c : no_proxy) {
		if (c == ',' || c == ' ' || c == '\t') {
			if (flush()) {
				return true;
			}
		} else {
			entry += c;
		}
	}
	// The last entry has no separator after it, so it is tested here.
	return flush();
}

std::string proxyFromEnvironment(std::string_view scheme, std::string_view host, int port, const EnvLookup &env) {
	std::string s = base::asciiLower(scheme);
	// In each pair the lower-case name is tried first, so it wins. Only the https scheme uses the
	// https variables; every other scheme uses the http ones.
	std::optional<std::string> proxy = s == "https" ? firstSet(env, {"https_proxy", "HTTPS_PROXY"})
	                                                : firstSet(env, {"http_proxy", "HTTP_PROXY"});
	if (!proxy) {
		proxy = firstSet(env, {"all_proxy", "ALL_PROXY"});
	}
	if (!proxy) {
		return "";
	}
	// no_proxy is read only once a proxy has been found.
	if (auto no_proxy = firstSet(env, {"no_proxy", "NO_PROXY"}); no_proxy && matchesNoProxy(*no_proxy, host, port)) {
		return "";
	}
	return *proxy;
}

} // namespace zephra::http
