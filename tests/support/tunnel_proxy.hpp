#pragma once

#include <atomic>
#include <mutex>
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

	// With a user name, a client without the right credentials is refused (407, or SOCKS5
	// authentication failure) and nothing is forwarded for it.
	explicit TunnelProxy(Kind kind, std::string user = "", std::string password = "");
	~TunnelProxy();
	TunnelProxy(const TunnelProxy &) = delete;
	TunnelProxy &operator=(const TunnelProxy &) = delete;

	int port() const {
		return port_;
	}
	// Forwarded connections (refused attempts are not passages but are counted).
	std::vector<Passage> passages() const;
	size_t refusals() const {
		return refusals_.load();
	}

private:
	void serve();
	void handle(int fd);
	void handleHttp(int fd);
	void handleSocks(int fd);
	void record(Passage p);

	Kind kind_;
	std::string user_;
	std::string password_;
	int listen_fd_ = -1;
	int port_ = 0;
	std::atomic<bool> stopping_ {false};
	std::atomic<size_t> refusals_ {0};
	mutable std::mutex mutex_;
	std::vector<Passage> passages_;
	std::vector<std::thread> workers_;
	std::thread thread_;
};

} // namespace zephra::testkit
