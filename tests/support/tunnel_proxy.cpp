#include "support/tunnel_proxy.hpp"

#include <arpa/inet.h>
#include <cstdlib>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>

namespace zephra::testkit {

namespace {

// Loops because send may take only part of the buffer; returns false on any error or zero-byte
// write.
bool sendAll(int fd, const std::string &bytes) {
	size_t sent = 0;
	while (sent < bytes.size()) {
		ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
		if (n <= 0) {
			return false;
		}
		sent += static_cast<size_t>(n);
	}
	return true;
}

bool readExactly(int fd, unsigned char *out, size_t size) {
	size_t got = 0;
	while (got < size) {
		ssize_t n = ::recv(fd, out + got, size - got, 0);
		if (n <= 0) {
			return false;
		}
		got += static_cast<size_t>(n);
	}
	return true;
}

// Reads up to the blank line; what came after it stays in `rest`.
bool readHead(int fd, std::string &head, std::string &rest) {
	// Leftover bytes from the previous read are searched first, so a second head already received
	// is found without another recv; a head that grows past 64 KiB without a blank line fails.
	std::string buffer = std::move(rest);
	rest.clear();
	char chunk[4096];
	size_t end;
	while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
		ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
		if (n <= 0 || buffer.size() > 65536) {
			return false;
		}
		buffer.append(chunk, static_cast<size_t>(n));
	}
	head = buffer.substr(0, end + 4);
	rest = buffer.substr(end + 4);
	return true;
}

// Matches a header name case-insensitively only when a colon follows it directly, so
// "Content-Length" does not match "Content-Length-X"; leading spaces of the value are skipped and
// it runs to the CR; an absent header gives "".
std::string headerOf(const std::string &head, const std::string &name) {
	size_t at = 0;
	while ((at = head.find("\r\n", at)) != std::string::npos) {
		at += 2;
		if (head.size() - at > name.size() && ::strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 &&
		    head[at + name.size()] == ':') {
			size_t start = head.find_first_not_of(' ', at + name.size() + 1);
			return head.substr(start, head.find("\r\n", start) - start);
		}
	}
	return "";
}

std::string decodeBasic(const std::string &value) {
	// Any scheme other than Basic gives "", which never equals the compared user:password string
	// since that holds at least a colon.
	if (value.rfind("Basic ", 0) != 0) {
		return "";
	}
	std::string encoded = value.substr(6);
	std::string out(encoded.size(), '\0');
	int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()), reinterpret_cast<const unsigned char *>(encoded.data()),
	                        static_cast<int>(encoded.size()));
	if (n < 0) {
		return "";
	}
	// A block ending in one '=' decodes to n = 3 with one trailing NUL byte, removed by the loop
	// below.
	out.resize(static_cast<size_t>(n));
	while (!out.empty() && out.back() == '\0') {
		out.pop_back(); // EVP_DecodeBlock counts the padding
	}
	return out;
}

// Tries each address getaddrinfo returns until one connects; -1 when the name does not resolve or
// no address accepts.
int connectTo(const std::string &host, int port) {
	addrinfo hints {};
	hints.ai_socktype = SOCK_STREAM;
	addrinfo *found = nullptr;
	if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
		return -1;
	}
	int fd = -1;
	for (addrinfo *a = found; a; a = a->ai_next) {
		fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
		if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
			break;
		}
		if (fd >= 0) {
			::close(fd);
		}
		fd = -1;
	}
	::freeaddrinfo(found);
	return fd;
}

// Copies bytes both ways until either side closes or the proxy stops.
void relay(int a, int b, const std::atomic<bool> &stopping) {
	char buffer[16384];
	while (!stopping) {
		pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
		// The 100 ms timeout lets the loop notice stopping_ even when neither side sends.
		int ready = ::poll(fds, 2, 100);
		if (ready < 0) {
			return;
		}
		for (int i = 0; i < 2; i++) {
			if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
				// A hang-up or error is read too, so recv returns 0 or -1 and ends the relay.
				ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
				if (n <= 0 || !sendAll(fds[1 - i].fd, std::string(buffer, static_cast<size_t>(n)))) {
					return;
				}
			}
		}
	}
}

// "host:port" / "[v6]:port" → host and port.
bool splitTarget(const std::string &target, std::string &host, int &port) {
	// Splits at the last colon so IPv6 literals keep their inner colons: "[::1]:443" gives host
	// "::1" and port 443; a non-numeric or zero port makes atoi yield 0 and the target is
	// rejected.
	size_t colon = target.rfind(':');
	if (colon == std::string::npos) {
		return false;
	}
	host = target.substr(0, colon);
	if (host.size() >= 2 && host.front() == '[') {
		host = host.substr(1, host.size() - 2);
	}
	port = std::atoi(target.c_str() + colon + 1);
	return port > 0;
}

} // namespace

TunnelProxy::TunnelProxy(Kind kind, std::string user, std::string password, std::optional<TlsIdentity> tls)
    : kind_(kind), user_(std::move(user)), password_(std::move(password)) {
	if (tls) {
		SSL_CTX *context = SSL_CTX_new(TLS_server_method());
		if (!context || SSL_CTX_use_certificate_chain_file(context, tls->certPath.c_str()) != 1 ||
		    SSL_CTX_use_PrivateKey_file(context, tls->keyPath.c_str(), SSL_FILETYPE_PEM) != 1) {
			SSL_CTX_free(context);
			throw std::runtime_error("test proxy: cannot load its TLS certificate");
		}
		tls_context_ = context;
	}
	listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in addr {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof addr;
	if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
	    ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
		throw std::runtime_error("test proxy: cannot listen on 127.0.0.1");
	}
	port_ = ntohs(addr.sin_port);
	thread_ = std::thread([this] { serve(); });
}

TunnelProxy::~TunnelProxy() {
	// The shutdown wakes the blocked accept so serve() sees stopping_ and returns.
	stopping_ = true;
	::shutdown(listen_fd_, SHUT_RDWR);
	thread_.join();
	// Workers are joined only after the accept thread, so none is added meanwhile; one waiting in
	// recv returns at the latest when its 10 s receive timeout expires.
	for (auto &worker : workers_) {
		worker.join();
	}
	::close(listen_fd_);
	SSL_CTX_free(static_cast<SSL_CTX *>(tls_context_));
}

std::vector<TunnelProxy::Passage> TunnelProxy::passages() const {
	std::lock_guard lock(mutex_);
	return passages_;
}

void TunnelProxy::knowHost(const std::string &name, const std::string &address) {
	std::lock_guard lock(mutex_);
	known_hosts_[name] = address;
}

std::string TunnelProxy::addressOf(const std::string &host) const {
	std::lock_guard lock(mutex_);
	auto it = known_hosts_.find(host);
	return it == known_hosts_.end() ? host : it->second;
}

void TunnelProxy::record(Passage p) {
	std::lock_guard lock(mutex_);
	passages_.push_back(std::move(p));
}

void TunnelProxy::serve() {
	while (!stopping_) {
		int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
		if (fd < 0) {
			if (stopping_) {
				return;
			}
			continue;
		}
		workers_.emplace_back([this, fd] {
			handle(fd);
			::close(fd);
		});
	}
}

void TunnelProxy::handle(int fd) {
	timeval limit {10, 0};
	::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
	if (tls_context_) {
		handleTls(fd);
	} else if (kind_ == Kind::Http) {
		handleHttp(fd);
	} else {
		handleSocks(fd);
	}
}

// The TLS session is ended here and its plain bytes go through a socket pair to the same
// HTTP proxy code as a plain client's: what it forwards (a CONNECT tunnel's bytes included)
// travels inside the TLS session to the client.
void TunnelProxy::handleTls(int fd) {
	std::unique_ptr<SSL, void (*)(SSL *)> ssl(SSL_new(static_cast<SSL_CTX *>(tls_context_)), SSL_free);
	// A failed handshake counts as a refusal and nothing is forwarded.
	if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) {
		refusals_++;
		return;
	}
	int pair[2];
	if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
		return;
	}
	// The inner thread runs the ordinary HTTP proxy on the other end of the pair, so it sees the
	// decrypted stream exactly as a plain client would send it.
	std::thread inner([this, plain = pair[1]] {
		handleHttp(plain);
		::close(plain);
	});
	char buffer[16384];
	while (!stopping_) {
		pollfd fds[2] = {{fd, POLLIN, 0}, {pair[0], POLLIN, 0}};
		// Bytes OpenSSL already holds are not visible to poll.
		if (SSL_pending(ssl.get()) == 0 && ::poll(fds, 2, 100) < 0) {
			break;
		}
		// Reads when OpenSSL holds decrypted bytes even if poll saw nothing on the socket, and
		// hands them to the inner thread; its replies are encrypted back below.
		if (SSL_pending(ssl.get()) > 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
			int n = SSL_read(ssl.get(), buffer, sizeof buffer);
			if (n <= 0 || !sendAll(pair[0], std::string(buffer, static_cast<size_t>(n)))) {
				break;
			}
		}
		if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
			ssize_t n = ::recv(pair[0], buffer, sizeof buffer, 0);
			if (n <= 0 || SSL_write(ssl.get(), buffer, static_cast<int>(n)) != n) {
				break;
			}
		}
	}
	::shutdown(pair[0], SHUT_RDWR);
	// Shutting down pair[0] first makes the inner thread's reads and writes fail, so the join does
	// not wait on a live connection.
	inner.join();
	::close(pair[0]);
	SSL_shutdown(ssl.get());
}

void TunnelProxy::handleHttp(int fd) {
	std::string rest;
	// A client that is asked for credentials tries again on the same connection.
	for (int attempt = 0; attempt < 3; attempt++) {
		std::string head;
		if (!readHead(fd, head, rest)) {
			return;
		}
		std::string line = head.substr(0, head.find("\r\n"));
		std::string credentials = decodeBasic(headerOf(head, "Proxy-Authorization"));
		// With no user configured every request passes; otherwise the decoded credentials must
		// equal "user:password" exactly.
		if (!user_.empty() && credentials != user_ + ":" + password_) {
			refusals_++;
			// The refused request's body (a POST's) is dropped, so the retry's head is read next.
			size_t body = static_cast<size_t>(std::atol(headerOf(head, "Content-Length").c_str()));
			while (rest.size() < body) {
				char chunk[4096];
				ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
				if (n <= 0) {
					return;
				}
				rest.append(chunk, static_cast<size_t>(n));
			}
			rest.erase(0, body);
			sendAll(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test proxy\"\r\n"
			            "Content-Length: 0\r\n\r\n");
			// After the third refused head the loop ends and the connection closes without
			// anything forwarded.
			continue;
		}
		size_t sp1 = line.find(' ');
		size_t sp2 = line.rfind(' ');
		if (sp1 == std::string::npos || sp2 <= sp1) {
			return;
		}
		std::string method = line.substr(0, sp1);
		std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
		std::string host;
		int port = 0;
		if (method == "CONNECT") {
			if (!splitTarget(target, host, port)) {
				return;
			}
			int upstream = connectTo(addressOf(host), port);
			// Recorded before the upstream connect, so a target that cannot be reached still
			// appears in passages().
			record({target, credentials, line});
			if (upstream < 0) {
				sendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
				return;
			}
			sendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
			// Bytes the client sent right after the CONNECT head belong to the tunnel and go
			// upstream before relaying starts.
			if (!rest.empty()) {
				sendAll(upstream, rest);
			}
			relay(fd, upstream, stopping_);
			::close(upstream);
			return;
		}
		// A plain request in absolute form: sent on to the origin in origin form.
		if (target.rfind("http://", 0) != 0) {
			sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
			return;
		}
		size_t path_at = target.find('/', 7);
		std::string authority = target.substr(7, path_at == std::string::npos ? std::string::npos : path_at - 7);
		std::string path = path_at == std::string::npos ? "/" : target.substr(path_at);
		// A bracketed IPv6 authority such as "[::1]" ends with ']' despite its colons, so it also
		// gets the default port.
		if (authority.find(':') == std::string::npos || authority.back() == ']') {
			authority += ":80";
		}
		if (!splitTarget(authority, host, port)) {
			return;
		}
		record({authority, credentials, line});
		int upstream = connectTo(addressOf(host), port);
		if (upstream < 0) {
			sendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
			return;
		}
		std::string forwarded = method + " " + path + head.substr(sp2, head.find("\r\n") - sp2) + head.substr(head.find("\r\n"));
		sendAll(upstream, forwarded + rest);
		relay(fd, upstream, stopping_);
		::close(upstream);
		return;
	}
}

void TunnelProxy::handleSocks(int fd) {
	unsigned char greeting[2];
	if (!readExactly(fd, greeting, 2) || greeting[0] != 5) {
		return;
	}
	std::string methods(greeting[1], '\0');
	if (!readExactly(fd, reinterpret_cast<unsigned char *>(methods.data()), methods.size())) {
		return;
	}
	// Method 0x00 is no authentication and 0x02 user name and password; the client must offer the
	// one required here, else 0x05 0xFF says no method is acceptable.
	unsigned char wanted = user_.empty() ? 0x00 : 0x02;
	if (methods.find(static_cast<char>(wanted)) == std::string::npos) {
		refusals_++;
		sendAll(fd, std::string("\x05\xFF", 2));
		return;
	}
	sendAll(fd, std::string {'\x05', static_cast<char>(wanted)});
	std::string credentials;
	// The subnegotiation reads version, name length, name, password length and password; the reply
	// 0x01 0x00 means success and 0x01 0x01 failure.
	if (wanted == 0x02) {
		unsigned char version_and_length[2];
		if (!readExactly(fd, version_and_length, 2)) {
			return;
		}
		std::string name(version_and_length[1], '\0');
		unsigned char password_length = 0;
		if (!readExactly(fd, reinterpret_cast<unsigned char *>(name.data()), name.size()) ||
		    !readExactly(fd, &password_length, 1)) {
			return;
		}
		std::string password(password_length, '\0');
		if (!readExactly(fd, reinterpret_cast<unsigned char *>(password.data()), password.size())) {
			return;
		}
		credentials = name + ":" + password;
		if (name != user_ || password != password_) {
			refusals_++;
			sendAll(fd, std::string("\x01\x01", 2));
			return;
		}
		sendAll(fd, std::string("\x01\x00", 2));
	}
	unsigned char request[4];
	// The request starts with version, command, reserved byte and address type; only command 1,
	// CONNECT, is served.
	if (!readExactly(fd, request, 4) || request[0] != 5 || request[1] != 1) {
		return;
	}
	std::string host;
	// Address type 1 is IPv4, 3 a length-prefixed domain name and 4 IPv6; addresses become text so
	// addressOf and the passage treat them like names.
	if (request[3] == 1) {
		unsigned char ip[4];
		char text[INET_ADDRSTRLEN];
		if (!readExactly(fd, ip, 4) || !::inet_ntop(AF_INET, ip, text, sizeof text)) {
			return;
		}
		host = text;
	} else if (request[3] == 3) {
		unsigned char length = 0;
		if (!readExactly(fd, &length, 1)) {
			return;
		}
		host.assign(length, '\0');
		if (!readExactly(fd, reinterpret_cast<unsigned char *>(host.data()), length)) {
			return;
		}
	} else if (request[3] == 4) {
		unsigned char ip[16];
		char text[INET6_ADDRSTRLEN];
		if (!readExactly(fd, ip, 16) || !::inet_ntop(AF_INET6, ip, text, sizeof text)) {
			return;
		}
		host = text;
	} else {
		return;
	}
	unsigned char port_bytes[2];
	if (!readExactly(fd, port_bytes, 2)) {
		return;
	}
	// Big-endian: bytes 0x01 0xBB give 443.
	int port = (port_bytes[0] << 8) | port_bytes[1];
	// SOCKS passages carry an empty request and are recorded before connecting, so unreachable
	// targets are listed too.
	record({host + ":" + std::to_string(port), credentials, ""});
	int upstream = connectTo(addressOf(host), port);
	// Reply fields are version, status (0 success, 5 connection refused), reserved byte, address
	// type IPv4, then a zero bound address and port.
	static const char OK[] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
	static const char FAILED[] = {5, 5, 0, 1, 0, 0, 0, 0, 0, 0};
	if (upstream < 0) {
		sendAll(fd, std::string(FAILED, sizeof FAILED));
		return;
	}
	sendAll(fd, std::string(OK, sizeof OK));
	relay(fd, upstream, stopping_);
	::close(upstream);
}

} // namespace zephra::testkit
