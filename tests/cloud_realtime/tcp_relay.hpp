#pragma once
// A loopback TCP relay between a client and a server, so a test can take the path away the
// way a network does: cut every connection, refuse new ones, or stall traffic without closing
// anything (a dead path the sockets do not notice).
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cloud_test {

class TcpRelay {
public:
	explicit TcpRelay(int target_port);
	~TcpRelay();
	int port() const { return port_; }
	void cut();                      // close every relayed connection
	void refuse(bool on) { refusing_ = on; }  // close new connections at once
	void stall(bool on) { stalled_ = on; }    // hold traffic both ways (nothing lost, nothing closed)
	int accepted() const { return accepted_; }

	struct Pair;

private:
	void accept();
	boost::asio::io_context io_;
	boost::asio::ip::tcp::acceptor acceptor_;
	int target_port_;
	int port_ = 0;
	std::atomic<bool> refusing_ {false};
	std::atomic<bool> stalled_ {false};
	std::atomic<int> accepted_ {0};
	std::mutex mutex_;
	std::vector<std::weak_ptr<Pair>> pairs_;
	std::thread thread_;
};

// A TLS front for a plain server (what a hosted backend looks like): TLS with the given
// certificate and key on a loopback port, plain TCP on to `target_port`.
class TlsRelay {
public:
	TlsRelay(int target_port, const std::string& cert_file, const std::string& key_file);
	~TlsRelay();
	int port() const { return port_; }
	int handshakes() const { return handshakes_; }  // TLS handshakes that succeeded

	struct Pair;

private:
	void accept();
	boost::asio::io_context io_;
	boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
	boost::asio::ip::tcp::acceptor acceptor_;
	int target_port_;
	int port_ = 0;
	std::atomic<int> handshakes_ {0};
	std::thread thread_;
};

}  // namespace cloud_test
