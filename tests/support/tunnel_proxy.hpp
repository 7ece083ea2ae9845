#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zephra::testkit {

// A small proxy on 127.0.0.1 that really forwards, for tests of the way out through a proxy:
// either an HTTP proxy (CONNECT tunnels and absolute-form plain requests) or a SOCKS5 proxy
// (RFC 1928, with RFC 1929 user name and password when credentials are required). It records
// every connection it accepted: where to, and with which credentials.
class TunnelProxy {
public:
	enum class Kind { Http, Socks5 };

	struct Passage {
		std::string target;      // "host:port" as the client named it
		std::string credentials; // "user:password" the client gave, "" for none
		std::string request;     // HTTP: the request line ("CONNECT …" or "GET http://…")
	};

	// An HTTP proxy that clients reach over TLS (an `https://` proxy URL): its certificate
	// and key as PEM files.
	struct TlsIdentity {
		std::string certPath;
		std::string keyPath;
	};

	// With a user name, a client without the right credentials is refused (407, or SOCKS5
	// authentication failure) and nothing is forwarded for it. With `tls` (HTTP only) every
	// client connection is a TLS session first; one that fails its handshake is a refusal.
	explicit TunnelProxy(Kind kind, std::string user = "", std::string password = "",
	                     std::optional<TlsIdentity> tls = std::nullopt);
	~TunnelProxy();
	TunnelProxy(const TunnelProxy &) = delete;
	TunnelProxy &operator=(const TunnelProxy &) = delete;

	int port() const {
		return port_;
	}
	// A name only this proxy can resolve, as a proxy in front of a private network knows
	// names its clients cannot look up: connections to `name` go to `address`.
	void knowHost(const std::string &name, const std::string &address);
	// Forwarded connections (refused attempts are not passages but are counted).
	std::vector<Passage> passages() const;
	size_t refusals() const {
		return refusals_.load();
	}

private:
	void serve();
	void handle(int fd);
	void handleTls(int fd);
	void handleHttp(int fd);
	void handleSocks(int fd);
	void record(Passage p);
	std::string addressOf(const std::string &host) const;

	Kind kind_;
	std::string user_;
	std::string password_;
	void *tls_context_ = nullptr; // SSL_CTX, only with a TLS identity
	int listen_fd_ = -1;
	int port_ = 0;
	std::atomic<bool> stopping_ {false};
	std::atomic<size_t> refusals_ {0};
	mutable std::mutex mutex_;
	std::vector<Passage> passages_;
	std::map<std::string, std::string> known_hosts_;
	std::vector<std::thread> workers_;
	std::thread thread_;
};

} // namespace zephra::testkit
