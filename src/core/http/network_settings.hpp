#pragma once

// How requests reach the network on this machine: client certificates per host, an extra CA
// file to trust, and the proxy. Device settings (they name local files), kept by the core and
// handed to the engine with each send; passphrases and the proxy password travel only in
// memory (they live in the keychain).

#include "http/proxy_env.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::http {

// One certificate the engine presents to servers whose host matches `host`: a PEM
// certificate with its key (`certPath` + `keyPath`, the key may sit in the certificate file),
// or a PKCS#12 bundle (`pfxPath`).
struct ClientCertificate {
	std::string id;
	std::string host; // "api.example.com", "*.example.com", either with an optional ":port"
	std::string certPath;
	std::string keyPath;
	std::string pfxPath;
	std::string passphrase; // from the keychain; never written to JSON
	bool hasPassphrase = false; // JSON only: whether the keychain holds one
};

inline constexpr std::string_view PROXY_SYSTEM = "system"; // the environment's variables
inline constexpr std::string_view PROXY_MANUAL = "manual";
inline constexpr std::string_view PROXY_NONE = "none";

struct ProxySettings {
	std::string mode = std::string(PROXY_SYSTEM);
	std::string type = "http"; // manual: "http", "https" or "socks5"
	std::string host;
	int port = 0;
	std::string username;
	std::string password;  // from the keychain; never written to JSON
	bool hasPassword = false; // JSON only
	std::string bypass;    // manual: hosts reached directly, in `no_proxy` form
};

struct NetworkSettings {
	std::string caFile; // PEM bundle trusted on top of the system's authorities
	ProxySettings proxy;
	std::vector<ClientCertificate> clientCertificates;
};

// JSON forms without any secret: camel-case names as above; unknown keys are ignored and
// missing ones take their defaults, so files written by later builds still read.
void to_json(nlohmann::json &j, const ClientCertificate &c);
void from_json(const nlohmann::json &j, ClientCertificate &c);
void to_json(nlohmann::json &j, const ProxySettings &p);
void from_json(const nlohmann::json &j, ProxySettings &p);
void to_json(nlohmann::json &j, const NetworkSettings &s);
void from_json(const nlohmann::json &j, NetworkSettings &s);

// The settings with their secrets (`passphrase`, the proxy's `password`), only for handing
// them to a helper process of this program over a pipe: never for storing or showing.
nlohmann::json networkJsonWithSecrets(const NetworkSettings &s);
NetworkSettings networkFromJsonWithSecrets(const nlohmann::json &j);

// Why the settings cannot be saved (a certificate without a host or files, a manual proxy
// without host or port, an unknown mode or type), or nullopt.
std::optional<std::string> checkNetworkSettings(const NetworkSettings &s);

// Whether a certificate's host pattern covers host:port. Names compare without regard to
// case; "*.example.com" covers subdomains only; a pattern without a port covers every port.
bool certificateHostMatches(std::string_view pattern, std::string_view host, int port);

// The first certificate whose pattern covers host:port, or nullptr.
const ClientCertificate *certificateFor(const NetworkSettings &s, std::string_view host, int port);

// The proxy one hop goes through: `url` empty for a direct connection.
struct ProxyChoice {
	std::string url;
	std::string username;
	std::string password;
};

// "http://host:port", "https://host:port" or "socks5h://host:port" (SOCKS5 with the name
// resolved by the proxy, which is what a proxy in front of a private network expects).
std::string manualProxyUrl(const ProxySettings &p);

// The proxy for a request to scheme://host:port under the settings: the environment's
// (`HTTP_PROXY`, `HTTPS_PROXY`, `NO_PROXY`, lower case too) in "system" mode, the manual one
// unless `bypass` lists the host, nothing in "none" mode.
ProxyChoice chooseProxy(const ProxySettings &p, std::string_view scheme, std::string_view host, int port, const EnvLookup &env);

} // namespace zephra::http
