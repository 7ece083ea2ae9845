/*
 * Converts network settings to and from JSON, checks them before they are saved, and picks the
 * client certificate and proxy for each request. The plain to_json/from_json pairs leave secrets
 * out; the WithSecrets pair builds on them and adds each passphrase and the proxy password back.
 * splitHostPort normalises host patterns for both validation and certificate matching. chooseProxy
 * hands system mode to the environment rules and uses the bypass list only in manual mode.
 */
#include "http/network_settings.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cctype>

namespace zephra::http {

using nlohmann::json;

namespace {

// Gives the value only when the key exists and holds a string; a missing or wrongly typed key
// reads as empty, so it falls back to a default instead of throwing.
std::string text(const json &j, const char *key) {
	auto it = j.find(key);
	return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// True only for a boolean true; a missing key, a string or a number all read as false.
bool flag(const json &j, const char *key) {
	auto it = j.find(key);
	return it != j.end() && it->is_boolean() && it->get<bool>();
}

// Splits "host:port" / "[v6]:port" / "host"; port -1 when none is given.
std::pair<std::string, int> splitHostPort(std::string_view pattern) {
	// Example: " [::1]:8443 " is trimmed, the last colon comes after the bracket, and the result
	// is {"::1", 8443}. "fe80::1" has several colons and no bracket, so the result is {"fe80::1",
	// -1}. For "host:abc" the colon stays in the host and the port is -1. At most five digits
	// keeps stoi in range: "99999" gives 99999, which checkNetworkSettings rejects.
	std::string p = base::asciiLower(base::trimmed(pattern, base::ASCII_SPACE));
	int port = -1;
	size_t colon = p.rfind(':');
	size_t bracket = p.rfind(']');
	bool bare_ipv6 = std::count(p.begin(), p.end(), ':') > 1 && (p.empty() || p.front() != '[');
	if (colon != std::string::npos && !bare_ipv6 && (bracket == std::string::npos || colon > bracket)) {
		std::string digits = p.substr(colon + 1);
		if (!digits.empty() && digits.size() <= 5 &&
		    std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
			port = std::stoi(digits);
			p.resize(colon);
		}
	}
	if (p.size() >= 2 && p.front() == '[' && p.back() == ']') {
		p = p.substr(1, p.size() - 2);
	}
	return {p, port};
}

bool isOneOf(const std::string &value, std::initializer_list<std::string_view> allowed) {
	return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

} // namespace

void to_json(json &j, const ClientCertificate &c) {
	j = json {{"id", c.id}, {"host", c.host}, {"certPath", c.certPath}, {"keyPath", c.keyPath}, {"pfxPath", c.pfxPath}};
}

void from_json(const json &j, ClientCertificate &c) {
	c.id = text(j, "id");
	c.host = text(j, "host");
	c.certPath = text(j, "certPath");
	c.keyPath = text(j, "keyPath");
	c.pfxPath = text(j, "pfxPath");
	c.hasPassphrase = flag(j, "hasPassphrase");
}

void to_json(json &j, const ProxySettings &p) {
	j = json {{"mode", p.mode}, {"type", p.type}, {"host", p.host}, {"port", p.port}, {"username", p.username}, {"bypass", p.bypass}};
}

void from_json(const json &j, ProxySettings &p) {
	// Resets to the defaults first, so any key that is missing keeps the default value. An empty
	// mode or type also keeps the default ("system" or "http").
	p = ProxySettings {};
	if (std::string mode = text(j, "mode"); !mode.empty()) {
		p.mode = mode;
	}
	if (std::string type = text(j, "type"); !type.empty()) {
		p.type = type;
	}
	p.host = text(j, "host");
	// Only a JSON integer sets the port. A string such as "8080" leaves it at 0, which
	// checkNetworkSettings rejects in manual mode.
	if (auto it = j.find("port"); it != j.end() && it->is_number_integer()) {
		p.port = it->get<int>();
	}
	p.username = text(j, "username");
	p.bypass = text(j, "bypass");
	p.hasPassword = flag(j, "hasPassword");
}

void to_json(json &j, const NetworkSettings &s) {
	j = json {{"caFile", s.caFile}, {"proxy", s.proxy}, {"clientCertificates", s.clientCertificates}};
}

void from_json(const json &j, NetworkSettings &s) {
	s = NetworkSettings {};
	s.caFile = text(j, "caFile");
	if (auto it = j.find("proxy"); it != j.end() && it->is_object()) {
		s.proxy = it->get<ProxySettings>();
	}
	if (auto it = j.find("clientCertificates"); it != j.end() && it->is_array()) {
		for (const json &item : *it) {
			if (item.is_object()) {
				s.clientCertificates.push_back(item.get<ClientCertificate>());
			}
		}
	}
}

json networkJsonWithSecrets(const NetworkSettings &s) {
	// to_json writes every certificate in vector order, so index i in the JSON array is the same
	// certificate as s.clientCertificates[i].
	json j = s;
	for (size_t i = 0; i < s.clientCertificates.size(); i++) {
		j["clientCertificates"][i]["passphrase"] = s.clientCertificates[i].passphrase;
	}
	// The password key is always written, even when it is empty.
	j["proxy"]["password"] = s.proxy.password;
	return j;
}

NetworkSettings networkFromJsonWithSecrets(const json &j) {
	NetworkSettings s;
	if (!j.is_object()) {
		return s;
	}
	s = j.get<NetworkSettings>();
	if (auto it = j.find("clientCertificates"); it != j.end() && it->is_array()) {
		size_t next = 0; // from_json above keeps the objects only, in order
		// Example: the array [cert, 5, cert] gives two certificates. Items 0 and 2 supply the
		// passphrases for certificates 0 and 1.
		for (const json &item : *it) {
			if (item.is_object() && next < s.clientCertificates.size()) {
				s.clientCertificates[next++].passphrase = text(item, "passphrase");
			}
		}
	}
	if (auto it = j.find("proxy"); it != j.end() && it->is_object()) {
		s.proxy.password = text(*it, "password");
	}
	return s;
}

std::optional<std::string> checkNetworkSettings(const NetworkSettings &s) {
	for (const auto &c : s.clientCertificates) {
		auto [host, port] = splitHostPort(c.host);
		if (host.empty()) {
			return std::string("A client certificate needs a host");
		}
		// A port of -1 means the pattern gave no port, which is allowed. Only an explicit 0 or a
		// value above 65535 is refused.
		if (port == 0 || port > 65535) {
			return "Invalid port in host \u201c" + c.host + "\u201d";
		}
		if (c.pfxPath.empty() && c.certPath.empty()) {
			return "The certificate for \u201c" + c.host + "\u201d needs a PEM certificate or a PKCS#12 file";
		}
	}
	const ProxySettings &p = s.proxy;
	if (!isOneOf(p.mode, {PROXY_SYSTEM, PROXY_MANUAL, PROXY_NONE})) {
		return "Unknown proxy mode \u201c" + p.mode + "\u201d";
	}
	// Type, host and port are checked only in manual mode. Settings in system or none mode may
	// keep leftover values from an earlier manual setup.
	if (p.mode == PROXY_MANUAL) {
		if (!isOneOf(p.type, {"http", "https", "socks5"})) {
			return "Unknown proxy type \u201c" + p.type + "\u201d";
		}
		std::string host = base::trimmed(p.host, base::ASCII_SPACE);
		// A slash, '@', '?', '#' or blank would turn the host into a path, user info, query or
		// fragment once it is placed in the proxy URL.
		if (host.empty() || host.find_first_of("/@ ?#") != std::string::npos) {
			return std::string("The proxy needs a host name or address");
		}
		if (p.port < 1 || p.port > 65535) {
			return std::string("The proxy port must be between 1 and 65535");
		}
	}
	return std::nullopt;
}

bool certificateHostMatches(std::string_view pattern, std::string_view host, int port) {
	auto [want, want_port] = splitHostPort(pattern);
	auto [have, unused] = splitHostPort(host);
	// A pattern with a port matches only that port number. Any port written inside `host` is
	// ignored, and the `port` argument is what gets compared.
	if (want.empty() || (want_port >= 0 && want_port != port)) {
		return false;
	}
	if (want.rfind("*.", 0) == 0) {
		// "*.example.com" matches "api.example.com" and "a.b.example.com", but not "example.com"
		// itself: it is one byte shorter than ".example.com", so the length check fails.
		std::string suffix = want.substr(1); // ".example.com"
		return have.size() > suffix.size() && have.ends_with(suffix);
	}
	return want == have;
}

const ClientCertificate *certificateFor(const NetworkSettings &s, std::string_view host, int port) {
	// List order decides between overlapping patterns, because the first certificate that matches
	// is returned.
	for (const auto &c : s.clientCertificates) {
		if (certificateHostMatches(c.host, host, port)) {
			return &c;
		}
	}
	return nullptr;
}

std::string manualProxyUrl(const ProxySettings &p) {
	std::string host = base::trimmed(p.host, base::ASCII_SPACE);
	// An IPv6 address goes in brackets in a URL.
	if (host.find(':') != std::string::npos && host.front() != '[') {
		host = "[" + host + "]";
	}
	std::string scheme = p.type == "socks5" ? "socks5h" : p.type == "https" ? "https" : "http";
	return scheme + "://" + host + ":" + std::to_string(p.port);
}

ProxyChoice chooseProxy(const ProxySettings &p, std::string_view scheme, std::string_view host, int port, const EnvLookup &env) {
	if (p.mode == PROXY_NONE) {
		return {};
	}
	if (p.mode == PROXY_MANUAL) {
		// Bypass entries follow the no_proxy rules. A hit returns an empty URL, which means a
		// direct connection.
		if (matchesNoProxy(p.bypass, host, port)) {
			return {};
		}
		return ProxyChoice {manualProxyUrl(p), p.username, p.password};
	}
	// Every mode other than none or manual reads the environment, with no username or password. An
	// empty URL from there also means a direct connection.
	return ProxyChoice {proxyFromEnvironment(scheme, host, port, env), {}, {}};
}

} // namespace zephra::http
