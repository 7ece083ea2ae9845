#pragma once

// The realtime connection: one WebSocket (TLS through OpenSSL for https backends, verified
// against the system trust store with the host name checked, like the HTTP engine) carrying the
// Phoenix channels the sync engine subscribes. It keeps itself alive: heartbeats on the
// `phoenix` topic, reconnect with backoff when the socket is lost or a heartbeat goes
// unanswered, and every channel joined again with the newest access token afterwards.
//
// Threads: the connection runs on a thread of its own (one Asio loop). Every public member may
// be called from any thread; calls take effect in the order they were made, on that thread.
// Callbacks (row events, channel statuses, connection changes) run on the connection's thread:
// they must not block for long, and the client must not be destroyed from inside one.

#include "cloud/realtime_protocol.hpp"
#include "cloud/sync_engine.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zephra::cloud {

// Channel statuses as the engine knows them.
inline constexpr const char *REALTIME_SUBSCRIBED = "SUBSCRIBED";
inline constexpr const char *REALTIME_CHANNEL_ERROR = "CHANNEL_ERROR";
inline constexpr const char *REALTIME_TIMED_OUT = "TIMED_OUT";
inline constexpr const char *REALTIME_CLOSED = "CLOSED";

struct RealtimeOptions {
	std::string baseUrl; // the backend's base URL (http/https)
	std::string anonKey; // sent as `apikey`, and as the token until `setAuth` gives one
	int heartbeatMs = 25000;
	int joinTimeoutMs = 10000;   // no join reply by then: TIMED_OUT
	int connectTimeoutMs = 10000; // TCP, TLS and WebSocket handshakes together
	// Waits before reconnecting (and before joining a failed channel again); the last one repeats.
	std::vector<int> backoffMs = {1000, 2000, 5000, 10000};
	// An extra trusted certificate (PEM) beside the system store, for a self-hosted backend
	// with its own authority. Empty: the system store only.
	std::string caFile;
	// Diagnostics. Never given a token or the socket URL (it carries the key).
	std::function<void(const std::string &line)> log;
	// The socket opened (`connected`) or was lost / could not be opened (`error` says why).
	std::function<void(bool connected, const std::string &error)> onConnection;
};

using RealtimeEventHandler = std::function<void(const RealtimeChange &)>;
// SUBSCRIBED, CHANNEL_ERROR (with the server's text), TIMED_OUT or CLOSED (error text empty).
using RealtimeStatusHandler = std::function<void(const std::string &status, const std::string &error)>;

class RealtimeClient {
public:
	explicit RealtimeClient(RealtimeOptions options);
	// Closes the socket and joins the connection's thread; no callback runs afterwards.
	~RealtimeClient();
	RealtimeClient(const RealtimeClient &) = delete;
	RealtimeClient &operator=(const RealtimeClient &) = delete;

	// The token joins and re-joins carry; a new one is also sent to every joined channel.
	// Empty: the anonymous key.
	void setAuth(const std::string &access_token);
	// Joins `channel` (connecting first when needed). A channel of the same name is left and
	// replaced. After a failed join, a time-out, a close by the server or a lost socket the
	// channel is joined again with backoff until it is removed.
	void subscribe(const std::string &channel, std::vector<ChannelSubscription> subscriptions,
	               RealtimeEventHandler onEvent, RealtimeStatusHandler onStatus);
	// Leaves the channel; its callbacks are not called again.
	void remove(const std::string &channel);
	// While waiting to reconnect: try now (the system came back online).
	void reconnectNow();

	bool connected() const;

	struct Impl;

private:
	std::unique_ptr<Impl> impl_;
	std::thread thread_;
};

} // namespace zephra::cloud
