// Cookies through the whole send: the workspace jar in a real SQLite file, a loopback server
// that logs in with a cookie, scripts reading `pm.cookies`, the per-request opt-out and the
// cookies dialog's commands.
#include "bridge/command_table.hpp"
#include "data/cookie_store.hpp"
#include "data/local_data.hpp"
#include "http/http_engine.hpp"
#include "pipeline/send_cycle.hpp"
#include "pipeline/workspace_cookies.hpp"
#include "secrets/secret_store.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace zephra;
using namespace zephra::data;
using namespace zephra::pipeline;
using nlohmann::json;

namespace {

// Each test gets a fresh temporary folder holding a SQLite file, an in-memory secret store, an
// HTTP engine that spills into the same folder, and a command table with the cookie commands
// registered.
struct CookieSendFixture : ::testing::Test {
	testkit::TempDir dir;
	secrets::SecretStore secrets {secrets::Backend::Memory};
	LocalData local {dir / "orvane.db", secrets};
	http::HttpEngine engine {dir / "spill"};
	bridge::CommandTable table {2};
	// /login accepts only the exact body that draft puts in POST requests. It sets a session
	// cookie for / and a theme cookie for /prefs with Max-Age 3600, then redirects to /me. /me
	// answers 200 only when the session cookie is sent, and /logout expires the session with
	// Max-Age=0.
	testkit::LoopbackHttpServer server {[](httplib::Server &s) {
		s.Post("/login", [](const httplib::Request &req, httplib::Response &res) {
			if (req.body != "user=ann&password=pw") {
				res.status = 403;
				return;
			}
			res.status = 302;
			res.set_header("Set-Cookie", "session=abc123; Path=/; HttpOnly");
			res.set_header("Set-Cookie", "theme=dark; Path=/prefs; Max-Age=3600");
			res.set_header("Location", "/me");
		});
		s.Get("/me", [](const httplib::Request &req, httplib::Response &res) {
			bool in = req.get_header_value("Cookie").find("session=abc123") != std::string::npos;
			res.status = in ? 200 : 401;
			res.set_content(in ? "ann" : "who?", "text/plain");
		});
		s.Get("/logout", [](const httplib::Request &, httplib::Response &res) {
			res.set_header("Set-Cookie", "session=; Path=/; Max-Age=0");
			res.set_content("bye", "text/plain");
		});
	}};
	std::string collection_id;

	// The collection belongs to workspace "team-1", so cookies from requests in it go to that
	// workspace's jar.
	void SetUp() override {
		ASSERT_EQ(local.open(), "");
		registerCookieCommands(table, local);
		collection_id = local
		                    .run([](Repository &repo) {
			                    Collection c;
			                    c.id = newUuid();
			                    c.workspaceId = "team-1";
			                    c.name = "API";
			                    c.createdAt = c.updatedAt = nowIso();
			                    upsertCollection(repo, c);
			                    return c.id;
		                    })
		                    .get();
	}

	// Every POST draft carries the body /login accepts, so a POST always logs in.
	RequestRecord draft(const std::string &method, const std::string &path) {
		RequestRecord r = newRequest();
		r.collectionId = collection_id;
		r.method = method;
		r.url = server.url(path);
		if (method == "POST") {
			r.body.mode = "raw";
			r.body.raw = "user=ann&password=pw";
		}
		return r;
	}

	// sendRequest answers through a callback; the promise turns it into a blocking call. A given
	// workspace replaces the one the collection would give.
	std::pair<std::optional<SendResult>, std::string> send(RequestRecord r, OptString workspace = std::nullopt) {
		std::promise<std::pair<std::optional<SendResult>, std::string>> answer;
		auto future = answer.get_future();
		SendRequest request {"tab:1", std::move(r), std::nullopt, {}};
		request.workspace_id = std::move(workspace);
		sendRequest(local, engine, std::move(request),
		            [&answer](std::optional<SendResult> result, std::string error) { answer.set_value({std::move(result), std::move(error)}); });
		return future.get();
	}

	// Lists what the workspace's jar holds as of the current time.
	std::vector<StoredCookie> jar(const std::string &workspace) {
		return local.run([&](Repository &repo) { return listCookies(repo, workspace, http::unixNow()); }).get();
	}

	bridge::Outcome call(const std::string &name, const json &args) {
		return table.invokeAndWait(name, args);
	}
};

} // namespace

TEST_F(CookieSendFixture, ALoginCookieIsKeptForTheWorkspaceAndSentLater) {
	// No login has happened yet, so no cookie is sent and /me refuses.
	auto [before, e0] = send(draft("GET", "/me"));
	ASSERT_TRUE(before) << e0;
	EXPECT_EQ(before->response.status, 401);

	auto login = draft("POST", "/login");
	// The post-response script sees the session cookie. It must not see theme, whose /prefs path
	// does not match the request. pm.cookies must offer no set or clear, and one() returns the
	// cookie's attributes.
	login.scripts.postResponse = R"(
		pm.test("session visible", () => { if (pm.cookies.get("session") !== "abc123") throw new Error(JSON.stringify(pm.cookies.toObject())); });
		pm.test("path rules apply", () => { if (pm.cookies.has("theme")) throw new Error("theme is for /prefs only"); });
		pm.test("read only", () => { if (typeof pm.cookies.set === "function" || typeof pm.cookies.clear === "function") throw new Error("writable"); });
		pm.test("details", () => { const c = pm.cookies.one("session"); if (!c.httpOnly || c.path !== "/" || !c.session) throw new Error(JSON.stringify(c)); });
	)";
	auto [logged, e1] = send(login);
	ASSERT_TRUE(logged) << e1;
	// The redirect to /me already carried the cookie the login had just set, so the final response
	// is 200 "ann".
	EXPECT_EQ(logged->response.status, 200);
	EXPECT_EQ(logged->response.body, "ann");
	for (const auto &t : logged->tests) {
		EXPECT_TRUE(t.passed) << t.name << ": " << t.error.value_or("");
	}
	EXPECT_EQ(logged->tests.size(), 4u);

	// Kept in the workspace of the request's collection, and nowhere else.
	auto stored = jar("team-1");
	// The jar lists session first, then theme. Theme's Max-Age of 3600 gives it an expiry in the
	// future.
	ASSERT_EQ(stored.size(), 2u);
	EXPECT_EQ(stored[0].name, "session");
	EXPECT_TRUE(stored[0].httpOnly);
	EXPECT_EQ(stored[1].name, "theme");
	EXPECT_GT(stored[1].expires, http::unixNow());
	// The jar without a workspace stays empty.
	EXPECT_TRUE(jar("").empty());
	// Storing cookies adds no row to the sync queue.
	EXPECT_EQ(local.run([](Repository &repo) { return repo.db.selectValue("SELECT count(*) FROM sync_queue"); }).get(), 0);

	// A later send, a new one from scratch, carries the cookie; a pre-request script sees it.
	auto me = draft("GET", "/me");
	// The pre-request script throws unless pm.cookies already shows the stored session cookie
	// before the request goes out.
	me.scripts.preRequest = R"(pm.environment.set("x", "1"); if (pm.cookies.get("session") !== "abc123") throw new Error("not visible before sending");)";
	auto [after, e2] = send(me);
	ASSERT_TRUE(after) << e2;
	EXPECT_EQ(after->response.status, 200);
	// The UI naming another workspace uses that one's (empty) jar.
	auto [other, e3] = send(draft("GET", "/me"), std::string("team-2"));
	ASSERT_TRUE(other) << e3;
	EXPECT_EQ(other->response.status, 401);

	// Logging out deletes the session cookie from the store.
	ASSERT_TRUE(send(draft("GET", "/logout")).first);
	auto left = jar("team-1");
	ASSERT_EQ(left.size(), 1u);
	EXPECT_EQ(left[0].name, "theme");
}

TEST_F(CookieSendFixture, ARequestWithCookiesDisabledNeitherSendsNorKeepsThem) {
	ASSERT_TRUE(send(draft("POST", "/login")).first);
	ASSERT_EQ(jar("team-1").size(), 2u);
	// Starts the opt-out case from an empty jar.
	ASSERT_TRUE(call("clear_cookies", {{"workspaceId", "team-1"}}).ok);

	auto login = draft("POST", "/login");
	// With cookies disabled, the login's Set-Cookie is neither stored nor sent on the redirect to
	// /me.
	login.settings.disableCookies = true;
	auto [result, error] = send(login);
	ASSERT_TRUE(result) << error;
	// The redirect after the login went without the cookie the login set.
	EXPECT_EQ(result->response.status, 401);
	// Nothing was stored for the workspace.
	EXPECT_TRUE(jar("team-1").empty());

	ASSERT_TRUE(send(draft("POST", "/login")).first);
	auto me = draft("GET", "/me");
	// This time the jar holds both cookies, but the opted-out request sends neither.
	me.settings.disableCookies = true;
	EXPECT_EQ(send(me).first->response.status, 401);
	EXPECT_EQ(jar("team-1").size(), 2u) << "an opted-out request leaves the jar as it was";
}

TEST_F(CookieSendFixture, TheDialogCommandsListEditAndDelete) {
	ASSERT_TRUE(send(draft("POST", "/login")).first);
	auto listed = call("list_cookies", {{"workspaceId", "team-1"}});
	ASSERT_TRUE(listed.ok) << listed.error;
	ASSERT_EQ(listed.result["domains"].size(), 1u);
	EXPECT_EQ(listed.result["domains"][0]["domain"], "127.0.0.1");
	ASSERT_EQ(listed.result["domains"][0]["cookies"].size(), 2u);
	json session = listed.result["domains"][0]["cookies"][0];
	EXPECT_EQ(session["name"], "session");

	// An edited value is what the next request sends.
	session["value"] = "forged";
	// Saving with the listed id updates that cookie instead of adding one, and the answer carries
	// the same id.
	auto saved = call("save_cookie", {{"workspaceId", "team-1"}, {"cookie", session}});
	ASSERT_TRUE(saved.ok) << saved.error;
	EXPECT_EQ(saved.result["id"], session["id"]);
	// The forged value is what /me receives, so it refuses; restoring abc123 makes it accept
	// again.
	EXPECT_EQ(send(draft("GET", "/me")).first->response.status, 401);
	session["value"] = "abc123";
	ASSERT_TRUE(call("save_cookie", {{"workspaceId", "team-1"}, {"cookie", session}}).ok);
	EXPECT_EQ(send(draft("GET", "/me")).first->response.status, 200);

	// For /prefs/colour both cookie paths match. The /prefs cookie comes first in the header.
	auto header = call("cookie_header", {{"workspaceId", "team-1"}, {"url", server.url("/prefs/colour")}});
	ASSERT_TRUE(header.ok);
	EXPECT_EQ(header.result["header"], "theme=dark; session=abc123");

	// Refusals: a bad edit, wrong argument types.
	json bad = session;
	bad["name"] = "has space";
	auto refused = call("save_cookie", {{"workspaceId", "team-1"}, {"cookie", bad}});
	EXPECT_FALSE(refused.ok);
	EXPECT_EQ(refused.error, "Cookie name may not contain spaces, ';', ',' or '='");
	// A cookie object with only a name is refused, as is an id given as a number.
	EXPECT_FALSE(call("save_cookie", {{"workspaceId", "team-1"}, {"cookie", {{"name", "a"}}}}).ok);
	EXPECT_FALSE(call("delete_cookie", {{"workspaceId", "team-1"}, {"id", 5}}).ok);

	auto deleted = call("delete_cookie", {{"workspaceId", "team-1"}, {"id", session["id"]}});
	ASSERT_TRUE(deleted.ok);
	EXPECT_EQ(deleted.result["deleted"], true);
	// Deleting the same id a second time reports deleted as false.
	EXPECT_EQ(call("delete_cookie", {{"workspaceId", "team-1"}, {"id", session["id"]}}).result["deleted"], false);
	EXPECT_EQ(send(draft("GET", "/me")).first->response.status, 401);
	// Clearing by domain removes the one cookie left, theme, and the answer counts it.
	auto cleared = call("clear_cookies", {{"workspaceId", "team-1"}, {"domain", "127.0.0.1"}});
	EXPECT_EQ(cleared.result["deleted"], 1);
	EXPECT_TRUE(call("list_cookies", {{"workspaceId", "team-1"}}).result["domains"].empty());
}
