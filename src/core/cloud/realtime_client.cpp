/*
 * Runs the realtime client on a private Asio loop. Public calls post to the loop thread, where
 * `Impl` drives one socket through resolve, TCP connect, an optional TLS handshake and the
 * WebSocket handshake, then reads continuously, writes from a queue one message at a time and
 * sends heartbeats. Each attempt is a `Connection` captured by its pending operations; completions
 * compare it with `conn` and return once it is no longer current. Channels live in a map keyed by
 * name, each with a serial, a join ref and two timers. They are joined when the socket opens,
 * reset to Pending when it is lost, and joined again after backoff on an error, a time-out or a
 * close.
 */
#include "cloud/realtime_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <deque>
#include <map>

namespace zephra::cloud {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

using PlainSocket = websocket::stream<beast::tcp_stream>;
using SecureSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// One attempt at a socket. Every pending operation holds it, so a stream is never destroyed
// under an operation; a completion whose connection is no longer the current one is ignored.
struct Connection {
	std::shared_ptr<PlainSocket> plain;
	std::shared_ptr<SecureSocket> secure;
	beast::flat_buffer buffer;
	bool open = false;

	// Runs `f` on whichever stream was created and does nothing while neither exists, so callers
	// need no TLS branch of their own.
	template <typename F>
	void with(F &&f) {
		if (secure) {
			f(*secure);
		} else if (plain) {
			f(*plain);
		}
	}
	// Requires one of the two streams; `shut` checks for that first, and the other callers run
	// only after `connectTcp` has built one.
	beast::tcp_stream &tcp() {
		return secure ? beast::get_lowest_layer(*secure) : beast::get_lowest_layer(*plain);
	}
	// A no-op before any stream exists. The shutdown error is ignored because the peer may already
	// have dropped the socket.
	void shut() {
		if (!plain && !secure) {
			return;
		}
		beast::error_code ec;
		tcp().socket().shutdown(tcp::socket::shutdown_both, ec);
		tcp().close();
	}
};

enum class ChannelState { Pending, Joining, Joined, Errored, Closed };

struct Channel {
	std::uint64_t serial = 0; // tells a channel from a later one of the same name
	std::string name;
	std::string topic;
	std::vector<ChannelSubscription> subscriptions;
	RealtimeEventHandler onEvent;
	RealtimeStatusHandler onStatus;
	ChannelState state = ChannelState::Pending;
	// Ref of the latest join message. Replies and server messages are matched against it to
	// discard ones from an earlier join.
	std::string joinRef;
	// Subscription ids taken from the join reply; `matches` routes changes by them, and they are
	// cleared on every new join.
	std::vector<std::int64_t> ids;
	// Indexes the backoff list for this channel alone and is reset to 0 by a successful join.
	std::size_t rejoinTries = 0;
	net::steady_timer joinTimer;
	net::steady_timer rejoinTimer;

	explicit Channel(net::io_context &io) : joinTimer(io), rejoinTimer(io) {}
};

// Idle: no socket and no timer. Waiting: the reconnect timer is armed. Connecting: from
// `startConnect` until `opened`. Open: the handshake succeeded.
enum class SocketState { Idle, Waiting, Connecting, Open };

} // namespace

struct RealtimeClient::Impl {
	RealtimeOptions options;
	std::optional<RealtimeEndpoint> endpoint;
	std::string endpointError;

	net::io_context io;
	// Keeps `io.run()` from returning while nothing is pending; `shutdown` resets it.
	net::executor_work_guard<net::io_context::executor_type> work {io.get_executor()};
	ssl::context tls {ssl::context::tls_client};
	tcp::resolver resolver {io};
	net::steady_timer heartbeatTimer {io};
	net::steady_timer reconnectTimer {io};

	std::shared_ptr<Connection> conn;
	SocketState socketState = SocketState::Idle;
	// Messages are held by `shared_ptr` so the buffer stays alive until its `async_write`
	// completes; `writing` keeps a single write in flight, as Beast allows only one at a time.
	std::deque<std::shared_ptr<const std::string>> outbox;
	bool writing = false;
	std::string pendingHeartbeat; // ref of the heartbeat still unanswered
	std::size_t reconnectTries = 0;
	// One counter shared by heartbeats, joins, leaves and token messages, so every ref on the
	// socket is unique.
	std::uint64_t refCounter = 0;
	std::uint64_t channelSerial = 0;
	std::string token;
	std::map<std::string, std::unique_ptr<Channel>> channels;
	// Atomic because `connected()` reads it from other threads while the loop thread writes it.
	std::atomic<bool> isOpen {false};
	bool stopping = false;

	explicit Impl(RealtimeOptions opts) : options(std::move(opts)) {
		EndpointResult parsed = realtimeEndpoint(options.baseUrl, options.anonKey);
		endpoint = parsed.endpoint;
		endpointError = parsed.error;
		// Replaced because `backoff` indexes `size() - 1`, which an empty list would underflow.
		if (options.backoffMs.empty()) {
			options.backoffMs = {1000};
		}
		// The HTTP engine's verification: the system trust store, the peer's chain and its name.
		beast::error_code ec;
		// A failure here is ignored; the extra file below can still supply a trust anchor.
		tls.set_default_verify_paths(ec);
		if (!options.caFile.empty()) {
			tls.load_verify_file(options.caFile, ec);
			if (ec) {
				log("realtime: could not load the trusted certificate file: " + ec.message());
			}
		}
		tls.set_verify_mode(ssl::verify_peer);
	}

	void log(const std::string &line) const {
		if (options.log) {
			options.log(line);
		}
	}

	std::string nextRef() {
		return std::to_string(++refCounter);
	}

	// Clamps to the last entry. With the default {1000, 2000, 5000, 10000}, tries 0 gives 1000, 3
	// gives 10000 and 7 still gives 10000.
	int backoff(std::size_t tries) const {
		return options.backoffMs[std::min(tries, options.backoffMs.size() - 1)];
	}

	static void status(Channel &ch, const char *status, const std::string &error = {}) {
		if (ch.onStatus) {
			ch.onStatus(status, error);
		}
	}

	// ---- the socket ------------------------------------------------------------------------

	void startConnect() {
		// No socket is opened without channels, and a second attempt is refused while one is in
		// flight or waiting.
		if (stopping || socketState != SocketState::Idle || channels.empty()) {
			return;
		}
		// A bad endpoint is reported but no retry is scheduled; the state stays Idle, so the next
		// `subscribe` tries and reports again.
		if (!endpoint) {
			log("realtime: " + endpointError);
			if (options.onConnection) {
				options.onConnection(false, endpointError);
			}
			return;
		}
		socketState = SocketState::Connecting;
		// The new connection becomes current before resolving, so every completion can check
		// whether it is still the current one.
		auto c = std::make_shared<Connection>();
		conn = c;
		resolver.async_resolve(endpoint->host, endpoint->port,
		                       [this, c](beast::error_code ec, tcp::resolver::results_type results) {
			                       if (c != conn) {
				                       return;
			                       }
			                       if (ec) {
				                       lost(c, "could not resolve the backend's host: " + ec.message());
				                       return;
			                       }
			                       connectTcp(c, results);
		                       });
	}

	void connectTcp(const std::shared_ptr<Connection> &c, const tcp::resolver::results_type &results) {
		if (endpoint->tls) {
			c->secure = std::make_shared<SecureSocket>(io, tls);
			SSL *native = c->secure->next_layer().native_handle();
			beast::error_code ec;
			// `make_address` succeeds only for an IP literal, leaving `ec` clear and skipping SNI.
			net::ip::make_address(endpoint->host, ec);
			// Server name indication for host names (never for address literals).
			if (ec && !SSL_set_tlsext_host_name(native, endpoint->host.c_str())) {
				log("realtime: could not set the TLS server name");
			}
			// The certificate is checked against the host name during the handshake, on top of
			// `verify_peer`.
			c->secure->next_layer().set_verify_callback(ssl::host_name_verification(endpoint->host));
		} else {
			c->plain = std::make_shared<PlainSocket>(io);
		}
		// The TCP stream's timer bounds the connect; it is armed again before the TLS handshake
		// and cleared in `handshake`.
		c->tcp().expires_after(std::chrono::milliseconds(options.connectTimeoutMs));
		c->tcp().async_connect(results, [this, c](beast::error_code ec, const tcp::endpoint &) {
			if (c != conn) {
				return;
			}
			if (ec) {
				lost(c, "could not connect: " + ec.message());
				return;
			}
			if (!c->secure) {
				handshake(c);
				return;
			}
			c->tcp().expires_after(std::chrono::milliseconds(options.connectTimeoutMs));
			c->secure->next_layer().async_handshake(ssl::stream_base::client, [this, c](beast::error_code ec2) {
				if (c != conn) {
					return;
				}
				if (ec2) {
					lost(c, "TLS handshake failed: " + ec2.message());
					return;
				}
				handshake(c);
			});
		});
	}

	void handshake(const std::shared_ptr<Connection> &c) {
		c->with([&](auto &ws) {
			// The WebSocket layer keeps its own time-outs from here on; liveness is the heartbeat's job.
			beast::get_lowest_layer(ws).expires_never();
			websocket::stream_base::timeout timeouts;
			timeouts.handshake_timeout = std::chrono::milliseconds(options.connectTimeoutMs);
			timeouts.idle_timeout = websocket::stream_base::none();
			timeouts.keep_alive_pings = false;
			ws.set_option(timeouts);
			// A message larger than 16 MiB fails the read, and the connection is dropped through
			// `lost`.
			ws.read_message_max(16 * 1024 * 1024);
			ws.async_handshake(endpoint->hostHeader(), endpoint->target, [this, c](beast::error_code ec) {
				if (c != conn) {
					return;
				}
				if (ec) {
					lost(c, "WebSocket handshake failed: " + ec.message());
					return;
				}
				opened(c);
			});
		});
	}

	void opened(const std::shared_ptr<Connection> &c) {
		c->open = true;
		socketState = SocketState::Open;
		isOpen = true;
		// A successful open resets the backoff, so the next loss waits only the first delay again.
		reconnectTries = 0;
		pendingHeartbeat.clear();
		log("realtime: connected");
		if (options.onConnection) {
			options.onConnection(true, {});
		}
		read(c);
		armHeartbeat(c);
		for (auto &[_, ch] : channels) {
			// A channel waiting on a rejoin timer is joined now, so that timer is cancelled first
			// to prevent a second join.
			ch->rejoinTimer.cancel();
			join(*ch);
		}
	}

	void read(const std::shared_ptr<Connection> &c) {
		c->with([&](auto &ws) {
			ws.async_read(c->buffer, [this, c](beast::error_code ec, std::size_t) {
				if (c != conn) {
					return;
				}
				if (ec) {
					lost(c, "connection lost: " + ec.message());
					return;
				}
				std::string text = beast::buffers_to_string(c->buffer.data());
				// The buffer is emptied before `handle` so the next read starts clean; the next
				// read is issued only while this connection is still current.
				c->buffer.consume(c->buffer.size());
				handle(text);
				if (c == conn) {
					read(c);
				}
			});
		});
	}

	void send(std::string text) {
		// Nothing is queued while closed. `lost` clears the outbox, and `opened` re-sends every
		// join.
		if (!conn || !conn->open) {
			return; // joins are sent again on the next connection; nothing else outlives one
		}
		outbox.push_back(std::make_shared<const std::string>(std::move(text)));
		if (!writing) {
			writeNext(conn);
		}
	}

	// Requires a non-empty outbox. The front entry is popped only after its write succeeds, and
	// the captured `text` keeps its buffer alive until then.
	void writeNext(const std::shared_ptr<Connection> &c) {
		writing = true;
		auto text = outbox.front();
		c->with([&](auto &ws) {
			ws.text(true);
			ws.async_write(net::buffer(*text), [this, c, text](beast::error_code ec, std::size_t) {
				if (c != conn) {
					return;
				}
				writing = false;
				if (ec) {
					lost(c, "connection lost: " + ec.message());
					return;
				}
				outbox.pop_front();
				if (!outbox.empty()) {
					writeNext(c);
				}
			});
		});
	}

	void armHeartbeat(const std::shared_ptr<Connection> &c) {
		heartbeatTimer.expires_after(std::chrono::milliseconds(options.heartbeatMs));
		heartbeatTimer.async_wait([this, c](beast::error_code ec) {
			// Cancellation, a replaced connection or a closed one ends this chain, so at most one
			// heartbeat loop runs per connection.
			if (ec || c != conn || !c->open) {
				return;
			}
			// The previous heartbeat was never answered: the peer or the path is gone even if
			// the socket does not know it yet.
			if (!pendingHeartbeat.empty()) {
				lost(c, "heartbeat timeout");
				return;
			}
			// Example: with 25000 ms, a heartbeat sent at 25 s and still unanswered at the 50 s
			// tick ends the connection.
			pendingHeartbeat = nextRef();
			send(heartbeatMessage(pendingHeartbeat));
			armHeartbeat(c);
		});
	}

	// The socket is gone or could not be opened: every joined channel is CLOSED and waits for
	// the next connection, which comes after the backoff.
	void lost(const std::shared_ptr<Connection> &c, const std::string &reason) {
		// Acts once per connection; later completions of the same connection return here because
		// `conn` has been reset.
		if (c != conn) {
			return;
		}
		// CLOSED is reported only to channels that had joined on an open socket, so failed connect
		// attempts produce no channel statuses.
		bool was_open = c->open;
		c->open = false;
		c->shut();
		conn.reset();
		isOpen = false;
		outbox.clear();
		writing = false;
		pendingHeartbeat.clear();
		heartbeatTimer.cancel();
		socketState = SocketState::Idle;
		log("realtime: " + reason);
		if (options.onConnection) {
			options.onConnection(false, reason);
		}
		for (auto &[_, ch] : channels) {
			ch->joinTimer.cancel();
			ch->rejoinTimer.cancel();
			bool joined = ch->state == ChannelState::Joined;
			// Every channel becomes Pending so that `opened` joins it on the next socket.
			ch->state = ChannelState::Pending;
			if (joined && was_open) {
				status(*ch, REALTIME_CLOSED);
			}
		}
		scheduleReconnect();
	}

	void scheduleReconnect() {
		if (stopping || channels.empty() || socketState != SocketState::Idle) {
			return;
		}
		socketState = SocketState::Waiting;
		// The counter grows with each attempt and is reset only in `opened`.
		int delay = backoff(reconnectTries++);
		reconnectTimer.expires_after(std::chrono::milliseconds(delay));
		reconnectTimer.async_wait([this](beast::error_code ec) {
			// A cancelled wait and a state that `doReconnectNow` has already moved on both return
			// here, so no second attempt starts.
			if (ec || socketState != SocketState::Waiting) {
				return;
			}
			socketState = SocketState::Idle;
			startConnect();
		});
	}

	// ---- channels --------------------------------------------------------------------------

	void join(Channel &ch) {
		ch.joinTimer.cancel();
		ch.ids.clear();
		// Without an open socket the channel stays Pending until `opened` joins it.
		if (!conn || !conn->open) {
			ch.state = ChannelState::Pending;
			return;
		}
		ch.state = ChannelState::Joining;
		ch.joinRef = nextRef();
		// An empty token means the anonymous key is sent in its place.
		send(joinMessage(ch.topic, ch.subscriptions, token.empty() ? options.anonKey : token, ch.joinRef));
		ch.joinTimer.expires_after(std::chrono::milliseconds(options.joinTimeoutMs));
		// The timer captures the name, serial and ref rather than the channel, so it does nothing
		// once the channel is removed, replaced or joined again.
		ch.joinTimer.async_wait([this, name = ch.name, serial = ch.serial, ref = ch.joinRef](beast::error_code ec) {
			Channel *current = find(name, serial);
			if (ec || !current || current->state != ChannelState::Joining || current->joinRef != ref) {
				return;
			}
			// A late answer must not open the channel behind our back.
			send(leaveMessage(current->topic, nextRef(), ref));
			current->state = ChannelState::Errored;
			status(*current, REALTIME_TIMED_OUT);
			// The channel is looked up again after the status callback and before the rejoin is
			// scheduled.
			if (Channel *still = find(name, serial)) {
				scheduleRejoin(*still);
			}
		});
	}

	void scheduleRejoin(Channel &ch) {
		int delay = backoff(ch.rejoinTries++);
		ch.rejoinTimer.expires_after(std::chrono::milliseconds(delay));
		ch.rejoinTimer.async_wait([this, name = ch.name, serial = ch.serial](beast::error_code ec) {
			Channel *current = find(name, serial);
			if (ec || !current) {
				return;
			}
			// Only Errored and Closed channels rejoin; a Pending channel, such as one reset by a
			// lost socket, waits for `opened` instead.
			if (current->state == ChannelState::Errored || current->state == ChannelState::Closed) {
				join(*current);
			}
		});
	}

	Channel *find(const std::string &name, std::uint64_t serial) {
		auto it = channels.find(name);
		// The serial tells a replaced channel of the same name apart, so old timers cannot act on
		// its successor.
		return it != channels.end() && it->second->serial == serial ? it->second.get() : nullptr;
	}

	Channel *byTopic(const std::string &topic) {
		for (auto &[_, ch] : channels) {
			if (ch->topic == topic) {
				return ch.get();
			}
		}
		return nullptr;
	}

	// Callbacks cannot change the channel map while this runs (every public call is posted to
	// this thread), so `ch` stays valid through its callbacks.
	void handle(const std::string &text) {
		RealtimeMessage msg = parseMessage(text);
		if (msg.kind == MessageKind::Invalid || msg.kind == MessageKind::Other) {
			return;
		}
		// Heartbeat replies arrive on the `phoenix` topic; one whose ref is not the pending
		// heartbeat is ignored.
		if (msg.kind == MessageKind::Reply && msg.topic == "phoenix") {
			if (!msg.ref.empty() && msg.ref == pendingHeartbeat) {
				pendingHeartbeat.clear();
			}
			return;
		}
		Channel *ch = byTopic(msg.topic);
		if (!ch) {
			return;
		}
		// Messages of an earlier joining of this topic (before a re-join) are stale.
		bool current_join = msg.joinRef.empty() || msg.joinRef == ch->joinRef;
		switch (msg.kind) {
		case MessageKind::Reply:
			// Only the reply to the current join ref moves a Joining channel on; any other reply
			// is dropped.
			if (ch->state == ChannelState::Joining && msg.ref == ch->joinRef) {
				joined(*ch, msg);
			}
			return;
		case MessageKind::PostgresChanges:
			// Changes are delivered only while Joined, so events that arrive during a rejoin are
			// lost.
			if (ch->state == ChannelState::Joined && current_join && matches(*ch, msg.change) && ch->onEvent) {
				ch->onEvent(msg.change);
			}
			return;
		case MessageKind::System:
			if (msg.status == "error" && current_join &&
			    (ch->state == ChannelState::Joined || ch->state == ChannelState::Joining)) {
				// The server ends the channel (a phx_close follows): an error with its text.
				ch->joinTimer.cancel();
				ch->state = ChannelState::Errored;
				status(*ch, REALTIME_CHANNEL_ERROR, msg.text);
				scheduleRejoin(*ch);
			} else if (!msg.text.empty()) {
				log("realtime: " + ch->name + ": " + msg.text);
			}
			return;
		case MessageKind::ChannelError:
			if (current_join && (ch->state == ChannelState::Joined || ch->state == ChannelState::Joining)) {
				ch->joinTimer.cancel();
				ch->state = ChannelState::Errored;
				status(*ch, REALTIME_CHANNEL_ERROR, msg.text);
				scheduleRejoin(*ch);
			}
			return;
		case MessageKind::Close:
			// The server ended the channel (a token that ran out, an operator's kick): closed
			// for now, joined again with the newest token after the backoff.
			if (current_join && (ch->state == ChannelState::Joined || ch->state == ChannelState::Joining)) {
				ch->joinTimer.cancel();
				ch->state = ChannelState::Closed;
				status(*ch, REALTIME_CLOSED);
				scheduleRejoin(*ch);
			}
			return;
		default:
			return;
		}
	}

	void joined(Channel &ch, const RealtimeMessage &reply) {
		ch.joinTimer.cancel();
		JoinOutcome outcome = joinOutcome(reply, ch.subscriptions);
		// `joinOutcome` decides from the reply and the requested subscriptions; on success its ids
		// replace the channel's.
		if (outcome.ok) {
			ch.state = ChannelState::Joined;
			ch.ids = std::move(outcome.ids);
			ch.rejoinTries = 0;
			status(ch, REALTIME_SUBSCRIBED);
			return;
		}
		if (reply.status == "ok") {
			// Joined on the server but unusable here: leave rather than hold a channel open.
			send(leaveMessage(ch.topic, nextRef(), ch.joinRef));
		}
		ch.state = ChannelState::Errored;
		status(ch, REALTIME_CHANNEL_ERROR, outcome.error);
		scheduleRejoin(ch);
	}

	static bool matches(const Channel &ch, const RealtimeChange &change) {
		if (change.ids.empty()) {
			// A server that does not name subscriptions: the table and event decide.
			return std::any_of(ch.subscriptions.begin(), ch.subscriptions.end(), [&](const ChannelSubscription &s) {
				// An empty event or "*" matches every event type of the table.
				return s.table == change.table && (s.event == "*" || s.event.empty() || s.event == change.eventType);
			});
		}
		// Example: with channel ids {3, 7}, a change carrying ids {7} is delivered and one
		// carrying {5} is not.
		return std::any_of(change.ids.begin(), change.ids.end(), [&](std::int64_t id) {
			return std::find(ch.ids.begin(), ch.ids.end(), id) != ch.ids.end();
		});
	}

	void leave(Channel &ch) {
		// A leave is sent only when the server may hold the channel; timers are cancelled in every
		// state.
		if (ch.state == ChannelState::Joined || ch.state == ChannelState::Joining) {
			send(leaveMessage(ch.topic, nextRef(), ch.joinRef));
		}
		ch.joinTimer.cancel();
		ch.rejoinTimer.cancel();
	}

	// ---- public calls, on the connection's thread ---------------------------------------------

	void doSetAuth(const std::string &new_token) {
		// Repeating the current token is a no-op, so nothing is re-sent.
		if (new_token == token) {
			return;
		}
		token = new_token;
		const std::string &sent = token.empty() ? options.anonKey : token;
		for (auto &[_, ch] : channels) {
			if (ch->state == ChannelState::Joined) {
				// Joined channels get the new token in place without a rejoin. Pending and Joining
				// channels are left alone; Pending ones use it when they next join.
				send(accessTokenMessage(ch->topic, sent, nextRef(), ch->joinRef));
			} else if (ch->state == ChannelState::Errored || ch->state == ChannelState::Closed) {
				// A refused join may have been about the old token: try the new one at once.
				ch->rejoinTimer.cancel();
				join(*ch);
			}
		}
	}

	void doSubscribe(const std::string &name, std::vector<ChannelSubscription> subscriptions,
	                 RealtimeEventHandler onEvent, RealtimeStatusHandler onStatus) {
		if (stopping) {
			return;
		}
		// An existing channel of this name is left and erased first; the new serial makes its old
		// timers find nothing.
		if (auto it = channels.find(name); it != channels.end()) {
			leave(*it->second);
			channels.erase(it);
		}
		auto ch = std::make_unique<Channel>(io);
		ch->serial = ++channelSerial;
		ch->name = name;
		ch->topic = channelTopic(name);
		ch->subscriptions = std::move(subscriptions);
		ch->onEvent = std::move(onEvent);
		ch->onStatus = std::move(onStatus);
		// The reference stays valid after the move because the map holds the `unique_ptr`.
		Channel &added = *ch;
		channels[name] = std::move(ch);
		if (socketState == SocketState::Open) {
			join(added);
		} else {
			// `startConnect` returns at once if a connect or a reconnect wait is already under
			// way.
			startConnect();
		}
	}

	void doRemove(const std::string &name) {
		auto it = channels.find(name);
		if (it == channels.end()) {
			return;
		}
		leave(*it->second);
		channels.erase(it);
	}

	void doReconnectNow() {
		// Acts only while waiting; during a connect or on an open socket the call does nothing.
		if (socketState == SocketState::Waiting) {
			reconnectTimer.cancel();
			socketState = SocketState::Idle;
			startConnect();
		}
	}

	void shutdown() {
		// Blocks `startConnect`, `scheduleReconnect` and `doSubscribe`, so nothing new starts
		// during teardown.
		stopping = true;
		for (auto &[_, ch] : channels) {
			ch->joinTimer.cancel();
			ch->rejoinTimer.cancel();
		}
		if (conn) {
			conn->shut();
			conn.reset();
		}
		isOpen = false;
		resolver.cancel();
		heartbeatTimer.cancel();
		reconnectTimer.cancel();
		// Releasing the work guard and stopping the loop make `io.run()` return, so the
		// destructor's join completes; handlers still queued do not run.
		work.reset();
		io.stop();
	}
};

// Posted work holds the bare pointer: the loop never outlives `impl_` (the destructor joins it),
// and a shared owner inside the loop's own queue would keep it alive forever.
RealtimeClient::RealtimeClient(RealtimeOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
	// The thread starts only after `Impl` is fully built, so the loop never sees a partial object.
	thread_ = std::thread([impl = impl_.get()] { impl->io.run(); });
}

RealtimeClient::~RealtimeClient() {
	// Posted rather than called directly, so shutdown runs on the loop thread after every call
	// posted before it.
	net::post(impl_->io, [impl = impl_.get()] { impl->shutdown(); });
	if (thread_.joinable()) {
		thread_.join();
	}
	// Channels (and their callbacks) go before the loop they were registered with.
	impl_->channels.clear();
	impl_->conn.reset();
}

void RealtimeClient::setAuth(const std::string &access_token) {
	net::post(impl_->io, [impl = impl_.get(), access_token] { impl->doSetAuth(access_token); });
}

void RealtimeClient::subscribe(const std::string &channel, std::vector<ChannelSubscription> subscriptions,
                               RealtimeEventHandler onEvent, RealtimeStatusHandler onStatus) {
	net::post(impl_->io, [impl = impl_.get(), channel, subscriptions = std::move(subscriptions), onEvent = std::move(onEvent),
	                      onStatus = std::move(onStatus)]() mutable {
		impl->doSubscribe(channel, std::move(subscriptions), std::move(onEvent), std::move(onStatus));
	});
}

void RealtimeClient::remove(const std::string &channel) {
	net::post(impl_->io, [impl = impl_.get(), channel] { impl->doRemove(channel); });
}

void RealtimeClient::reconnectNow() {
	net::post(impl_->io, [impl = impl_.get()] { impl->doReconnectNow(); });
}

bool RealtimeClient::connected() const {
	// Read without touching the loop, so the value can trail the socket's real state by the
	// handlers still queued.
	return impl_->isOpen;
}

} // namespace zephra::cloud
