/*
 * Builds and reads the realtime service's Phoenix channel messages as JSON text. realtimeEndpoint
 * turns the backend base URL into a host, a port and a socket target. The outgoing builders share
 * one helper that fills topic, event, payload, ref and join_ref. A join sends its postgres_changes
 * subscriptions, and parseMessage sorts each incoming text into a RealtimeMessage. joinOutcome
 * then checks the phx_reply to that join against the same subscription list, in the same order, to
 * get the server's id for each. The small readers in the anonymous namespace let any field be
 * missing or of the wrong type without throwing.
 */
#include "cloud/realtime_protocol.hpp"

#include "base/text.hpp"
#include "base/url_text.hpp"

#include <cctype>

namespace zephra::cloud {

namespace {

// The key goes into a query string; anything but unreserved characters is escaped so a key
// can never add parameters of its own.

// Refs and join refs are text on the wire, but null and numbers are read as well.
std::string refText(const json &message, const char *key) {
	auto it = message.find(key);
	// A missing key and an explicit null both read as empty text.
	if (it == message.end() || it->is_null()) {
		return {};
	}
	if (it->is_string()) {
		return it->get<std::string>();
	}
	// A number is dumped, so ref 7 reads as "7", the same text that a string ref "7" gives; any
	// other non-string type is dumped too.
	return it->dump();
}

// Gives "" when the container is not an object or the member is absent or not a string, so reads
// can be chained on a payload that may be null.
std::string textOf(const json &object, const char *key) {
	if (!object.is_object()) {
		return {};
	}
	auto it = object.find(key);
	return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns the first key, in the order given, whose member is an object; with {"new", "record"} a
// row under "new" wins. Anything else yields an empty object, never null.
json objectOf(const json &object, std::initializer_list<const char *> keys) {
	if (!object.is_object()) {
		return json::object();
	}
	for (const char *key : keys) {
		auto it = object.find(key);
		if (it != object.end() && it->is_object()) {
			return *it;
		}
	}
	return json::object();
}

// Accepts a JSON integer or a string of decimal digits; any other value gives none.
std::optional<std::int64_t> idOf(const json &value) {
	if (value.is_number_integer()) {
		return value.get<std::int64_t>();
	}
	if (value.is_number_unsigned()) {
		return static_cast<std::int64_t>(value.get<std::uint64_t>());
	}
	if (value.is_string()) {
		const std::string &text = value.get_ref<const std::string &>();
		// At most 18 digits keeps the value below 10^18, which fits in int64 (max about 9.22e18),
		// so the loop cannot overflow. A sign, a space or empty text gives none.
		if (text.empty() || text.size() > 18) {
			return std::nullopt;
		}
		std::int64_t n = 0;
		for (char c : text) {
			if (!std::isdigit(static_cast<unsigned char>(c))) {
				return std::nullopt;
			}
			n = n * 10 + (c - '0');
		}
		return n;
	}
	return std::nullopt;
}

// Shared body of every outgoing message; the payload is moved in. An empty join_ref is sent as
// JSON null rather than "", as the heartbeat does.
std::string message(const std::string &topic, const std::string &event, json payload, const std::string &ref,
                    const std::string &join_ref) {
	json m = {{"topic", topic}, {"event", event}, {"payload", std::move(payload)}, {"ref", ref}};
	m["join_ref"] = join_ref.empty() ? json(nullptr) : json(join_ref);
	return m.dump();
}

} // namespace

std::string RealtimeEndpoint::hostHeader() const {
	// A host that contains ':' is an IPv6 literal and gets its brackets back. The port is added
	// only when it is not the scheme's default, so TLS with "443" gives the bare host, and host
	// "::1" with port "8080" and no TLS gives "[::1]:8080".
	std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
	bool default_port = (tls && port == "443") || (!tls && port == "80");
	return default_port ? name : name + ":" + port;
}

// Accepts http, https, ws or wss in any letter case; https and wss turn on TLS. On any failure the
// result carries only error text and no endpoint.
EndpointResult realtimeEndpoint(const std::string &base_url, const std::string &anon_key) {
	EndpointResult result;
	std::size_t scheme_end = base_url.find("://");
	if (scheme_end == std::string::npos) {
		result.error = "The backend URL must start with http:// or https://";
		return result;
	}
	std::string scheme = base::asciiLower(base_url.substr(0, scheme_end));
	RealtimeEndpoint endpoint;
	if (scheme == "https" || scheme == "wss") {
		endpoint.tls = true;
	} else if (scheme != "http" && scheme != "ws") {
		result.error = "The backend URL must start with http:// or https://";
		return result;
	}
	std::string rest = base_url.substr(scheme_end + 3);
	// The authority ends at the first '/', '?' or '#'. For example, rest "h:8443/api/?x" gives
	// authority "h:8443" and path "/api/?x", which the next steps cut to "/api".
	std::size_t path_start = rest.find_first_of("/?#");
	std::string authority = rest.substr(0, path_start);
	std::string path = path_start == std::string::npos ? std::string() : rest.substr(path_start);
	// Only the path of the base URL is kept: a query or fragment has no meaning for the socket.
	std::size_t path_end = path.find_first_of("?#");
	if (path_end != std::string::npos) {
		path.resize(path_end);
	}
	// Trailing slashes are dropped so the fixed suffix added below never makes a doubled slash.
	while (!path.empty() && path.back() == '/') {
		path.pop_back();
	}
	// Any '@' in the authority means user info, which is refused outright rather than stripped.
	if (authority.find('@') != std::string::npos) {
		result.error = "The backend URL must not carry a user name or password";
		return result;
	}
	std::string port;
	// A bracketed IPv6 host is stored without its brackets; anything after ']' must be ':'
	// followed by a port.
	if (!authority.empty() && authority.front() == '[') {
		std::size_t close = authority.find(']');
		if (close == std::string::npos) {
			result.error = "The backend URL has an invalid host";
			return result;
		}
		endpoint.host = authority.substr(1, close - 1);
		std::string after = authority.substr(close + 1);
		if (!after.empty()) {
			if (after.front() != ':') {
				result.error = "The backend URL has an invalid host";
				return result;
			}
			port = after.substr(1);
		}
	} else {
		// Otherwise the last ':' splits off the port; with no colon, substr(0, npos) keeps the
		// whole authority as the host.
		std::size_t colon = authority.rfind(':');
		endpoint.host = authority.substr(0, colon);
		if (colon != std::string::npos) {
			port = authority.substr(colon + 1);
		}
	}
	if (endpoint.host.empty()) {
		result.error = "The backend URL has no host";
		return result;
	}
	if (!port.empty()) {
		// The check for at most 5 digits runs before stoi, so stoi can neither throw nor overflow.
		// "0" and "70000" then fail the range test. An empty port, as in "host:", falls back to
		// the default.
		bool digits = port.size() <= 5;
		for (char c : port) {
			digits = digits && std::isdigit(static_cast<unsigned char>(c));
		}
		if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
			result.error = "The backend URL has an invalid port";
			return result;
		}
	}
	endpoint.port = port.empty() ? (endpoint.tls ? "443" : "80") : port;
	endpoint.target =
	    path + "/realtime/v1/websocket?apikey=" + base::percentEncode(anon_key, base::URI_UNRESERVED) + "&vsn=1.0.0";
	result.endpoint = std::move(endpoint);
	return result;
}

std::string channelTopic(const std::string &channel) {
	return "realtime:" + channel;
}

// Each subscription becomes one postgres_changes entry, in the same order, which joinOutcome later
// matches by position. An empty event is sent as "*" and the schema is always "public". The filter
// is sent only when it is non-empty, and the access token only when it is set. The join's own ref
// also serves as its join_ref.
std::string joinMessage(const std::string &topic, const std::vector<ChannelSubscription> &subscriptions,
                        const std::string &access_token, const std::string &ref) {
	json changes = json::array();
	for (const auto &sub : subscriptions) {
		json entry = {{"event", sub.event.empty() ? std::string("*") : sub.event}, {"schema", "public"},
		              {"table", sub.table}};
		if (!sub.filter.empty()) {
			entry["filter"] = sub.filter;
		}
		changes.push_back(std::move(entry));
	}
	json payload = {{"config",
	                 {{"broadcast", {{"ack", false}, {"self", false}}},
	                  {"presence", {{"key", ""}}},
	                  {"postgres_changes", std::move(changes)},
	                  {"private", false}}}};
	if (!access_token.empty()) {
		payload["access_token"] = access_token;
	}
	return message(topic, "phx_join", std::move(payload), ref, ref);
}

std::string leaveMessage(const std::string &topic, const std::string &ref, const std::string &join_ref) {
	return message(topic, "phx_leave", json::object(), ref, join_ref);
}

std::string accessTokenMessage(const std::string &topic, const std::string &access_token, const std::string &ref,
                               const std::string &join_ref) {
	return message(topic, "access_token", {{"access_token", access_token}}, ref, join_ref);
}

std::string heartbeatMessage(const std::string &ref) {
	// Heartbeats go to the socket-level "phoenix" topic, outside any channel, so join_ref is null.
	return message("phoenix", "heartbeat", json::object(), ref, {});
}

RealtimeMessage parseMessage(const std::string &text) {
	RealtimeMessage out;
	// Parsing without exceptions yields a discarded value for bad text. That fails the object
	// test, so malformed input comes back as Invalid with empty fields.
	json m = json::parse(text, nullptr, false);
	if (!m.is_object() || !m.contains("topic") || !m["topic"].is_string() || !m.contains("event") ||
	    !m["event"].is_string()) {
		return out;
	}
	out.topic = m["topic"].get<std::string>();
	out.event = m["event"].get<std::string>();
	out.ref = refText(m, "ref");
	out.joinRef = refText(m, "join_ref");
	// A missing payload becomes null, which every reader below accepts.
	const json payload = m.contains("payload") ? m["payload"] : json(nullptr);

	if (out.event == "phx_reply") {
		out.kind = MessageKind::Reply;
		out.status = textOf(payload, "status");
		out.response = payload.is_object() && payload.contains("response") ? payload["response"] : json(nullptr);
	} else if (out.event == "postgres_changes") {
		out.kind = MessageKind::PostgresChanges;
		// Change fields sit under payload.data. eventType falls back to "type", and the row images
		// fall back to "record" and "old_record".
		const json data = objectOf(payload, {"data"});
		RealtimeChange &change = out.change;
		change.schema = textOf(data, "schema");
		change.table = textOf(data, "table");
		change.eventType = textOf(data, "eventType");
		if (change.eventType.empty()) {
			change.eventType = textOf(data, "type");
		}
		change.newRow = objectOf(data, {"new", "record"});
		change.oldRow = objectOf(data, {"old", "old_record"});
		change.commitTimestamp = textOf(data, "commit_timestamp");
		// Ids that are neither integers nor digit strings are skipped; they do not fail the
		// message.
		if (payload.is_object() && payload.contains("ids") && payload["ids"].is_array()) {
			for (const auto &id : payload["ids"]) {
				if (auto n = idOf(id)) {
					change.ids.push_back(*n);
				}
			}
		}
		// A change with no table or no event type cannot be routed, so the whole message is marked
		// Invalid, although its other fields stay filled.
		if (change.table.empty() || change.eventType.empty()) {
			out.kind = MessageKind::Invalid;
		}
	} else if (out.event == "system") {
		out.kind = MessageKind::System;
		out.status = textOf(payload, "status");
		out.text = textOf(payload, "message");
	} else if (out.event == "phx_close") {
		out.kind = MessageKind::Close;
	} else if (out.event == "phx_error") {
		out.kind = MessageKind::ChannelError;
		out.text = textOf(payload, "reason");
	} else {
		out.kind = MessageKind::Other;
	}
	return out;
}

// Any status other than "ok", including an empty one, is a failure. The reason comes from
// response.reason, else from a string response, else from the dump of any response that is not
// null and not an empty object. A null or {} response leaves error empty while ok stays false.
JoinOutcome joinOutcome(const RealtimeMessage &reply, const std::vector<ChannelSubscription> &subscriptions) {
	JoinOutcome out;
	if (reply.status != "ok") {
		std::string reason = textOf(reply.response, "reason");
		if (reason.empty() && reply.response.is_string()) {
			reason = reply.response.get<std::string>();
		}
		if (reason.empty() && !reply.response.is_null() && !(reply.response.is_object() && reply.response.empty())) {
			reason = reply.response.dump();
		}
		out.error = reason;
		return out;
	}
	const json &changes = reply.response.is_object() && reply.response.contains("postgres_changes")
	                          ? reply.response["postgres_changes"]
	                          : json(nullptr);
	// With nothing subscribed, the reply's postgres_changes is not checked at all and ids stays
	// empty.
	if (subscriptions.empty()) {
		out.ok = true;
		return out;
	}
	// The server answers each requested subscription, in order, with its id; an answer that
	// does not line up would route rows to the wrong handler, so it fails the join instead.
	const std::string mismatch = "mismatch between server and client bindings for postgres changes";
	if (!changes.is_array() || changes.size() != subscriptions.size()) {
		out.error = mismatch;
		return out;
	}
	for (std::size_t i = 0; i < subscriptions.size(); ++i) {
		const ChannelSubscription &want = subscriptions[i];
		const json &got = changes[i];
		std::string event = want.event.empty() ? std::string("*") : want.event;
		std::string got_schema = textOf(got, "schema");
		// Each entry must carry a readable id and repeat the requested event (empty as "*"), table
		// and filter; the schema may be absent or "public". Any mismatch clears the ids gathered
		// so far.
		std::optional<std::int64_t> id = got.is_object() && got.contains("id") ? idOf(got["id"]) : std::nullopt;
		if (!id || textOf(got, "event") != event || textOf(got, "table") != want.table ||
		    (!got_schema.empty() && got_schema != "public") || textOf(got, "filter") != want.filter) {
			out.error = mismatch;
			out.ids.clear();
			return out;
		}
		out.ids.push_back(*id);
	}
	out.ok = true;
	return out;
}

} // namespace zephra::cloud
