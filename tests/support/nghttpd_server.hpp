#pragma once

#include <string>
#include <sys/types.h>

namespace zephra::testkit {

// Debian's nghttpd (package nghttp2-server), a real HTTP/2 server, started on 127.0.0.1 and a
// free port. It speaks only HTTP/2 (h2 by ALPN over TLS with the given certificate), serves
// the files of `docroot`, and echoes request bodies of POST/PUT. Stopped when dropped.
class NghttpdServer {
public:
	NghttpdServer(const std::string &docroot, const std::string &cert_file, const std::string &key_file);
	~NghttpdServer();
	NghttpdServer(const NghttpdServer &) = delete;
	NghttpdServer &operator=(const NghttpdServer &) = delete;

	static bool available();
	int port() const {
		return port_;
	}
	std::string url(const std::string &path = "/") const;

private:
	pid_t pid_ = -1;
	int port_ = 0;
};

} // namespace zephra::testkit
