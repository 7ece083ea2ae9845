#include "support/loopback_http_server.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <dirent.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>

namespace zephra::testkit {

namespace {

// cpp-httplib listens with a backlog of 5, fixed when the library was built: a burst of
// simultaneous connections (the concurrency tests, the benchmarks) would overflow it and be
// reset by the kernel. Calling listen() again on the bound socket raises the backlog; the
// socket is found among this process's descriptors by its port.
void widenListenBacklog(int port) {
	DIR *fds = ::opendir("/proc/self/fd");
	if (!fds) {
		return;
	}
	while (dirent *entry = ::readdir(fds)) {
		int fd = std::atoi(entry->d_name);
		sockaddr_in addr {};
		socklen_t len = sizeof addr;
		int listening = 0;
		socklen_t flag_len = sizeof listening;
		if (fd > 2 && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0 && addr.sin_family == AF_INET &&
		    ntohs(addr.sin_port) == port && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_len) == 0 &&
		    listening) {
			::listen(fd, SOMAXCONN);
		}
	}
	::closedir(fds);
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer(const Routes &routes) : server_(std::make_unique<httplib::Server>()) {
	start(routes);
}

LoopbackHttpServer::LoopbackHttpServer(const Routes &routes, const std::string &cert_file, const std::string &key_file)
    : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())), tls_(true) {
	if (!server_->is_valid()) {
		throw std::runtime_error("TLS test server: cannot load " + cert_file + " / " + key_file);
	}
	start(routes);
}

LoopbackHttpServer::LoopbackHttpServer(const Routes &routes, const std::string &cert_file, const std::string &key_file,
                                       const std::string &client_ca_file)
    : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str(), client_ca_file.c_str())), tls_(true) {
	if (!server_->is_valid()) {
		throw std::runtime_error("TLS test server: cannot load " + cert_file + " / " + key_file + " / " + client_ca_file);
	}
	start(routes);
}

void LoopbackHttpServer::start(const Routes &routes) {
	routes(*server_);
	port_ = server_->bind_to_any_port("127.0.0.1");
	if (port_ <= 0) {
		throw std::runtime_error("test server: cannot bind 127.0.0.1");
	}
	widenListenBacklog(port_);
	thread_ = std::thread([this] { server_->listen_after_bind(); });
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (!server_->is_running() && std::chrono::steady_clock::now() < until) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

LoopbackHttpServer::~LoopbackHttpServer() {
	server_->stop();
	if (thread_.joinable()) {
		thread_.join();
	}
}

std::string LoopbackHttpServer::url(const std::string &path) const {
	return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

} // namespace zephra::testkit
