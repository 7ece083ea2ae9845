#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zephra::testkit {

// A cpp-httplib server on 127.0.0.1 and a free port, serving the routes the test installs,
// over plain HTTP/1.1 or over TLS with the given certificate. Stops when dropped.
class LoopbackHttpServer {
public:
	using Routes = std::function<void(httplib::Server &)>;

	explicit LoopbackHttpServer(const Routes &routes);
	LoopbackHttpServer(const Routes &routes, const std::string &cert_file, const std::string &key_file);
	// TLS that requires a client certificate issued by the authority in `client_ca_file`: a
	// client without one is refused during the handshake.
	LoopbackHttpServer(const Routes &routes, const std::string &cert_file, const std::string &key_file,
	                   const std::string &client_ca_file);
	~LoopbackHttpServer();
	LoopbackHttpServer(const LoopbackHttpServer &) = delete;
	LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

	int port() const {
		return port_;
	}
	// "http://127.0.0.1:{port}{path}" (https for TLS).
	std::string url(const std::string &path = "/") const;

private:
	void start(const Routes &routes);

	std::unique_ptr<httplib::Server> server_;
	std::thread thread_;
	int port_ = 0;
	bool tls_ = false;
};

} // namespace zephra::testkit
