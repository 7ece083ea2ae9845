/*
 * Relays loopback TCP connections from an ephemeral port to a target port, copying bytes both ways
 * on one io_context thread. Each accepted pair is kept alive only by the shared_ptr captured in
 * its pending handlers; TcpRelay holds weak_ptrs so that cut and the destructor can reach pairs
 * that still exist. Before each write, the stall flag is checked, and a stalled chunk is retried
 * every 20 ms, so data is held rather than dropped. TlsRelay performs a TLS handshake on the
 * client side, then pumps the same way with no stall or cut.
 */
#include "tcp_relay.hpp"

#include <array>

namespace cloud_test {

namespace net = boost::asio;
using tcp = net::ip::tcp;

struct TcpRelay::Pair : std::enable_shared_from_this<TcpRelay::Pair> {
	tcp::socket client;
	tcp::socket server;
	std::atomic<bool> *stalled;
	explicit Pair(net::io_context &io, std::atomic<bool> *s) : client(io), server(io), stalled(s) {}

	// Closing both sockets makes the pending reads in both directions fail, which ends both pumps.
	void close() {
		boost::system::error_code ec;
		client.close(ec);
		server.close(ec);
	}

	// One direction: read a chunk, wait while stalled, write it on.
	void pump(tcp::socket &from, tcp::socket &to) {
		auto buffer = std::make_shared<std::array<char, 16384>>();
		// The buffer is shared with the handler so it outlives the read. An error in either
		// direction closes the whole pair.
		from.async_read_some(net::buffer(*buffer), [self = shared_from_this(), &from, &to, buffer](boost::system::error_code ec, std::size_t n) {
			if (ec) {
				self->close();
				return;
			}
			self->forward(from, to, buffer, n);
		});
	}

	void forward(tcp::socket &from, tcp::socket &to, std::shared_ptr<std::array<char, 16384>> buffer, std::size_t n) {
		// While stalled, the chunk stays in its buffer and a 20 ms timer re-checks the flag.
		if (stalled->load()) {
			auto timer = std::make_shared<net::steady_timer>(client.get_executor(), std::chrono::milliseconds(20));
			timer->async_wait([self = shared_from_this(), &from, &to, buffer, n, timer](boost::system::error_code) {
				// Retrying stops once cut or the destructor has closed the pair.
				if (!self->client.is_open()) return;
				self->forward(from, to, buffer, n);
			});
			return;
		}
		net::async_write(to, net::buffer(*buffer, n), [self = shared_from_this(), &from, &to, buffer](boost::system::error_code ec, std::size_t) {
			if (ec) {
				self->close();
				return;
			}
			// The next read starts only after the write completes, so each direction has one chunk
			// in flight and keeps its order.
			self->pump(from, to);
		});
	}
};

TcpRelay::TcpRelay(int target_port) : acceptor_(io_), target_port_(target_port) {
	tcp::endpoint here(net::ip::make_address("127.0.0.1"), 0);
	acceptor_.open(here.protocol());
	acceptor_.set_option(tcp::acceptor::reuse_address(true));
	acceptor_.bind(here);
	acceptor_.listen();
	// Port 0 lets the system choose a free port, which is read back here for port().
	port_ = acceptor_.local_endpoint().port();
	// The accept is armed before io_.run starts, so run has work and does not return at once.
	accept();
	thread_ = std::thread([this] { io_.run(); });
}

void TcpRelay::accept() {
	auto pair = std::make_shared<Pair>(io_, &stalled_);
	acceptor_.async_accept(pair->client, [this, pair](boost::system::error_code ec) {
		if (ec) return;
		++accepted_;
		// Refused connections still count in accepted_.
		if (refusing_) {
			pair->close();
		} else {
			boost::system::error_code connect_ec;
			pair->server.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(target_port_)), connect_ec);
			if (connect_ec) {
				pair->close();
			} else {
				{
					std::lock_guard lock(mutex_);
					pairs_.push_back(pair);
				}
				pair->pump(pair->client, pair->server);
				pair->pump(pair->server, pair->client);
			}
		}
		// Accepting is re-armed after every connection. The loop ends only when the acceptor
		// reports an error, such as being closed.
		accept();
	});
}

void TcpRelay::cut() {
	// The close runs on the io thread that drives the sockets. Clearing the list stops a later cut
	// from revisiting these pairs.
	net::post(io_, [this] {
		std::lock_guard lock(mutex_);
		for (auto &weak : pairs_)
			if (auto pair = weak.lock()) pair->close();
		pairs_.clear();
	});
}

TcpRelay::~TcpRelay() {
	// Closing the acceptor and stopping the context lets io_.run return so the join below can
	// finish.
	net::post(io_, [this] {
		boost::system::error_code ec;
		acceptor_.close(ec);
		std::lock_guard lock(mutex_);
		for (auto &weak : pairs_)
			if (auto pair = weak.lock()) pair->close();
		io_.stop();
	});
	if (thread_.joinable()) thread_.join();
}

struct TlsRelay::Pair : std::enable_shared_from_this<TlsRelay::Pair> {
	net::ssl::stream<tcp::socket> client;
	tcp::socket server;
	Pair(net::io_context &io, net::ssl::context &tls) : client(io, tls), server(io) {}

	void close() {
		boost::system::error_code ec;
		client.lowest_layer().close(ec);
		server.close(ec);
	}
	template <typename From, typename To>
	void pump(From &from, To &to) {
		auto buffer = std::make_shared<std::array<char, 16384>>();
		from.async_read_some(net::buffer(*buffer), [self = shared_from_this(), &from, &to, buffer](boost::system::error_code ec, std::size_t n) {
			if (ec) {
				self->close();
				return;
			}
			net::async_write(to, net::buffer(*buffer, n), [self, &from, &to, buffer](boost::system::error_code ec2, std::size_t) {
				if (ec2) {
					self->close();
					return;
				}
				self->pump(from, to);
			});
		});
	}
};

TlsRelay::TlsRelay(int target_port, const std::string &cert_file, const std::string &key_file)
    : acceptor_(io_), target_port_(target_port) {
	tls_.use_certificate_chain_file(cert_file);
	tls_.use_private_key_file(key_file, net::ssl::context::pem);
	tcp::endpoint here(net::ip::make_address("127.0.0.1"), 0);
	acceptor_.open(here.protocol());
	acceptor_.set_option(tcp::acceptor::reuse_address(true));
	acceptor_.bind(here);
	acceptor_.listen();
	port_ = acceptor_.local_endpoint().port();
	accept();
	thread_ = std::thread([this] { io_.run(); });
}

void TlsRelay::accept() {
	auto pair = std::make_shared<Pair>(io_, tls_);
	acceptor_.async_accept(pair->client.lowest_layer(), [this, pair](boost::system::error_code ec) {
		if (ec) return;
		// The upstream connection is opened only after a successful handshake, so handshakes_
		// counts only completed ones.
		pair->client.async_handshake(net::ssl::stream_base::server, [this, pair](boost::system::error_code hs) {
			if (hs) {
				pair->close();
				return;
			}
			++handshakes_;
			boost::system::error_code connect_ec;
			pair->server.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(target_port_)), connect_ec);
			if (connect_ec) {
				pair->close();
				return;
			}
			pair->pump(pair->client, pair->server);
			pair->pump(pair->server, pair->client);
		});
		// The next accept is armed at once, without waiting for this handshake.
		accept();
	});
}

TlsRelay::~TlsRelay() {
	net::post(io_, [this] {
		boost::system::error_code ec;
		acceptor_.close(ec);
		io_.stop();
	});
	if (thread_.joinable()) thread_.join();
}

}  // namespace cloud_test
