/*
 * Serves a Phoenix-style WebSocket protocol that delivers row change events. Clients join topics
 * with postgres_changes subscriptions, which are checked against the cached schema. A listener
 * thread LISTENs on zephra_changes and turns each notification into a Change; dispatchChange
 * matches it against every joined channel and groups the channels by caller identity. Worker
 * threads then read the row as that identity between beginAs and rollback, so a subscriber only
 * hears of rows it may see. Each Socket serialises its writes through an outbox on its stream's
 * executor, and its channels map is shared by the read side and dispatch under channels_mutex.
 */
#include "cloud_server/realtime.hpp"

#include "cloud_server/http_types.hpp"
#include "cloud_server/rest_query.hpp"
#include "cloud_server/schema_cache.hpp"
#include "cloud_server/server_context.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <sodium.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <iostream>
#include <map>
#include <set>
#include <thread>

namespace zephra::cloud {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using nlohmann::json;

namespace {

// One postgres_changes entry of a channel; its id is echoed in the ids list of each event it
// matches.
struct Subscription {
	std::int64_t id = 0;
	std::string event;  // "*", "INSERT", "UPDATE", "DELETE"
	std::string table;
	std::string filter_column;             // empty: no filter
	std::vector<std::string> filter_values;  // eq: one value; in: several
	// The filter exactly as the client sent it, echoed back in the join reply.
	std::string filter_text;
};

// A joined topic and the identity its events are read as; join_ref is repeated on every push for
// the topic.
struct Channel {
	std::string topic;
	json join_ref;
	Caller caller;
	std::vector<Subscription> subscriptions;
};

struct Socket;

}  // namespace

// Shared by the listener thread, the workers and every socket; mutex guards only the sockets set.
struct Realtime {
	ServerContext* ctx = nullptr;
	ConnParams listen_params;
	std::mutex mutex;
	std::set<std::shared_ptr<Socket>> sockets;
	// Runs deliver, so the row reads for one change proceed in parallel with the listener.
	net::thread_pool workers{4};
	std::thread listener;
	// Writing a byte here wakes the listener's poll, so stopping need not wait for its timeout.
	int wake_pipe[2] = {-1, -1};
	std::atomic<bool> stopping{false};
};

namespace {

// Kept alive by shared_ptr copies held in pending handlers and in Realtime::sockets; closed is
// read and written only on the stream's executor.
struct Socket : std::enable_shared_from_this<Socket> {
	websocket::stream<beast::tcp_stream> ws;
	beast::flat_buffer buffer;
	std::deque<std::string> outbox;  // touched only on the stream's strand
	std::mutex channels_mutex;
	std::map<std::string, Channel> channels;
	std::string apikey;
	ServerContext* ctx;
	bool closed = false;

	Socket(net::ip::tcp::socket socket, ServerContext* c) : ws(std::move(socket)), ctx(c) {}

	// Callable from any thread: the message is posted to the stream's executor, which owns the
	// outbox. A write starts only when the outbox goes from empty to one entry, because the write
	// already in flight chains to the next and beast allows one async_write at a time. Once the
	// socket is closed, or more than 10000 messages are queued, new messages are dropped.
	void send(std::string text) {
		net::post(ws.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
			if (self->closed) return;
			// A subscriber that stops reading must not make the server hold unbounded memory.
			if (self->outbox.size() > 10000) return;
			self->outbox.push_back(std::move(text));
			if (self->outbox.size() == 1) self->writeNext();
		});
	}

	void writeNext() {
		ws.text(true);
		// The message stays at the front until its write completes, which keeps the buffer alive
		// for async_write.
		ws.async_write(net::buffer(outbox.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
			// A failed write marks the socket closed and discards everything still queued.
			if (ec) {
				self->closed = true;
				self->outbox.clear();
				return;
			}
			self->outbox.pop_front();
			if (!self->outbox.empty()) self->writeNext();
		});
	}
};

json messageOf(const std::string& topic, const std::string& event, json payload, json ref, json join_ref = nullptr) {
	json m = {{"topic", topic}, {"event", event}, {"payload", std::move(payload)}, {"ref", std::move(ref)}};
	if (!join_ref.is_null()) m["join_ref"] = std::move(join_ref);
	return m;
}

// Answers with phx_reply on the request's topic, echoing its ref and join_ref so the client can
// match the reply to its request.
void reply(Socket& s, const json& msg, const std::string& status, json response) {
	s.send(messageOf(msg.value("topic", ""), "phx_reply", {{"status", status}, {"response", std::move(response)}},
	                 msg.contains("ref") ? msg["ref"] : json(nullptr), msg.contains("join_ref") ? msg["join_ref"] : json(nullptr))
	           .dump());
}

// Renders a value the way filter values are written: the number 5 and the string "5" both become
// 5, and null becomes null, so eq.5 matches either one.
std::string valueText(const json& v) {
	if (v.is_string()) return v.get<std::string>();
	if (v.is_null()) return "null";
	return v.dump();
}

// A row without the filter column never matches; the comparison is exact text equality.
bool filterMatches(const Subscription& sub, const json& row) {
	if (sub.filter_column.empty()) return true;
	if (!row.is_object() || !row.contains(sub.filter_column)) return false;
	std::string v = valueText(row[sub.filter_column]);
	return std::find(sub.filter_values.begin(), sub.filter_values.end(), v) != sub.filter_values.end();
}

// Parses "column=eq.value" / "column=in.(a,b)" against the table's columns.
std::optional<std::string> parseFilter(const TableInfo& table, const std::string& filter, Subscription& sub) {
	// The split is at the first '=', so id=eq.a=b filters column id for the value a=b.
	size_t eq = filter.find('=');
	if (eq == std::string::npos) return "Invalid filter: " + filter;
	std::string column = filter.substr(0, eq);
	std::string rest = filter.substr(eq + 1);
	if (!table.hasColumn(column)) return "Invalid column name: " + column;
	if (rest.rfind("eq.", 0) == 0) {
		sub.filter_values = {rest.substr(3)};
	} else if (rest.rfind("in.(", 0) == 0 && rest.back() == ')') {
		// Strips in.( and ). Items split at every comma, so in.(1,2) gives 1 and 2, while in.()
		// gives one empty value; commas inside quotes still split, and surrounding double quotes
		// are removed per item.
		std::string list = rest.substr(4, rest.size() - 5);
		size_t start = 0;
		while (start <= list.size()) {
			size_t comma = list.find(',', start);
			if (comma == std::string::npos) comma = list.size();
			std::string item = list.substr(start, comma - start);
			if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
			sub.filter_values.push_back(item);
			start = comma + 1;
		}
	} else {
		return "Unsupported filter operator in: " + filter;
	}
	// Set only on success; on every error path filter_column stays empty and the caller abandons
	// the join.
	sub.filter_column = column;
	sub.filter_text = filter;
	return std::nullopt;
}

void handleJoin(Socket& s, const json& msg) {
	std::string topic = msg.value("topic", "");
	const json& payload = msg.contains("payload") && msg["payload"].is_object() ? msg["payload"] : json::object();
	// Falls back to the apikey given at connect time when the join carries no access_token.
	std::string token = payload.contains("access_token") && payload["access_token"].is_string()
	                        ? payload["access_token"].get<std::string>()
	                        : s.apikey;
	std::string error;
	auto caller = callerFromToken(*s.ctx, token, &error);
	if (!caller) {
		reply(s, msg, "error", {{"reason", error == "JWT expired" ? "Token has expired" : "Invalid token: " + error}});
		return;
	}
	// join_ref falls back to the ref of the join message itself.
	Channel channel{topic, msg.contains("join_ref") ? msg["join_ref"] : msg.value("ref", json(nullptr)), *caller, {}};
	json changes = json::array();
	json config = payload.contains("config") && payload["config"].is_object() ? payload["config"] : json::object();
	if (config.contains("postgres_changes") && config["postgres_changes"].is_array() &&
	    !config["postgres_changes"].empty()) {
		// The lease is held only inside this block, for the schema and table lookups.
		auto lease = acquireConnection(*s.ctx->pool);
		if (!lease.lease.get()) {
			reply(s, msg, "error", {{"reason", "Database unavailable"}});
			return;
		}
		auto schema = currentSchema(*s.ctx->schema, lease.lease.get());
		if (!schema.schema) {
			reply(s, msg, "error", {{"reason", "Database unavailable"}});
			return;
		}
		// Any invalid entry rejects the whole join: no channel is stored, and entries accepted
		// earlier are discarded.
		for (const auto& wanted : config["postgres_changes"]) {
			if (!wanted.is_object()) {
				reply(s, msg, "error", {{"reason", "Invalid postgres_changes entry"}});
				return;
			}
			Subscription sub;
			sub.event = wanted.value("event", "*");
			std::string schema_name = wanted.value("schema", "public");
			sub.table = wanted.value("table", "");
			if (sub.event != "*" && sub.event != "INSERT" && sub.event != "UPDATE" && sub.event != "DELETE") {
				reply(s, msg, "error", {{"reason", "Invalid event: " + sub.event}});
				return;
			}
			const TableInfo* table = schema.schema->table(sub.table);
			if (schema_name != "public" || !table) {
				reply(s, msg, "error",
				      {{"reason", "Unable to subscribe to changes with given parameters. Please check Realtime is enabled "
				                  "for the given connect parameters: [schema: " + schema_name + ", table: " + sub.table + "]"}});
				return;
			}
			if (wanted.contains("filter") && wanted["filter"].is_string() && !wanted["filter"].get<std::string>().empty()) {
				if (auto e = parseFilter(*table, wanted["filter"].get<std::string>(), sub)) {
					reply(s, msg, "error", {{"reason", *e}});
					return;
				}
			}
			// randombytes_uniform(90000000) yields 0 to 89999999, so ids are eight digits, from
			// 10000000 to 99999999.
			sub.id = static_cast<std::int64_t>(randombytes_uniform(90000000) + 10000000);
			json entry = {{"id", sub.id}, {"event", sub.event}, {"schema", "public"}, {"table", sub.table}};
			if (!sub.filter_text.empty()) entry["filter"] = sub.filter_text;
			changes.push_back(entry);
			channel.subscriptions.push_back(std::move(sub));
		}
	}
	{
		std::lock_guard lock(s.channels_mutex);
		// A second join on the same topic replaces the earlier channel and its subscriptions.
		s.channels[topic] = channel;
	}
	reply(s, msg, "ok", {{"postgres_changes", changes}});
	if (!channel.subscriptions.empty()) {
		// realtime:room1 is reported as room1.
		std::string name = topic.rfind("realtime:", 0) == 0 ? topic.substr(9) : topic;
		s.send(messageOf(topic, "system",
		                 {{"channel", name}, {"extension", "postgres_changes"}, {"message", "Subscribed to PostgreSQL"},
		                  {"status", "ok"}},
		                 nullptr, channel.join_ref)
		           .dump());
	}
}

void handleMessage(Socket& s, const std::string& text) {
	// Parses without exceptions; malformed text becomes a discarded value, which fails the checks
	// below.
	auto msg = json::parse(text, nullptr, false);
	if (!msg.is_object() || !msg.contains("topic") || !msg["topic"].is_string() || !msg.contains("event") ||
	    !msg["event"].is_string())
		return;  // not a Phoenix message: ignored, like an unknown event
	std::string topic = msg["topic"];
	std::string event = msg["event"];
	if (topic == "phoenix" && event == "heartbeat") {
		reply(s, msg, "ok", json::object());
		return;
	}
	if (event == "phx_join") {
		handleJoin(s, msg);
		return;
	}
	// Every event other than heartbeat and join needs a channel already joined on this topic.
	bool joined;
	{
		std::lock_guard lock(s.channels_mutex);
		joined = s.channels.count(topic) > 0;
	}
	if (!joined) {
		reply(s, msg, "error", {{"reason", "unmatched topic"}});
		return;
	}
	if (event == "phx_leave") {
		json join_ref;
		{
			std::lock_guard lock(s.channels_mutex);
			// join_ref is read before erasing so that the phx_close can still carry it.
			join_ref = s.channels[topic].join_ref;
			s.channels.erase(topic);
		}
		reply(s, msg, "ok", json::object());
		s.send(messageOf(topic, "phx_close", json::object(), join_ref, join_ref).dump());
		return;
	}
	if (event == "access_token") {
		std::string token = msg.contains("payload") && msg["payload"].is_object()
		                        ? msg["payload"].value("access_token", "")
		                        : std::string();
		std::string error;
		auto caller = callerFromToken(*s.ctx, token, &error);
		std::lock_guard lock(s.channels_mutex);
		auto it = s.channels.find(topic);
		if (it == s.channels.end()) return;
		// A valid token replaces the identity without a reply; later deliveries read rows as the
		// new caller.
		if (caller) {
			it->second.caller = *caller;
			return;
		}
		// A bad or expired token ends the channel rather than leaving the old identity in place.
		json join_ref = it->second.join_ref;
		s.channels.erase(it);
		s.send(messageOf(topic, "system",
		                 {{"extension", "system"}, {"message", error == "JWT expired" ? "Token has expired" : "Invalid token"},
		                  {"status", "error"}},
		                 nullptr, join_ref)
		           .dump());
		s.send(messageOf(topic, "phx_close", json::object(), join_ref, join_ref).dump());
		return;
	}
	// broadcast and presence are not offered; other events are acknowledged and dropped.
	if (msg.contains("ref") && !msg["ref"].is_null()) reply(s, msg, "ok", json::object());
}

// The read is re-armed only after handleMessage returns, so one socket's messages are handled one
// at a time and in order, including a join's database work.
void readLoop(std::shared_ptr<Socket> s, Realtime* rt) {
	s->ws.async_read(s->buffer, [s, rt](beast::error_code ec, size_t) {
		if (ec) {
			// closed may only be touched on the stream's executor, so it is set there; leaving the
			// set lets the socket be destroyed once pending handlers drop their references.
			net::post(s->ws.get_executor(), [s] { s->closed = true; });
			std::lock_guard lock(rt->mutex);
			rt->sockets.erase(s);
			return;
		}
		std::string text = beast::buffers_to_string(s->buffer.data());
		// Empties the buffer so the next read starts fresh.
		s->buffer.consume(s->buffer.size());
		handleMessage(*s, text);
		readLoop(s, rt);
	});
}

// ---- change delivery ---------------------------------------------------------------------

struct Change {
	// keys identify the changed row by column. scope is passed to zephra_can_see_scope for
	// deletes, and those of its keys that are table columns are copied into old_record.
	std::string table;
	std::string type;
	std::string commit_timestamp;
	json keys;
	json scope;
};

// Reads the changed row (or checks the deleted row's scope) as the channel's caller and sends
// the event when the caller may see it and one of its subscriptions matches.
struct Delivery {
	// channel is a copy taken under channels_mutex, so later joins, leaves or token changes do not
	// alter this delivery.
	std::shared_ptr<Socket> socket;
	Channel channel;
};

// Subscribers with the same identity see the same rows, so the row is read once per identity
// (claims) and the result is fanned out to each of its channels.
void deliver(Realtime& rt, const std::vector<Delivery>& targets, const Change& change) {
	// targets is never empty, and all its channels share one role and set of claims, so the first
	// channel's caller stands for all of them.
	const Channel& first = targets.front().channel;
	ServerContext& ctx = *rt.ctx;
	auto lease = acquireConnection(*ctx.pool);
	if (!lease.lease.get()) return;
	PGconn* conn = lease.lease.get();
	auto schema = currentSchema(*ctx.schema, conn);
	if (!schema.schema) return;
	const TableInfo* table = schema.schema->table(change.table);
	if (!table || !change.keys.is_object() || change.keys.empty()) return;
	json record = json::object();
	json old_record = json::object();
	// Every path after beginAs rolls back before returning, so the lease goes back to the pool
	// idle instead of being closed.
	if (auto e = beginAs(conn, first.caller, false, ctx)) return;
	if (change.type == "DELETE") {
		// A deleted row can no longer be read, so visibility is decided by zephra_can_see_scope
		// with the change's scope; only a single "t" result counts.
		auto r = runQuery(conn, "SELECT public.zephra_can_see_scope($1, $2::jsonb)", {change.table, change.scope.dump()});
		bool visible = r.ok() && r.rows() == 1 && r.value(0, 0) == "t";
		rollback(conn);
		if (!visible) return;
		old_record = change.keys;
		if (change.scope.is_object())
			for (const auto& [k, v] : change.scope.items())
				if (table->hasColumn(k)) old_record[k] = v;
	} else {
		std::vector<std::pair<std::string, std::string>> filters;
		// Each key becomes an eq. filter: keys {"id": 7} give the filter id with eq.7, which
		// buildFilters turns into SQL text and bound parameters.
		for (const auto& [k, v] : change.keys.items()) filters.emplace_back(k, "eq." + valueText(v));
		PgParams params;
		std::string where;
		if (buildFilters(*table, filters, params, where)) {
			rollback(conn);
			return;
		}
		auto r = runQuery(conn, "SELECT row_to_json(_t0)::text FROM public." + quoteIdent(table->name) + " AS _t0 WHERE " + where,
		                  params);
		rollback(conn);
		if (!r.ok() || r.rows() != 1) return;  // gone, or not visible to this subscriber
		record = json::parse(r.value(0, 0), nullptr, false);
		// For an update only the key columns of the old row are known.
		if (change.type == "UPDATE") old_record = change.keys;
	}
	// Filters are matched against the old row for deletes and against the new row otherwise.
	const json& row = change.type == "DELETE" ? old_record : record;
	json data = {{"schema", "public"},        {"table", change.table},     {"commit_timestamp", change.commit_timestamp},
	             {"eventType", change.type},  {"type", change.type},       {"new", record},
	             {"old", old_record},         {"record", record},          {"old_record", old_record},
	             {"errors", nullptr}};
	// Each channel gets at most one message, listing the ids of all its matching subscriptions; a
	// channel with no match gets nothing.
	for (const auto& [socket, channel] : targets) {
		json ids = json::array();
		for (const auto& sub : channel.subscriptions) {
			if (sub.table != change.table) continue;
			if (sub.event != "*" && sub.event != change.type) continue;
			if (!filterMatches(sub, row)) continue;
			ids.push_back(sub.id);
		}
		if (ids.empty()) continue;
		socket->send(messageOf(channel.topic, "postgres_changes", {{"ids", ids}, {"data", data}}, nullptr, channel.join_ref).dump());
	}
}

void dispatchChange(Realtime& rt, const std::string& payload) {
	auto j = json::parse(payload, nullptr, false);
	// Only changes in the public schema that name a table are handled; a missing schema counts as
	// public.
	if (!j.is_object() || j.value("schema", "public") != "public" || !j.contains("table") || !j["table"].is_string()) return;
	Change change{j["table"], j.value("type", ""), j.value("commit_timestamp", ""),
	              j.contains("keys") ? j["keys"] : json::object(), j.contains("scope") ? j["scope"] : json::object()};
	if (change.type != "INSERT" && change.type != "UPDATE" && change.type != "DELETE") return;
	std::vector<std::shared_ptr<Socket>> sockets;
	{
		std::lock_guard lock(rt.mutex);
		// The socket set is copied so that rt.mutex is not held while each socket's channels_mutex
		// is taken.
		sockets.assign(rt.sockets.begin(), rt.sockets.end());
	}
	std::map<std::string, std::vector<Delivery>> by_identity;
	std::int64_t now = nowSeconds();
	for (auto& socket : sockets) {
		std::lock_guard lock(socket->channels_mutex);
		// A channel whose token has run out gets no more rows: it is closed until the client
		// joins again with a fresh token, as the hosted service does.
		for (auto it = socket->channels.begin(); it != socket->channels.end();) {
			const json& claims = it->second.caller.claims;
			// exp is compared in seconds against now, so a token that expires exactly now already
			// counts as expired.
			if (claims.contains("exp") && claims["exp"].is_number() && claims["exp"].get<double>() <= static_cast<double>(now)) {
				json join_ref = it->second.join_ref;
				std::string topic = it->first;
				it = socket->channels.erase(it);
				socket->send(messageOf(topic, "system",
				                       {{"extension", "system"}, {"message", "Token has expired"}, {"status", "error"}},
				                       nullptr, join_ref)
				                 .dump());
				socket->send(messageOf(topic, "phx_close", json::object(), join_ref, join_ref).dump());
			} else {
				++it;
			}
		}
		for (const auto& [_, channel] : socket->channels)
			for (const auto& sub : channel.subscriptions)
				if (sub.table == change.table && (sub.event == "*" || sub.event == change.type)) {
					// The key joins the role and the serialized claims, so channels with equal
					// identities share one row read; break adds a channel only once, however many
					// of its subscriptions match.
					by_identity[channel.caller.role + "\n" + channel.caller.claims.dump()].push_back({socket, channel});
					break;
				}
	}
	for (auto& [_, targets] : by_identity)
		net::post(rt.workers, [&rt, targets = std::move(targets), change] { deliver(rt, targets, change); });
}

// Runs on its own thread and keeps one LISTEN connection, reconnecting after any failure.
// Notifications are dispatched on this thread in arrival order; only the row reads move to the
// workers.
void listenLoop(Realtime* rt) {
	PgConn conn;
	while (!rt->stopping) {
		if (!conn) {
			auto connected = connectPg(rt->listen_params);
			if (connected.conn && runScript(connected.conn.get(), "LISTEN zephra_changes").ok()) {
				conn = std::move(connected.conn);
			} else {
				std::cerr << "zephra-cloud: realtime could not listen for changes, retrying\n";
				pollfd wake{rt->wake_pipe[0], POLLIN, 0};
				// Waits up to a second before retrying, returning early when stopRealtime writes
				// to the wake pipe; poll ignores a negative descriptor, so without a pipe the full
				// second passes.
				poll(&wake, 1, 1000);
				continue;
			}
		}
		pollfd fds[2] = {{PQsocket(conn.get()), POLLIN, 0}, {rt->wake_pipe[0], POLLIN, 0}};
		// The one-second timeout bounds how long a stop can go unnoticed, even without the pipe.
		poll(fds, 2, 1000);
		if (rt->stopping) break;
		// PQconsumeInput returns 0 on a broken connection; resetting it makes the next pass
		// reconnect and LISTEN again.
		if (!PQconsumeInput(conn.get())) {
			conn.reset();  // connection lost: listen again
			continue;
		}
		// Drains every queued notification, copying each payload before libpq's memory is freed.
		while (PGnotify* n = PQnotifies(conn.get())) {
			std::string payload = n->extra;
			PQfreemem(n);
			dispatchChange(*rt, payload);
		}
	}
}

// Deleter for startRealtime's handle: stopping first ends the listener and the workers before the
// memory they use is freed.
void destroyRealtime(Realtime* rt) {
	stopRealtime(*rt);
	delete rt;
}

}  // namespace

std::unique_ptr<Realtime, void (*)(Realtime*)> startRealtime(ServerContext& ctx, const ConnParams& listen_params) {
	std::unique_ptr<Realtime, void (*)(Realtime*)> rt(new Realtime, destroyRealtime);
	rt->ctx = &ctx;
	rt->listen_params = listen_params;
	// If pipe fails, both ends stay -1 and the listener relies on its poll timeouts alone.
	if (pipe(rt->wake_pipe) != 0) rt->wake_pipe[0] = rt->wake_pipe[1] = -1;
	// Set before the listener starts, so acceptRealtimeSocket can find this instance.
	ctx.realtime = rt.get();
	rt->listener = std::thread(listenLoop, rt.get());
	return rt;
}

void stopRealtime(Realtime& rt) {
	// exchange lets the body run only once, so the later call from destroyRealtime returns at
	// once.
	if (rt.stopping.exchange(true)) return;
	if (rt.wake_pipe[1] >= 0 && write(rt.wake_pipe[1], "x", 1) < 0) {
	}
	// The listener is joined first so no new deliveries are posted; the workers then finish the
	// queued ones.
	if (rt.listener.joinable()) rt.listener.join();
	rt.workers.join();
	std::lock_guard lock(rt.mutex);
	// Drops only the set's references; sockets that are still reading stay alive through their
	// handlers.
	rt.sockets.clear();
	for (int fd : rt.wake_pipe)
		if (fd >= 0) close(fd);
}

void acceptRealtimeSocket(ServerContext& ctx, net::ip::tcp::socket socket, http::request<http::string_body> request) {
	Realtime* rt = ctx.realtime;
	auto s = std::make_shared<Socket>(std::move(socket), &ctx);
	std::string target(request.target());
	size_t q = target.find('?');
	// The apikey query parameter takes precedence; the apikey header is consulted only when the
	// query has none.
	auto query = parseQuery(q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1));
	for (const auto& [k, v] : query)
		if (k == "apikey") s->apikey = v;
	if (s->apikey.empty()) {
		auto h = request.find("apikey");
		if (h != request.end()) s->apikey = std::string(h->value());
	}
	s->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
	// A message over 1 MiB fails the read, which ends the socket through readLoop's error path.
	s->ws.read_message_max(1024 * 1024);
	s->ws.async_accept(request, [s, rt](beast::error_code ec) {
		// If realtime is absent or stopping, the socket is neither registered nor read, and it is
		// destroyed when this handler releases it.
		if (ec || !rt || rt->stopping) return;
		{
			std::lock_guard lock(rt->mutex);
			rt->sockets.insert(s);
		}
		readLoop(s, rt);
	});
}

}  // namespace zephra::cloud
