// The realtime wire format without a server: where the socket goes, what the client sends, and
// how every kind of received message reads.
#include "cloud/realtime_adapter.hpp"
#include "cloud/realtime_protocol.hpp"

#include <gtest/gtest.h>

using namespace zephra::cloud;
using nlohmann::json;

TEST(RealtimeEndpoint, FromTheBackendUrl) {
	struct Case {
		std::string url;
		bool tls;
		std::string host, port, target_prefix, host_header;
	};
	// Every target ends with this tail: the key passed as the second argument and a fixed vsn of
	// 1.0.0.
	const std::string tail = "/realtime/v1/websocket?apikey=KEY&vsn=1.0.0";
	std::vector<Case> cases = {
	    {"http://127.0.0.1:54321", false, "127.0.0.1", "54321", "", "127.0.0.1:54321"},
	    {"https://abc.example.co", true, "abc.example.co", "443", "", "abc.example.co"},
	    {"HTTPS://abc.example.co:8443/", true, "abc.example.co", "8443", "", "abc.example.co:8443"},
	    {"http://localhost", false, "localhost", "80", "", "localhost"},
	    {"http://[::1]:9000", false, "::1", "9000", "", "[::1]:9000"},
	    // A backend behind a path prefix keeps it; a query or fragment of the base URL does not travel.
	    {"https://host.test/base/?x=1#f", true, "host.test", "443", "/base", "host.test"},
	};
	for (const auto &c : cases) {
		auto r = realtimeEndpoint(c.url, "KEY");
		ASSERT_TRUE(r.endpoint) << c.url << ": " << r.error;
		EXPECT_EQ(r.endpoint->tls, c.tls) << c.url;
		EXPECT_EQ(r.endpoint->host, c.host) << c.url;
		EXPECT_EQ(r.endpoint->port, c.port) << c.url;
		EXPECT_EQ(r.endpoint->target, c.target_prefix + tail) << c.url;
		EXPECT_EQ(r.endpoint->hostHeader(), c.host_header) << c.url;
	}
}

TEST(RealtimeEndpoint, BadUrlsAndKeysThatCouldAddParameters) {
	struct Case {
		std::string url, error;
	};
	std::vector<Case> bad = {
	    {"", "The backend URL must start with http:// or https://"},
	    {"ftp://host", "The backend URL must start with http:// or https://"},
	    {"127.0.0.1:54321", "The backend URL must start with http:// or https://"},
	    {"http://", "The backend URL has no host"},
	    {"http://:80", "The backend URL has no host"},
	    {"http://host:0", "The backend URL has an invalid port"},
	    {"http://host:70000", "The backend URL has an invalid port"},
	    {"http://host:8a", "The backend URL has an invalid port"},
	    {"http://[::1", "The backend URL has an invalid host"},
	    {"http://user:pw@host", "The backend URL must not carry a user name or password"},
	};
	for (const auto &c : bad) {
		auto r = realtimeEndpoint(c.url, "KEY");
		EXPECT_FALSE(r.endpoint) << c.url;
		EXPECT_EQ(r.error, c.error) << c.url;
	}
	// The key is percent-encoded, so "a&vsn=2 b" becomes "a%26vsn%3D2%20b" and cannot add a second
	// vsn parameter.
	auto r = realtimeEndpoint("http://h", "a&vsn=2 b");
	ASSERT_TRUE(r.endpoint);
	EXPECT_EQ(r.endpoint->target, "/realtime/v1/websocket?apikey=a%26vsn%3D2%20b&vsn=1.0.0");
}

// A join uses the given ref as both ref and join_ref. Its payload carries the token and one
// postgres_changes entry per subscription, in the same order, each with schema "public". The
// config sets private to false.
TEST(RealtimeMessages, WhatTheClientSends) {
	std::vector<ChannelSubscription> subs = {{"*", "collections", "workspace_id=eq.w1"}, {"UPDATE", "workspaces", ""}};
	json join = json::parse(joinMessage("realtime:workspace:w1", subs, "tok", "7"));
	EXPECT_EQ(join["topic"], "realtime:workspace:w1");
	EXPECT_EQ(join["event"], "phx_join");
	EXPECT_EQ(join["ref"], "7");
	EXPECT_EQ(join["join_ref"], "7");
	EXPECT_EQ(join["payload"]["access_token"], "tok");
	const json &changes = join["payload"]["config"]["postgres_changes"];
	ASSERT_EQ(changes.size(), 2u);
	EXPECT_EQ(changes[0], (json {{"event", "*"}, {"schema", "public"}, {"table", "collections"}, {"filter", "workspace_id=eq.w1"}}));
	// No filter: the key is left out rather than sent empty.
	EXPECT_EQ(changes[1], (json {{"event", "UPDATE"}, {"schema", "public"}, {"table", "workspaces"}}));
	EXPECT_EQ(join["payload"]["config"]["private"], false);

	// Leave and access_token messages carry their own ref plus the channel's join_ref. A heartbeat
	// goes to topic "phoenix" with a null join_ref. channelTopic only prefixes "realtime:".
	EXPECT_EQ(json::parse(leaveMessage("realtime:a", "9", "7")),
	          (json {{"topic", "realtime:a"}, {"event", "phx_leave"}, {"payload", json::object()}, {"ref", "9"}, {"join_ref", "7"}}));
	EXPECT_EQ(json::parse(accessTokenMessage("realtime:a", "new", "10", "7")),
	          (json {{"topic", "realtime:a"}, {"event", "access_token"}, {"payload", {{"access_token", "new"}}}, {"ref", "10"},
	                 {"join_ref", "7"}}));
	EXPECT_EQ(json::parse(heartbeatMessage("11")),
	          (json {{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", "11"}, {"join_ref", nullptr}}));
	EXPECT_EQ(channelTopic("user-durable:u1"), "realtime:user-durable:u1");
}

// parseMessage classifies each frame. Refs are read as text, so the numbers 4 and 2 become "4" and
// "2". text comes from payload.message for system events and from payload.reason for phx_error.
// Arrays, frames without a topic and changes without a table read as Invalid, and unknown events
// read as Other.
TEST(RealtimeMessages, WhatTheServerSendsReadsAs) {
	struct Case {
		std::string name;
		std::string text;
		MessageKind kind;
		std::string ref, join_ref, status, text_field;
	};
	std::vector<Case> cases = {
	    {"not json", "{nope", MessageKind::Invalid, "", "", "", ""},
	    {"no topic", R"({"event":"phx_reply","payload":{}})", MessageKind::Invalid, "", "", "", ""},
	    {"array", R"([null,null,"t","e",{}])", MessageKind::Invalid, "", "", "", ""},
	    {"heartbeat reply", R"({"topic":"phoenix","event":"phx_reply","payload":{"status":"ok","response":{}},"ref":"3"})",
	     MessageKind::Reply, "3", "", "ok", ""},
	    {"numeric refs", R"({"topic":"t","event":"phx_reply","payload":{"status":"error","response":{}},"ref":4,"join_ref":2})",
	     MessageKind::Reply, "4", "2", "error", ""},
	    {"system error", R"({"topic":"t","event":"system","payload":{"status":"error","message":"Token has expired","extension":"system"},"ref":null,"join_ref":"1"})",
	     MessageKind::System, "", "1", "error", "Token has expired"},
	    {"system ok", R"({"topic":"t","event":"system","payload":{"status":"ok","message":"Subscribed to PostgreSQL"}})",
	     MessageKind::System, "", "", "ok", "Subscribed to PostgreSQL"},
	    {"close", R"({"topic":"t","event":"phx_close","payload":{},"ref":"1","join_ref":"1"})", MessageKind::Close, "1", "1", "", ""},
	    {"channel error", R"({"topic":"t","event":"phx_error","payload":{"reason":"crashed"}})", MessageKind::ChannelError,
	     "", "", "", "crashed"},
	    {"presence", R"({"topic":"t","event":"presence_state","payload":{}})", MessageKind::Other, "", "", "", ""},
	    {"change without table", R"({"topic":"t","event":"postgres_changes","payload":{"ids":[1],"data":{"eventType":"INSERT"}}})",
	     MessageKind::Invalid, "", "", "", ""},
	};
	for (const auto &c : cases) {
		RealtimeMessage m = parseMessage(c.text);
		EXPECT_EQ(m.kind, c.kind) << c.name;
		EXPECT_EQ(m.ref, c.ref) << c.name;
		EXPECT_EQ(m.joinRef, c.join_ref) << c.name;
		EXPECT_EQ(m.status, c.status) << c.name;
		EXPECT_EQ(m.text, c.text_field) << c.name;
	}
}

TEST(RealtimeMessages, ChangeEvents) {
	struct Case {
		std::string name;
		json data;
		std::string event;
		json new_row, old_row;
	};
	std::vector<Case> cases = {
	    {"insert", {{"table", "requests"}, {"eventType", "INSERT"}, {"new", {{"id", "r1"}}}, {"old", json::object()}},
	     "INSERT", {{"id", "r1"}}, json::object()},
	    {"delete", {{"table", "requests"}, {"eventType", "DELETE"}, {"new", json::object()}, {"old", {{"id", "r1"}}}},
	     "DELETE", json::object(), {{"id", "r1"}}},
	    // The older shape (type / record / old_record) reads the same.
	    {"older shape", {{"table", "requests"}, {"type", "UPDATE"}, {"record", {{"id", "r2"}}}, {"old_record", {{"id", "r2"}}}},
	     "UPDATE", {{"id", "r2"}}, {{"id", "r2"}}},
	    {"rows not objects", {{"table", "requests"}, {"eventType", "UPDATE"}, {"new", "x"}, {"old", nullptr}},
	     "UPDATE", json::object(), json::object()},
	};
	for (const auto &c : cases) {
		// Schema and commit timestamp are added to every case so only the differing fields live in
		// the table above.
		json data = c.data;
		data["schema"] = "public";
		data["commit_timestamp"] = "2026-12-15T10:00:00.123Z";
		// The ids [11, "12", "x"] read as {11, 12}: the numeric string is converted and the
		// non-number is dropped.
		json msg = {{"topic", "realtime:w"}, {"event", "postgres_changes"}, {"payload", {{"ids", {11, "12", "x"}}, {"data", data}}},
		            {"ref", nullptr}, {"join_ref", "5"}};
		RealtimeMessage m = parseMessage(msg.dump());
		ASSERT_EQ(m.kind, MessageKind::PostgresChanges) << c.name;
		EXPECT_EQ(m.change.table, "requests") << c.name;
		EXPECT_EQ(m.change.schema, "public") << c.name;
		EXPECT_EQ(m.change.eventType, c.event) << c.name;
		EXPECT_EQ(m.change.newRow, c.new_row) << c.name;
		EXPECT_EQ(m.change.oldRow, c.old_row) << c.name;
		EXPECT_EQ(m.change.commitTimestamp, "2026-12-15T10:00:00.123Z") << c.name;
		EXPECT_EQ(m.change.ids, (std::vector<std::int64_t> {11, 12})) << c.name;
		// The engine's view: the new row, or the old one when there is none.
		RowEvent event = rowEventOf(m.change);
		EXPECT_EQ(event.eventType, c.event) << c.name;
		// The ternary stands in an empty object when row() is not an object, as in the "rows not
		// objects" case.
		EXPECT_EQ(event.row().is_object() ? event.row() : json::object(), c.new_row.empty() ? c.old_row : c.new_row) << c.name;
	}
}

// joinOutcome matches the server's postgres_changes answers to the subscriptions position by
// position and collects their ids. Both the number 101 and the string "102" are accepted, giving
// {101, 102}.
TEST(RealtimeMessages, JoinReplies) {
	std::vector<ChannelSubscription> subs = {{"*", "collections", "workspace_id=eq.w"}, {"DELETE", "workspaces", "id=eq.w"}};
	auto reply = [](const json &payload) {
		json m = {{"topic", "realtime:w"}, {"event", "phx_reply"}, {"payload", payload}, {"ref", "1"}};
		return parseMessage(m.dump());
	};
	json good = {{"status", "ok"},
	             {"response",
	              {{"postgres_changes",
	                {{{"id", 101}, {"event", "*"}, {"schema", "public"}, {"table", "collections"}, {"filter", "workspace_id=eq.w"}},
	                 {{"id", "102"}, {"event", "DELETE"}, {"schema", "public"}, {"table", "workspaces"}, {"filter", "id=eq.w"}}}}}}};
	JoinOutcome ok = joinOutcome(reply(good), subs);
	EXPECT_TRUE(ok.ok);
	EXPECT_EQ(ok.error, "");
	EXPECT_EQ(ok.ids, (std::vector<std::int64_t> {101, 102}));

	const std::string mismatch = "mismatch between server and client bindings for postgres changes";
	struct Case {
		std::string name;
		json payload;
		std::string error;
	};
	// Each variant below differs from the good reply in exactly one way.
	json swapped = good;
	std::swap(swapped["response"]["postgres_changes"][0], swapped["response"]["postgres_changes"][1]);
	json other_filter = good;
	other_filter["response"]["postgres_changes"][0]["filter"] = "workspace_id=eq.other";
	json no_id = good;
	no_id["response"]["postgres_changes"][1].erase("id");
	json one_missing = good;
	one_missing["response"]["postgres_changes"].erase(1);
	// An error reply passes on the server's reason, whether it is an object field or plain text,
	// and gives an empty error when there is none. Every binding mismatch in the cases below,
	// including a missing list, gives the same mismatch text. Every failure leaves ids empty.
	std::vector<Case> cases = {
	    {"server's reason", {{"status", "error"}, {"response", {{"reason", "Invalid token: bad signature"}}}},
	     "Invalid token: bad signature"},
	    {"reason as text", {{"status", "error"}, {"response", "join crashed"}}, "join crashed"},
	    {"no reason", {{"status", "error"}, {"response", json::object()}}, ""},
	    {"answers in another order", swapped, mismatch},
	    {"another filter", other_filter, mismatch},
	    {"an answer without id", no_id, mismatch},
	    {"an answer missing", one_missing, mismatch},
	    {"no list at all", {{"status", "ok"}, {"response", json::object()}}, mismatch},
	};
	for (const auto &c : cases) {
		JoinOutcome out = joinOutcome(reply(c.payload), subs);
		EXPECT_FALSE(out.ok) << c.name;
		EXPECT_EQ(out.error, c.error) << c.name;
		EXPECT_TRUE(out.ids.empty()) << c.name;
	}
	// A channel without subscriptions needs no list.
	EXPECT_TRUE(joinOutcome(reply({{"status", "ok"}, {"response", json::object()}}), {}).ok);
}
