#pragma once

// The realtime service's wire format (Phoenix channels, JSON serializer, vsn 1.0.0): where the
// socket lives, the messages the client sends, and what the messages it receives mean. Pure:
// no sockets, no clocks, so every shape can be checked from a table of texts.

#include "cloud/sync_engine.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zephra::cloud {

using json = nlohmann::json;

// Where the WebSocket connects: `http` → `ws`, `https` → `wss`, the backend's path (if any)
// followed by `/realtime/v1/websocket?apikey=KEY&vsn=1.0.0`.
struct RealtimeEndpoint {
	bool tls = false;
	std::string host;   // without brackets for IPv6 literals
	std::string port;   // always set (80 / 443 when the URL has none)
	std::string target; // path and query
	std::string hostHeader() const; // what the Host header carries (port only when not the default)
};

struct EndpointResult {
	std::optional<RealtimeEndpoint> endpoint;
	std::string error;
};
EndpointResult realtimeEndpoint(const std::string &base_url, const std::string &anon_key);

// The socket-level topic of a channel name (`workspace:ID` → `realtime:workspace:ID`).
std::string channelTopic(const std::string &channel);

// Messages the client sends. `ref` numbers every message; `join_ref` is the ref of the join
// that opened the channel, so the server and the client can tell one joining from the next.
std::string joinMessage(const std::string &topic, const std::vector<ChannelSubscription> &subscriptions,
                        const std::string &access_token, const std::string &ref);
std::string leaveMessage(const std::string &topic, const std::string &ref, const std::string &join_ref);
std::string accessTokenMessage(const std::string &topic, const std::string &access_token, const std::string &ref,
                               const std::string &join_ref);
std::string heartbeatMessage(const std::string &ref);

// One change of a `postgres_changes` message.
struct RealtimeChange {
	std::string schema;
	std::string table;
	std::string eventType; // INSERT, UPDATE or DELETE
	json newRow;           // an object (empty when the change has none)
	json oldRow;
	std::string commitTimestamp;
	std::vector<std::int64_t> ids; // the subscriptions it was sent for
};

enum class MessageKind {
	Invalid,         // not a Phoenix message
	Reply,           // phx_reply: `status` and `response`
	PostgresChanges, // a row change: `change`
	System,          // `system`: `status` (ok/error) and `text`
	Close,           // phx_close
	ChannelError,    // phx_error
	Other,           // anything else (presence, broadcast…): ignored
};

struct RealtimeMessage {
	MessageKind kind = MessageKind::Invalid;
	std::string topic;
	std::string event;
	std::string ref;      // empty when null
	std::string joinRef;  // empty when null
	std::string status;   // Reply and System
	json response;        // Reply
	std::string text;     // System: its message; ChannelError: its reason
	RealtimeChange change;
};

// Refs are sent as text but a server may answer with numbers; both read as the same text.
RealtimeMessage parseMessage(const std::string &text);

// What a join reply means for the channel that asked.
struct JoinOutcome {
	bool ok = false;
	std::string error; // the server's own text when not ok
	// The server's id for each requested subscription, in the order they were asked for.
	std::vector<std::int64_t> ids;
};
JoinOutcome joinOutcome(const RealtimeMessage &reply, const std::vector<ChannelSubscription> &subscriptions);

} // namespace zephra::cloud
