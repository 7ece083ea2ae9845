// The backend client against a real zephra-cloud (private PostgreSQL cluster, real migrations):
// auth grants, REST reads and writes under row-level security, RPC, functions, and the failures
// a caller has to tell apart (backend refusal, no answer, cloud off).
#include "cloud/backend_client.hpp"
#include "cloud_harness.hpp"
#include "server_suite.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zephra::cloud;
using nlohmann::json;

namespace {

// Shared by the tests that need the suite's server; each test signs up its own users, so the tests
// do not depend on one another.
class BackendClientTest : public cloud_test::ServerSuite<BackendClientTest> {
protected:
	// Carries only the anonymous key, so requests run without any user.
	static BackendClient anonClient() {
		BackendClient c;
		c.config.url = "http://127.0.0.1:" + std::to_string(server->port);
		c.config.anon_key = server->anon_key;
		return c;
	}
	// The token is copied into the lambda, so every request of this client sends that user's
	// token.
	static BackendClient userClient(const std::string &token) {
		BackendClient c = anonClient();
		c.access_token = [token] { return token; };
		return c;
	}
	struct Signed {
		std::string id, email, access, refresh;
	};
	// The static counter combined with the process id gives every call its own address; the full
	// name goes in as sign-up metadata and comes back as user_metadata.full_name.
	static Signed signUp(const std::string &name) {
		static int n = 0;
		std::string email = "user" + std::to_string(++n) + "." + std::to_string(getpid()) + "@example.com";
		auto r = authSignUp(anonClient(), email, "correct horse", json{{"full_name", name}});
		EXPECT_TRUE(r.ok()) << r.error;
		return {r.data["user"]["id"], email, r.data["access_token"], r.data["refresh_token"]};
	}
	// Reads the user's memberships with the embedded workspace's is_personal flag and returns the
	// first personal workspace id, or an empty string when none is found.
	static std::string personalWorkspace(const Signed &user) {
		SelectQuery q;
		q.table = "workspace_members";
		q.columns = "workspace_id,workspaces(is_personal)";
		q.filters = {{"user_id", "eq", user.id}};
		auto r = restSelect(userClient(user.access), q);
		EXPECT_TRUE(r.ok()) << r.error;
		for (const auto &row : r.data)
			if (row["workspaces"]["is_personal"] == true) return row["workspace_id"];
		return {};
	}
};

SelectQuery from(const std::string &table) {
	SelectQuery q;
	q.table = table;
	return q;
}

// Binding to port 0 (addr's zeroed sin_port) lets the kernel pick a free loopback port, which
// getsockname reads back.
int closedPort() {
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
	socklen_t len = sizeof addr;
	getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
	int port = ntohs(addr.sin_port);
	close(fd); // bound but never listening, then released: nothing answers there
	return port;
}

} // namespace

// Per the table: environment values override build values, a trailing slash is trimmed from the
// URL, an empty environment key overrides a build key, a key of only spaces counts as none, and
// enabled follows the key even when a URL is set.
TEST(BackendConfig, EnvironmentOverridesBuildSettingsAndTheKeyDecides) {
	struct Case {
		const char *name;
		std::string build_url, build_key;
		std::optional<std::string> env_url, env_key;
		std::string url, key;
		bool enabled;
	};
	const Case cases[] = {
	    {"build settings only", "https://b.example/", "KEY", std::nullopt, std::nullopt, "https://b.example", "KEY", true},
	    {"environment wins", "https://b.example", "KEY", "http://127.0.0.1:9/", "OTHER", "http://127.0.0.1:9", "OTHER",
	     true},
	    {"empty environment key turns cloud off", "https://b.example", "KEY", std::nullopt, "", "https://b.example", "",
	     false},
	    {"whitespace key is no key", "", "   ", std::nullopt, std::nullopt, "", "", false},
	    {"nothing set", "", "", std::nullopt, std::nullopt, "", "", false},
	    {"url without key is still off", "https://b.example", "", std::nullopt, std::nullopt, "https://b.example", "",
	     false},
	};
	for (const auto &c : cases) {
		auto config = resolveBackendConfig(c.build_url, c.build_key, c.env_url, c.env_key);
		EXPECT_EQ(config.url, c.url) << c.name;
		EXPECT_EQ(config.anon_key, c.key) << c.name;
		EXPECT_EQ(config.enabled(), c.enabled) << c.name;
	}
}

// range(1000, 1999) becomes offset=1000 and limit=1000 (1999 - 1000 + 1). Each filter is written
// as column=op.value, and commas, & and = are percent-encoded, so the value a&b=c cannot start a
// new parameter.
TEST(BackendQuery, FiltersOrderAndRangeAreEncodedNotSpliced) {
	SelectQuery q;
	q.table = "requests";
	q.columns = "id,name";
	q.filters = {{"workspace_id", "eq", "a&b=c"}, {"deleted_at", "is", "null"}};
	q.order = {"updated_at.asc", "id.asc"};
	q.range(1000, 1999);
	EXPECT_EQ(selectQueryString(q), "select=id%2Cname&workspace_id=eq.a%26b%3Dc&deleted_at=is.null"
	                                "&order=updated_at.asc%2Cid.asc&offset=1000&limit=1000");
}

// Besides the fixed pair, the verifier must be 43 to 128 characters from the unreserved set, two
// pairs must differ, and each challenge is derived from its own verifier.
TEST(BackendPkce, ChallengeIsTheS256OfTheVerifier) {
	// The example pair of RFC 7636, appendix B.
	EXPECT_EQ(pkceChallengeFor("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
	          "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
	auto a = makePkcePair(), b = makePkcePair();
	EXPECT_GE(a.verifier.size(), 43u);
	EXPECT_LE(a.verifier.size(), 128u);
	EXPECT_EQ(a.verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"),
	          std::string::npos);
	EXPECT_NE(a.verifier, b.verifier);
	EXPECT_EQ(a.challenge, pkceChallengeFor(a.verifier));
}

// Without an anonymous key the call fails as not configured, even with a URL set, and does not
// count as a network error.
TEST(BackendClientOffline, CloudOffAndUnreachableServerAreErrorsNotExceptions) {
	BackendClient off;
	off.config.url = "http://127.0.0.1:1";
	auto r = authSignInWithPassword(off, "a@b.co", "secret1");
	EXPECT_EQ(r.error, CLOUD_NOT_CONFIGURED);
	EXPECT_FALSE(r.network_error);

	BackendClient down;
	down.config.url = "http://127.0.0.1:" + std::to_string(closedPort());
	down.config.anon_key = "key";
	// A refresh, a select and an RPC all report a refused connection the same way: network_error
	// set, status 0 and the "Network error: " prefix.
	for (auto result : {authRefresh(down, "token"), restSelect(down, from("collections")),
	                    rpc(down, "register_app_installation", json::object())}) {
		EXPECT_TRUE(result.network_error);
		EXPECT_EQ(result.status, 0);
		EXPECT_EQ(result.error.rfind("Network error: ", 0), 0u) << result.error;
	}
}

// Each refusal comes back as the backend's status and text with network_error clear, so a caller
// can tell it apart from a transport failure.
TEST_F(BackendClientTest, PasswordSignInRefreshUserAndSignOut) {
	Signed user = signUp("Ada");
	auto client = anonClient();

	auto wrong = authSignInWithPassword(client, user.email, "wrong password");
	EXPECT_EQ(wrong.status, 400);
	EXPECT_EQ(wrong.error, "Invalid login credentials");
	EXPECT_FALSE(wrong.network_error);

	auto signed_in = authSignInWithPassword(client, user.email, "correct horse");
	ASSERT_TRUE(signed_in.ok()) << signed_in.error;
	EXPECT_EQ(signed_in.data["user"]["id"], user.id);
	EXPECT_EQ(signed_in.data["user"]["user_metadata"]["full_name"], "Ada");
	// A number here is what lets a session's expiry be computed later.
	EXPECT_TRUE(signed_in.data["expires_at"].is_number());

	auto me = authUser(client, signed_in.data["access_token"]);
	ASSERT_TRUE(me.ok()) << me.error;
	EXPECT_EQ(me.data["email"], user.email);

	// Refresh tokens rotate; the spent one is refused with the text the restore rule looks for.
	std::string first = signed_in.data["refresh_token"];
	auto refreshed = authRefresh(client, first);
	ASSERT_TRUE(refreshed.ok()) << refreshed.error;
	EXPECT_NE(refreshed.data["refresh_token"], first);
	auto reused = authRefresh(client, first);
	EXPECT_FALSE(reused.ok());
	EXPECT_NE(reused.error.find("Invalid Refresh Token"), std::string::npos) << reused.error;

	// Global sign-out ends the session: its refresh token no longer works.
	auto again = authSignInWithPassword(client, user.email, "correct horse");
	ASSERT_TRUE(again.ok());
	EXPECT_TRUE(authSignOut(client, again.data["access_token"]).ok());
	auto after = authRefresh(client, again.data["refresh_token"]);
	EXPECT_FALSE(after.ok());
	// Here the refusal is told apart by its error_code rather than by its message text.
	EXPECT_EQ(after.error_code, "refresh_token_not_found");
}

// Each refusal's message is passed through exactly as the backend wrote it, with a status of 400
// or more.
TEST_F(BackendClientTest, SignUpRefusalsCarryTheBackendMessage) {
	Signed user = signUp("Grace");
	struct Case {
		std::string email, password, message;
	};
	const Case cases[] = {
	    {user.email, "another one", "User already registered"},
	    {"not-an-address", "long enough", "Unable to validate email address: invalid format"},
	    {"short@example.com", "12345", "Password should be at least 6 characters."},
	};
	for (const auto &c : cases) {
		auto r = authSignUp(anonClient(), c.email, c.password, json::object());
		EXPECT_EQ(r.error, c.message) << c.email;
		EXPECT_GE(r.status, 400);
	}
}

TEST_F(BackendClientTest, RestReadsPagesAndWritesUnderRowLevelSecurity) {
	Signed owner = signUp("Owner");
	Signed stranger = signUp("Stranger");
	// Rows need a workspace the owner belongs to, and the test stops here if the personal one is
	// not found.
	std::string ws = personalWorkspace(owner);
	ASSERT_FALSE(ws.empty());
	auto client = userClient(owner.access);

	json rows = json::array();
	// sort_order runs 4, 3, 2, 1, 0 for c0 to c4, so ascending order is c4, c3, c2, c1, c0.
	for (int i = 0; i < 5; ++i)
		rows.push_back({{"id", "c" + std::to_string(i)}, {"workspace_id", ws}, {"name", "N" + std::to_string(i)},
		                {"sort_order", 4 - i}});
	auto inserted = restInsert(client, "collections", rows, "id,name");
	ASSERT_TRUE(inserted.ok()) << inserted.error;
	ASSERT_EQ(inserted.data.size(), 5u);

	// Range pagination with a stable order and the exact total.
	SelectQuery page;
	page.table = "collections";
	page.columns = "id,sort_order";
	page.filters = {{"workspace_id", "eq", ws}};
	page.order = {"sort_order.asc"};
	page.count = true;
	// range(1, 2) skips the first row and takes two: sort orders 1 and 2, which are c3 and c2.
	// count asks for the full total of 5 alongside the page.
	page.range(1, 2);
	auto second = restSelect(client, page);
	ASSERT_TRUE(second.ok()) << second.error;
	ASSERT_EQ(second.data.size(), 2u);
	EXPECT_EQ(second.data[0]["id"], "c3");
	EXPECT_EQ(second.data[1]["id"], "c2");
	ASSERT_TRUE(second.total.has_value());
	EXPECT_EQ(*second.total, 5);

	// Upsert on the key merges into the existing row instead of failing.
	auto upserted = restUpsert(client, "collections", json::array({{{"id", "c0"}, {"workspace_id", ws}, {"name", "Renamed"}}}),
	                           "id", "id,name");
	ASSERT_TRUE(upserted.ok()) << upserted.error;
	EXPECT_EQ(upserted.data[0]["name"], "Renamed");
	// A plain insert of the same id is refused, and the caller sees it through error_code.
	auto duplicate = restInsert(client, "collections", {{"id", "c0"}, {"workspace_id", ws}});
	EXPECT_FALSE(duplicate.ok());
	EXPECT_EQ(duplicate.error_code, "23505");

	// Only the row matched by the filter changes, and the select list makes the updated row come
	// back.
	auto updated = restUpdate(client, "collections", {{"id", "eq", "c1"}}, {{"name", "Patched"}}, "id,name");
	ASSERT_TRUE(updated.ok()) << updated.error;
	ASSERT_EQ(updated.data.size(), 1u);
	EXPECT_EQ(updated.data[0]["name"], "Patched");

	// Synced rows are deleted softly (deleted_at); a hard delete is refused by the grants and
	// the refusal arrives as PostgreSQL's own text with every row still there.
	auto removed = restDelete(client, "collections", {{"id", "eq", "c4"}});
	EXPECT_FALSE(removed.ok());
	EXPECT_EQ(removed.error, "permission denied for table collections");
	SelectQuery all = from("collections");
	all.filters = {{"workspace_id", "eq", ws}};
	EXPECT_EQ(restSelect(client, all).data.size(), 5u);

	// Values are data, never SQL: a quote in a filter finds nothing and breaks nothing.
	SelectQuery sneaky = from("collections");
	sneaky.filters = {{"id", "eq", "c0' OR '1'='1"}};
	auto none = restSelect(client, sneaky);
	EXPECT_TRUE(none.ok()) << none.error;
	EXPECT_EQ(none.data.size(), 0u);

	// Another user neither sees nor writes the owner's rows.
	auto foreign = userClient(stranger.access);
	// Row-level security filters reads silently, so the stranger gets an empty list rather than an
	// error, while an insert is refused with a message and a code.
	EXPECT_EQ(restSelect(foreign, all).data.size(), 0u);
	auto refused = restInsert(foreign, "collections", {{"id", "x1"}, {"workspace_id", ws}});
	EXPECT_FALSE(refused.ok());
	EXPECT_NE(refused.error.find("row-level security"), std::string::npos) << refused.error;
	EXPECT_EQ(refused.error_code, "42501");

	// The anonymous key alone reads no user data.
	auto anonymous = restSelect(anonClient(), all);
	EXPECT_FALSE(anonymous.ok());
	EXPECT_EQ(anonymous.error, "permission denied for table collections");
}

TEST_F(BackendClientTest, RpcAndFunctionCalls) {
	Signed user = signUp("Rpc");
	std::string installation = "0b5d3c52-6a39-4d6a-9f0e-2f0b1b6a7c10";
	// Registration works with the anonymous key alone; the null fields are sent as JSON nulls.
	auto registered = rpc(anonClient(), "register_app_installation",
	                      {{"installation_id", installation}, {"app_version", nullptr}, {"platform", "linux"},
	                       {"arch", nullptr}, {"os_version", nullptr}});
	EXPECT_TRUE(registered.ok()) << registered.error;
	// Linking needs a user: the anonymous key is refused, the user's token is not.
	EXPECT_FALSE(rpc(anonClient(), "link_app_installation_to_user", {{"installation_id", installation}}).ok());
	auto linked = rpc(userClient(user.access), "link_app_installation_to_user",
	                  {{"installation_id", installation}, {"email_snapshot", user.email}, {"display_name_snapshot", "Rpc"}});
	EXPECT_TRUE(linked.ok()) << linked.error;
	// An unknown RPC name comes back as a 404 answer, not as a network error.
	auto missing = rpc(userClient(user.access), "no_such_function", json::object());
	EXPECT_FALSE(missing.ok());
	EXPECT_EQ(missing.status, 404);

	// A function the operator has not configured answers, it does not fail the transport.
	auto invite = callFunction(userClient(user.access), "send-workspace-invite", {{"invitation_id", "none"}});
	EXPECT_FALSE(invite.network_error);
	EXPECT_NE(invite.status, 0);
}
