#include "support/raw_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace zephra::testkit {

namespace {

// Returns the first Content-Length value, matched case-insensitively at the start of a line after
// the request line, or 0 when absent; std::stoul skips the space after the colon and stops at the
// CR, so "Content-Length: 12\r\n" gives 12.
size_t contentLength(const std::string &head) {
	size_t at = 0;
	while ((at = head.find("\r\n", at)) != std::string::npos) {
		at += 2;
		static const char NAME[] = "content-length:";
		if (head.size() - at >= sizeof NAME - 1 && ::strncasecmp(head.c_str() + at, NAME, sizeof NAME - 1) == 0) {
			return std::stoul(head.substr(at + sizeof NAME - 1));
		}
	}
	return 0;
}

} // namespace

RawHttpServer::RawHttpServer(Responder respond) : respond_(std::move(respond)) {
	listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in addr {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	addr.sin_port = 0;
	socklen_t len = sizeof addr;
	if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
	    ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
		throw std::runtime_error("raw test server: cannot listen on 127.0.0.1");
	}
	port_ = ntohs(addr.sin_port);
	thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
	// Set before the shutdown so serve() returns when its accept fails instead of retrying.
	stopping_ = true;
	// Wakes the blocked accept().
	::shutdown(listen_fd_, SHUT_RDWR);
	thread_.join();
	::close(listen_fd_);
}

std::string RawHttpServer::url(const std::string &path) const {
	return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RawExchange> RawHttpServer::exchanges() const {
	std::lock_guard lock(mutex_);
	return exchanges_;
}

std::string RawHttpServer::response(int status, const std::string &reason, const std::vector<std::string> &header_lines,
                                    const std::string &body) {
	std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
	for (const auto &line : header_lines) {
		out += line + "\r\n";
	}
	out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
	return out;
}

void RawHttpServer::serve() {
	while (!stopping_) {
		int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
		if (fd < 0) {
			if (stopping_) {
				return;
			}
			continue;
		}
		connections_++;
		// A client that never finishes its head or body makes recv fail after 5 s, so one silent
		// connection cannot stall the loop indefinitely.
		timeval timeout {5, 0};
		::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
		std::string data;
		char buffer[65536];
		size_t head_end = std::string::npos;
		while (head_end == std::string::npos) {
			ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
			if (n <= 0) {
				break;
			}
			data.append(buffer, static_cast<size_t>(n));
			head_end = data.find("\r\n\r\n");
		}
		if (head_end == std::string::npos) {
			::close(fd);
			continue;
		}
		RawExchange exchange;
		exchange.head = data.substr(0, head_end + 4);
		exchange.body = data.substr(head_end + 4);
		size_t want = contentLength(exchange.head);
		while (exchange.body.size() < want) {
			ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
			if (n <= 0) {
				break;
			}
			exchange.body.append(buffer, static_cast<size_t>(n));
		}
		// The exchange is recorded only after the Responder returns, so exchanges() called inside
		// the Responder does not yet list the current request.
		std::string reply = respond_(exchange);
		{
			std::lock_guard lock(mutex_);
			exchanges_.push_back(std::move(exchange));
		}
		size_t sent = 0;
		while (sent < reply.size()) {
			// MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
			ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
			if (n <= 0) {
				break;
			}
			sent += static_cast<size_t>(n);
		}
		::shutdown(fd, SHUT_WR);
		::close(fd);
	}
}

} // namespace zephra::testkit
