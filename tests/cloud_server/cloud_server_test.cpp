// zephra-cloud against its own PostgreSQL cluster and the real migrations: protocol conformance,
// the security table, realtime delivery and the functions. One server is shared by the suite;
// the restart test runs its own.
#include "cloud_harness.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace cloud_test;

namespace {

// Encodes bytes as unpadded base64url, which the token tests use to build forged JWT segments.
// Input bits collect in val, and bits counts how many unread bits lie below the next 6-bit group.
// It starts at -6, so the first byte yields one digit. Example "M" (77): after the byte bits is 2,
// so a[77>>2] = a[19] = 'T' is emitted and bits drops to -4.
std::string b64url(const std::string& s) {
	static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
	std::string out;
	int val = 0, bits = -6;
	for (unsigned char c : s) {
		val = (val << 8) + c;
		bits += 8;
		while (bits >= 0) {
			out += a[(val >> bits) & 0x3F];
			bits -= 6;
		}
	}
	// Emits the last partial group, padded on the right with zero bits. For "M" this gives
	// ((77<<8)>>4)&63 = 1232&63 = 16, 'Q', so the result is "TQ" with no '=' padding. The step is
	// skipped when the input length is a multiple of three, because bits is then back at -6.
	if (bits > -6) out += a[((val << 8) >> (bits + 8)) & 0x3F];
	return out;
}

// Returns a copy of body with one string field replaced. Each refused case in the mail test then
// differs from the accepted body in exactly that field.
json with(json body, const std::string& key, const std::string& value) {
	body[key] = value;
	return body;
}

// Returns the claims segment of a JWT as raw JSON text and never checks the signature. It takes
// the text between the first and second dot, maps the URL alphabet back to standard base64, pads
// it to a multiple of four and decodes it.
std::string payloadOf(const std::string& jwt) {
	auto a = jwt.find('.');
	auto b = jwt.find('.', a + 1);
	std::string p = jwt.substr(a + 1, b - a - 1);
	// '-' and '_' become '+' and '/' so that chars.find returns their standard base64 index.
	for (char& c : p) c = c == '-' ? '+' : c == '_' ? '/' : c;
	while (p.size() % 4) p += '=';
	static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	// bits starts at -8, so a byte is written only once eight undecoded bits are held. Example:
	// "TQ" is padded to "TQ=="; 'T' (19) leaves bits at -2, and 'Q' (16) makes val 1232 with bits
	// 4. That writes (1232>>4)&0xFF = 77, "M", before the first '=' ends the loop.
	int val = 0, bits = -8;
	for (char c : p) {
		if (c == '=') break;
		val = (val << 6) + static_cast<int>(chars.find(c));
		bits += 6;
		if (bits >= 0) {
			out += static_cast<char>((val >> bits) & 0xFF);
			bits -= 8;
		}
	}
	return out;
}

// One server, started in SetUpTestSuite and reached through the static pointer, is shared by every
// CloudServer test. Each test therefore signs up its own fresh users and picks distinct row ids,
// and never relies on an empty database.
class CloudServer : public ::testing::Test {
protected:
	static inline Server* server = nullptr;
	// Root of the suite's temporary tree. data holds the cluster, storage the public files and
	// outbox the written mails. secret.txt sits beside storage as the file that no storage URL may
	// reach.
	static inline std::string dir;

	static void SetUpTestSuite() {
		dir = makeTempDir();
		server = new Server;
		server->data_dir = dir + "/data";
		// PublicStorageServesFilesAndNothingOutside reads this manifest back and checks its
		// version field.
		std::filesystem::create_directories(dir + "/storage/zephra-updates/stable");
		std::ofstream(dir + "/storage/zephra-updates/stable/latest.json") << R"({"version":"9.9.9"})";
		// The storage test looks for the text "outside" in every refused response body, so this
		// content must stay unique.
		std::ofstream(dir + "/secret.txt") << "outside";
		// The body limit given here is exceeded by a few bytes in the "huge body" case of
		// BadWritesAreRefusedAndWriteNothing. That case is 1024*1024+10 bytes of 'x' plus brackets
		// and quotes. The outbox path is where the mail test reads invitations.
		server->extra_args = {"--outbox", dir + "/outbox", "--storage-dir", dir + "/storage", "--body-limit", "1048576"};
		std::string error = server->start();
		ASSERT_EQ(error, "") << error;
	}
	static void TearDownTestSuite() {
		// The Server is deleted before the tree is removed, so its destructor runs while its data
		// directory still exists.
		delete server;
		server = nullptr;
		removeTree(dir);
	}

	// Sends the anon key as apikey and token as bearer; authHeaders falls back to the anon key
	// when token is empty. Extra headers such as prefer are merged in.
	Response rest(const std::string& method, const std::string& target, const std::string& token,
	              const std::string& body = {}, std::map<std::string, std::string> more = {}) {
		return request(server->port, method, target, body, authHeaders(*server, token, more));
	}
	// Calls a database function through /rest/v1/rpc/<name>, with args as the JSON body. The HTTP
	// status is written to *status only when a pointer is given; error replies still carry a JSON
	// body with message and code. An empty body, as a void function's 204 returns, becomes JSON
	// null rather than a parse result.
	json rpc(const std::string& name, const json& args, const std::string& token, int* status = nullptr) {
		auto r = rest("POST", "/rest/v1/rpc/" + name, token, args.dump());
		if (status) *status = r.status;
		return r.body.empty() ? json(nullptr) : r.parsed();
	}
	std::string personalWorkspace(const User& user) {
		// Lists the user's memberships with the workspace embedded through a join, and returns the
		// first one flagged is_personal, or empty. Inside the tests this member hides the
		// harness's free function of the same name.
		auto r = rest("GET", "/rest/v1/workspace_members?select=workspace_id,workspaces(is_personal)&user_id=eq." + user.id,
		              user.access_token);
		for (const auto& row : r.parsed())
			if (row["workspaces"]["is_personal"] == true) return row["workspace_id"];
		return {};
	}
	// A shared workspace owned by `owner`, with `member` joined in `role` through an invitation.
	std::string sharedWorkspace(const User& owner, const User* member, const std::string& role) {
		// The RPC returns the new workspace id as a bare JSON string, which converts straight to
		// std::string.
		std::string ws = rpc("create_shared_workspace", {{"ws_name", "Team"}}, owner.access_token);
		// A null member leaves the owner alone in the workspace;
		// InvitationTokensDieOnRevocationAndExpiry relies on that.
		if (member) {
			auto invite = rpc("create_workspace_invitation", {{"ws_id", ws}, {"member_role", role}}, owner.access_token);
			// The accept result is not checked here; a failed join shows up in the caller's later
			// assertions.
			rpc("accept_workspace_invitation", {{"invite_token", invite["invite_token"]}}, member->access_token);
		}
		return ws;
	}
	// Connects as the postgres superuser to the private cluster. libpq treats a host value that
	// starts with a slash as the directory of a Unix-domain socket. The result must be checked
	// with PQstatus and released with PQfinish. Tests use it for what the REST API refuses:
	// backdating an invitation and reading raw ciphertext.
	static PGconn* superuser() {
		std::string host = server->data_dir + "/pg";
		const char* keys[] = {"host", "user", "dbname", nullptr};
		const char* values[] = {host.c_str(), "postgres", "postgres", nullptr};
		return PQconnectdbParams(keys, values, 0);
	}
};

TEST_F(CloudServer, StartLineCarriesAnAnonKeySignedForRoleAnon) {
	EXPECT_EQ(server->anon_key.size(), 208u);
	// payloadOf decodes the claims without verifying them; this only checks what the start line
	// handed out.
	auto claims = json::parse(payloadOf(server->anon_key));
	EXPECT_EQ(claims["role"], "anon");
	// Keys live beside the cluster, readable by their owner only.
	for (const char* name : {"jwt_secret", "vault_key"}) {
		// Masking with group_all|others_all leaves none only if no read, write or execute bit is
		// set for group or others.
		auto perms = std::filesystem::status(server->data_dir + "/" + name).permissions();
		EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all), std::filesystem::perms::none);
	}
}

// ---- auth ----------------------------------------------------------------------------------

TEST_F(CloudServer, PasswordSignInRefreshAndSignOut) {
	// The later correct-password sign-in succeeds only if "correct horse 1" is the password signUp
	// registers.
	User user = signUp(*server, "Ada");
	auto key = std::map<std::string, std::string>{{"apikey", server->anon_key}};
	auto bad = request(server->port, "POST", "/auth/v1/token?grant_type=password",
	                   json{{"email", user.email}, {"password", "wrong password"}}.dump(), key);
	EXPECT_EQ(bad.status, 400);
	EXPECT_EQ(bad.parsed()["error_description"], "Invalid login credentials");
	EXPECT_EQ(bad.parsed()["msg"], "Invalid login credentials");
	// An unknown address must get the same message as a wrong password, so the reply does not
	// reveal whether an address is registered.
	auto unknown = request(server->port, "POST", "/auth/v1/token?grant_type=password",
	                       json{{"email", "nobody@example.test"}, {"password", "whatever1"}}.dump(), key);
	EXPECT_EQ(unknown.parsed()["msg"], "Invalid login credentials");

	// The spaces around the address check that the server trims the email before looking it up.
	auto ok = request(server->port, "POST", "/auth/v1/token?grant_type=password",
	                  json{{"email", "  " + user.email + " "}, {"password", "correct horse 1"}}.dump(), key);
	ASSERT_EQ(ok.status, 200) << ok.body;
	auto session = ok.parsed();
	auto claims = json::parse(payloadOf(session["access_token"]));
	EXPECT_EQ(claims["sub"], user.id);
	EXPECT_EQ(claims["role"], "authenticated");
	EXPECT_EQ(claims["email"], user.email);
	// exp must be later than iat, so a token is never issued already expired.
	EXPECT_GT(claims["exp"].get<long long>(), claims["iat"].get<long long>());

	auto me = request(server->port, "GET", "/auth/v1/user", "", authHeaders(*server, session["access_token"]));
	ASSERT_EQ(me.status, 200);
	EXPECT_EQ(me.parsed()["email"], user.email);
	EXPECT_EQ(me.parsed()["user_metadata"]["full_name"], "Ada");

	// Rotation: the new token works once; the rotated one, presented again, ends the session.
	auto first = request(server->port, "POST", "/auth/v1/token?grant_type=refresh_token",
	                     json{{"refresh_token", session["refresh_token"]}}.dump(), key);
	ASSERT_EQ(first.status, 200);
	EXPECT_NE(first.parsed()["refresh_token"], session["refresh_token"]);
	auto reuse = request(server->port, "POST", "/auth/v1/token?grant_type=refresh_token",
	                     json{{"refresh_token", session["refresh_token"]}}.dump(), key);
	EXPECT_EQ(reuse.status, 400);
	EXPECT_NE(reuse.parsed()["msg"].get<std::string>().find("Invalid Refresh Token"), std::string::npos);
	auto after = request(server->port, "POST", "/auth/v1/token?grant_type=refresh_token",
	                     json{{"refresh_token", first.parsed()["refresh_token"]}}.dump(), key);
	EXPECT_EQ(after.status, 400) << "the successor of a reused token must die with the session";

	// Global logout uses the sign-up session's token, not the password sign-in's. The access token
	// is a JWT that has not yet expired, so the 403 afterwards shows the server checks the session
	// and not only the signature.
	auto out = request(server->port, "POST", "/auth/v1/logout?scope=global", "", authHeaders(*server, user.access_token));
	EXPECT_EQ(out.status, 204);
	auto gone = request(server->port, "GET", "/auth/v1/user", "", authHeaders(*server, user.access_token));
	EXPECT_EQ(gone.status, 403);
	// The sign-up session's refresh token must also be dead after the global logout.
	auto dead = request(server->port, "POST", "/auth/v1/token?grant_type=refresh_token",
	                    json{{"refresh_token", user.refresh_token}}.dump(), key);
	EXPECT_EQ(dead.status, 400);
}

TEST_F(CloudServer, AuthRefusesBadInput) {
	User existing = signUp(*server, "Existing");
	auto key = std::map<std::string, std::string>{{"apikey", server->anon_key}};
	// Each case pairs an auth endpoint and raw body with the expected status and exact msg text.
	struct Case {
		std::string target, body;
		int status;
		std::string msg;
	};
	// The CRLF address checks that line breaks never pass validation. The "[]" body is valid JSON
	// but not an object, and must read as unparsable. The pkce case with an unknown code gets 404,
	// the same status a reused code gets in the restart test.
	std::vector<Case> cases = {
	    {"/auth/v1/signup", "{not json", 400, "Could not parse request body as JSON"},
	    {"/auth/v1/signup", R"({"email":"x@example.test","password":"12345"})", 422, "Password should be at least 6 characters."},
	    {"/auth/v1/signup", R"({"email":"not-an-address","password":"123456"})", 400, "Unable to validate email address: invalid format"},
	    {"/auth/v1/signup", R"({"email":"a@b.c\r\nBcc: x@y.z","password":"123456"})", 400, "Unable to validate email address: invalid format"},
	    {"/auth/v1/signup", json{{"email", existing.email}, {"password", "another one"}}.dump(), 422, "User already registered"},
	    {"/auth/v1/token?grant_type=password", "[]", 400, "Could not parse request body as JSON"},
	    {"/auth/v1/token?grant_type=refresh_token", R"({"refresh_token":"made-up"})", 400, "Invalid Refresh Token: Refresh Token Not Found"},
	    {"/auth/v1/token?grant_type=pkce", R"({"auth_code":"made-up","code_verifier":"v"})", 404, "invalid flow state, no valid flow state found"},
	    {"/auth/v1/token?grant_type=magic", "{}", 400, "unsupported_grant_type"},
	};
	for (const auto& c : cases) {
		auto r = request(server->port, "POST", c.target, c.body, key);
		EXPECT_EQ(r.status, c.status) << c.target << " " << c.body;
		EXPECT_EQ(r.parsed()["msg"], c.msg) << c.target << " " << c.body;
	}
	// Sent without an apikey; an OAuth provider that is not enabled must be refused with its own
	// message.
	auto authorize = request(server->port, "GET", "/auth/v1/authorize?provider=github&redirect_to=orvane-api%3A%2F%2Fauth%2Fcallback");
	EXPECT_EQ(authorize.status, 400);
	EXPECT_EQ(authorize.parsed()["msg"], "Unsupported provider: provider is not enabled");
	// Without an apikey header the auth endpoints refuse with 401 before reading the body.
	auto no_key = request(server->port, "POST", "/auth/v1/token?grant_type=password", "{}");
	EXPECT_EQ(no_key.status, 401);
}

// ---- the security table ---------------------------------------------------------------------

TEST_F(CloudServer, RefusesCallersWithoutAValidToken) {
	User user = signUp(*server, "Tok");
	// Builds a correctly shaped token with never-expiring claims for this user but no valid
	// signature. The signature is lifted from the user's real token, so it belongs to different
	// claims.
	std::string header = b64url(R"({"alg":"HS256","typ":"JWT"})");
	std::string claims = b64url(json{{"sub", user.id}, {"role", "authenticated"}, {"exp", 4102444800LL}}.dump());
	std::string body_of_token = user.access_token.substr(user.access_token.find('.') + 1);
	body_of_token = body_of_token.substr(0, body_of_token.find('.'));
	// Same claims with an exp far in the past; the reused signature does not match these either.
	std::string expired_claims = b64url(json{{"sub", user.id}, {"role", "authenticated"}, {"exp", 1000}}.dump());
	std::string signature = user.access_token.substr(user.access_token.rfind('.') + 1);
	struct Case {
		std::string name;
		std::map<std::string, std::string> headers;
		int status;
	};
	// Each case must fail with 401 on a plain table read. "apikey not ours" puts the forged token
	// in the apikey slot. "alg none" drops the signature entirely.
	std::vector<Case> cases = {
	    {"no apikey", {{"authorization", "Bearer " + user.access_token}}, 401},
	    {"apikey not ours", {{"apikey", header + "." + claims + "." + signature}}, 401},
	    {"alg none", {{"apikey", server->anon_key}, {"authorization", "Bearer " + b64url(R"({"alg":"none","typ":"JWT"})") + "." + claims + "."}}, 401},
	    {"other secret", {{"apikey", server->anon_key}, {"authorization", "Bearer " + header + "." + claims + "." + signature}}, 401},
	    {"expired (re-signed claims fail too)", {{"apikey", server->anon_key}, {"authorization", "Bearer " + header + "." + expired_claims + "." + signature}}, 401},
	    {"garbage", {{"apikey", server->anon_key}, {"authorization", "Bearer abc"}}, 401},
	};
	for (const auto& c : cases) {
		auto r = request(server->port, "GET", "/rest/v1/collections?select=*", "", c.headers);
		EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
		auto j = r.parsed();
		// Every refusal must keep the error shape with all four fields: message, code, hint and
		// details.
		EXPECT_TRUE(j.contains("message") && j.contains("code") && j.contains("hint") && j.contains("details")) << c.name;
	}
}

TEST_F(CloudServer, ExpiredTokenIsRefusedWithItsOwnMessage) {
	// A second server whose tokens live three seconds gives a genuinely expired, correctly signed token.
	std::string other_dir = makeTempDir();
	// A second, private server, because only its three-second token lifetime yields a token that
	// is both correctly signed and expired.
	Server other;
	other.data_dir = other_dir + "/data";
	other.extra_args = {"--jwt-expiry", "3"};
	ASSERT_EQ(other.start(), "");
	User user = signUp(other, "Expiring");
	auto members = request(other.port, "GET", "/rest/v1/workspace_members?select=workspace_id", "", authHeaders(other, user.access_token));
	// Takes the first membership row; it relies on sign-up having created the personal workspace.
	std::string ws = members.parsed()[0]["workspace_id"];
	Realtime rt;
	ASSERT_EQ(rt.connect(other.port, other.anon_key), "");
	json config = {{"postgres_changes", json::array({{{"event", "*"}, {"schema", "public"}, {"table", "collections"},
	                                                   {"filter", "workspace_id=eq." + ws}}})}};
	rt.send({{"topic", "realtime:workspace:" + ws}, {"event", "phx_join"},
	         {"payload", {{"config", config}, {"access_token", user.access_token}}}, {"ref", "1"}, {"join_ref", "1"}});
	ASSERT_TRUE(rt.waitFor([](const json& m) { return m["ref"] == "1" && m["payload"]["status"] == "ok"; }, 3000));
	// Waits 3200 ms, just past the three-second lifetime, so the token the channel joined with has
	// expired.
	std::this_thread::sleep_for(std::chrono::milliseconds(3200));
	auto r = request(other.port, "GET", "/rest/v1/collections", "", authHeaders(other, user.access_token));
	EXPECT_EQ(r.status, 401);
	EXPECT_EQ(r.parsed()["message"], "JWT expired");
	// A fresh sign-in writes a row; the socket still holding the expired token is closed instead of fed.
	auto signin = request(other.port, "POST", "/auth/v1/token?grant_type=password",
	                      json{{"email", user.email}, {"password", "correct horse 1"}}.dump(), {{"apikey", other.anon_key}});
	ASSERT_EQ(signin.status, 200);
	auto write = request(other.port, "POST", "/rest/v1/collections", json{{"id", "exp-1"}, {"workspace_id", ws}}.dump(),
	                     authHeaders(other, signin.parsed()["access_token"]));
	EXPECT_EQ(write.status, 201) << write.body;
	// The socket still holds the expired token, so the expected result is a system error and not
	// the change.
	auto closed = rt.waitFor([](const json& m) { return m["event"] == "system" && m["payload"]["status"] == "error"; }, 3000);
	ASSERT_TRUE(closed);
	EXPECT_EQ((*closed)["payload"]["message"], "Token has expired");
	// No change event may follow within 300 ms of the closing error.
	EXPECT_FALSE(rt.waitFor([](const json& m) { return m["event"] == "postgres_changes"; }, 300));
	// …and a token of that server means nothing here.
	auto here = request(server->port, "GET", "/rest/v1/collections", "", authHeaders(*server, user.access_token));
	EXPECT_EQ(here.status, 401);
	other.stop();
	// Stops the second server before deleting its tree; a failing ASSERT above returns early and
	// skips both.
	removeTree(other_dir);
}

TEST_F(CloudServer, PoliciesDecideWhoReadsAndWritesWorkspaceRows) {
	User owner = signUp(*server, "Owner");
	User viewer = signUp(*server, "Viewer");
	User member = signUp(*server, "Member");
	User stranger = signUp(*server, "Stranger");
	// The viewer joins through sharedWorkspace; the member is added by a second invitation just
	// below.
	std::string ws = sharedWorkspace(owner, &viewer, "viewer");
	auto invite = rpc("create_workspace_invitation", {{"ws_id", ws}, {"member_role", "member"}}, owner.access_token);
	rpc("accept_workspace_invitation", {{"invite_token", invite["invite_token"]}}, member.access_token);
	// merge-duplicates turns a POST with an existing id into an update. A refused write therefore
	// attempts to overwrite the owner's row, not just to insert.
	auto prefer = std::map<std::string, std::string>{{"prefer", "resolution=merge-duplicates, return=representation"}};
	json row = {{"id", "col-sec-1"}, {"workspace_id", ws}, {"name", "Secret API"}};
	auto created = rest("POST", "/rest/v1/collections?select=updated_at", owner.access_token, row.dump(), prefer);
	ASSERT_EQ(created.status, 201) << created.body;

	// Reads: members see the row, a stranger and the anonymous key see nothing.
	EXPECT_EQ(rest("GET", "/rest/v1/collections?id=eq.col-sec-1", viewer.access_token).parsed().size(), 1u);
	EXPECT_EQ(rest("GET", "/rest/v1/collections?id=eq.col-sec-1", stranger.access_token).parsed().size(), 0u);
	// With only the anon key the role lacks table privileges altogether. The result is 401 with
	// the database's own permission message, not an empty list.
	auto anon_read = rest("GET", "/rest/v1/collections?id=eq.col-sec-1", "");
	EXPECT_EQ(anon_read.status, 401) << anon_read.body;
	EXPECT_EQ(anon_read.parsed().value("message", ""), "permission denied for table collections");

	struct Write {
		std::string who;
		std::string token;
		int status;
	};
	// A stranger and a viewer hold real sessions but no write right (403); the anon key has no
	// session (401).
	std::vector<Write> writes = {{"stranger", stranger.access_token, 403}, {"viewer", viewer.access_token, 403},
	                             {"anon key", "", 401}};
	for (const auto& w : writes) {
		json evil = {{"id", "col-sec-1"}, {"workspace_id", ws}, {"name", "hijacked by " + w.who}};
		auto r = rest("POST", "/rest/v1/collections", w.token, evil.dump(), prefer);
		EXPECT_EQ(r.status, w.status) << w.who << ": " << r.body;
		EXPECT_TRUE(r.parsed().contains("code") && r.parsed().contains("message")) << w.who;
		// A PATCH whose filter matches only rows hidden from the caller can update nothing and
		// still answer 204. So either answer is accepted, and the owner's read below is the real
		// check.
		auto patch = rest("PATCH", "/rest/v1/collections?id=eq.col-sec-1", w.token, R"({"name":"patched"})");
		EXPECT_TRUE(patch.status == 204 || patch.status >= 400) << w.who;
	}
	auto now = rest("GET", "/rest/v1/collections?id=eq.col-sec-1", owner.access_token).parsed();
	ASSERT_EQ(now.size(), 1u);
	EXPECT_EQ(now[0]["name"], "Secret API");

	// A member may edit content but not roles.
	auto edit = rest("POST", "/rest/v1/collections", member.access_token,
	                 json{{"id", "col-sec-1"}, {"workspace_id", ws}, {"name", "Edited"}}.dump(), prefer);
	EXPECT_EQ(edit.status, 201) << edit.body;
	int status = 0;
	// Changing roles is refused for a member with 403 and a "not allowed" message. The viewer's
	// role is then checked to be unchanged.
	auto refused = rpc("set_workspace_member_role", {{"ws_id", ws}, {"target_user", viewer.id}, {"new_role", "admin"}},
	                   member.access_token, &status);
	EXPECT_EQ(status, 403);
	EXPECT_NE(refused["message"].get<std::string>().find("not allowed"), std::string::npos);
	auto roles = rpc("list_workspace_members", {{"ws_id", ws}}, owner.access_token);
	for (const auto& m : roles) {
		if (m["user_id"] == viewer.id) {
			EXPECT_EQ(m["role"], "viewer");
		}
	}
	// A non-member may not even list the members.
	auto stranger_list = rpc("list_workspace_members", {{"ws_id", ws}}, stranger.access_token, &status);
	EXPECT_GE(status, 400);
}

TEST_F(CloudServer, SqlInValuesAndIdentifiersIsInert) {
	User user = signUp(*server, "Inject");
	std::string ws = personalWorkspace(user);
	// Seeds one row so that the final check can prove no injected DROP or DELETE ran.
	rest("POST", "/rest/v1/collections", user.access_token,
	     json{{"id", "inj-1"}, {"workspace_id", ws}, {"name", "x"}}.dump(), {{"prefer", "resolution=merge-duplicates"}});
	struct Case {
		std::string target;
		int status;
	};
	// Only the first case is well-formed: its quoted text is treated as a literal id value,
	// matching nothing with 200. Every other case smuggles SQL into a column list, a filter name,
	// an order or a limit and must be refused with 400. pg_roles is not an exposed table, so it
	// gives 404.
	std::vector<Case> cases = {
	    {"/rest/v1/collections?id=eq.inj-1'%20OR%20'1'='1", 200},  // a value: matches nothing
	    {"/rest/v1/collections?select=id;drop%20table%20collections", 400},
	    {"/rest/v1/collections?select=id,name%22%20from%20auth.users--", 400},
	    {"/rest/v1/collections?id%22%3Bdrop%20table%20collections--=eq.1", 400},
	    {"/rest/v1/collections?order=name;delete%20from%20collections", 400},
	    {"/rest/v1/collections?order=nosuchcolumn.desc", 400},
	    {"/rest/v1/collections?limit=1;select", 400},
	    {"/rest/v1/collections?select=id::text%20from%20x", 400},
	    {"/rest/v1/pg_roles?select=*", 404},
	};
	for (const auto& c : cases) {
		auto r = rest("GET", c.target, user.access_token);
		EXPECT_EQ(r.status, c.status) << c.target << ": " << r.body;
		if (c.status == 200) EXPECT_EQ(r.parsed().size(), 0u);
		else EXPECT_TRUE(r.parsed().contains("code")) << c.target;
	}
	// The seeded row is still present after all cases.
	auto still = rest("GET", "/rest/v1/collections?id=eq.inj-1", user.access_token).parsed();
	EXPECT_EQ(still.size(), 1u);
}

TEST_F(CloudServer, InvitationTokensDieOnRevocationAndExpiry) {
	User owner = signUp(*server, "Inviter");
	User guest = signUp(*server, "Guest");
	std::string ws = sharedWorkspace(owner, nullptr, "member");
	auto revoked = rpc("create_workspace_invitation", {{"ws_id", ws}, {"member_role", "member"}}, owner.access_token);
	// Revokes the invitation right after creating it; its token must then be refused.
	rpc("revoke_workspace_invitation", {{"invitation_id", revoked["invitation_id"]}}, owner.access_token);
	int status = 0;
	auto r1 = rpc("accept_workspace_invitation", {{"invite_token", revoked["invite_token"]}}, guest.access_token, &status);
	EXPECT_EQ(status, 400);
	// rfind(prefix, 0) == 0 checks that the message starts with the prefix and allows trailing
	// detail.
	EXPECT_EQ(r1["message"].get<std::string>().rfind("Invitation has been revoked", 0), 0u) << r1.dump();

	auto expiring = rpc("create_workspace_invitation", {{"ws_id", ws}, {"member_role", "member"}}, owner.access_token);
	PGconn* admin = superuser();
	ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
	std::string id = expiring["invitation_id"];
	const char* values[] = {id.c_str()};
	// The API offers no way to age an invitation, so expires_at is pushed a day into the past
	// directly. The id goes in as a text parameter cast to uuid. The result is discarded, and a
	// failed update shows up as a wrong message below.
	PQclear(PQexecParams(admin, "UPDATE public.workspace_invitations SET expires_at = now() - interval '1 day' WHERE id = $1::uuid",
	                     1, nullptr, values, nullptr, nullptr, 0));
	PQfinish(admin);
	auto r2 = rpc("accept_workspace_invitation", {{"invite_token", expiring["invite_token"]}}, guest.access_token, &status);
	EXPECT_EQ(status, 400);
	EXPECT_EQ(r2["message"].get<std::string>().rfind("Invitation has expired", 0), 0u) << r2.dump();
	// The same expired token presented anonymously must fail on authentication first.
	auto anon = rpc("accept_workspace_invitation", {{"invite_token", expiring["invite_token"]}}, "", &status);
	EXPECT_EQ(anon["message"], "Not authenticated");
	auto members = rpc("list_workspace_members", {{"ws_id", ws}}, owner.access_token);
	// Neither invitation was accepted, so the owner remains the only member.
	EXPECT_EQ(members.size(), 1u);
}

// ---- REST conformance -----------------------------------------------------------------------

TEST_F(CloudServer, PagesOfAThousandWithExactCount) {
	User user = signUp(*server, "Pager");
	std::string ws = personalWorkspace(user);
	json rows = json::array();
	for (int i = 0; i < 2500; ++i) {
		char id[32];
		// Zero-padded ids make text order equal numeric order, so order=id.asc yields page-0000 …
		// page-2499. Without padding, "page-10" would sort before "page-2".
		std::snprintf(id, sizeof id, "page-%04d", i);
		rows.push_back({{"id", id}, {"workspace_id", ws}, {"name", "Row " + std::to_string(i)}, {"sort_order", i}});
	}
	// All 2500 rows go in one bulk upsert.
	auto bulk = rest("POST", "/rest/v1/collections", user.access_token, rows.dump(), {{"prefer", "resolution=merge-duplicates"}});
	ASSERT_EQ(bulk.status, 201) << bulk.body;
	std::vector<std::string> seen;
	std::vector<std::string> ranges;
	// Pages of 1000 until a short page. 2500 rows give pages at offsets 0, 1000 and 2000; the last
	// holds 500 rows and ends the loop. A total divisible by 1000 would add one more, empty
	// request.
	for (int offset = 0;; offset += 1000) {
		auto page = rest("GET",
		                 "/rest/v1/collections?select=*&workspace_id=eq." + ws + "&deleted_at=is.null&order=id.asc&offset=" +
		                     std::to_string(offset) + "&limit=1000",
		                 user.access_token, "", {{"prefer", "count=exact"}});
		ASSERT_TRUE(page.status == 200 || page.status == 206) << page.body;
		ranges.push_back(page.header("content-range"));
		for (const auto& r : page.parsed()) seen.push_back(r["id"]);
		if (page.parsed().size() < 1000) break;
	}
	EXPECT_EQ(seen.size(), 2500u);
	EXPECT_EQ(seen.front(), "page-0000");
	EXPECT_EQ(seen.back(), "page-2499");
	EXPECT_EQ(ranges, (std::vector<std::string>{"0-999/2500", "1000-1999/2500", "2000-2499/2500"}));
	// Without count=exact the total is unknown, so content-range ends in "*".
	auto plain = rest("GET", "/rest/v1/collections?select=id&workspace_id=eq." + ws + "&limit=1", user.access_token);
	EXPECT_EQ(plain.status, 200);
	EXPECT_EQ(plain.header("content-range"), "0-0/*");
}

TEST_F(CloudServer, UpsertMergesAndReturnsTheDatabasesStamp) {
	User user = signUp(*server, "Upserter");
	std::string ws = personalWorkspace(user);
	auto prefer = std::map<std::string, std::string>{{"prefer", "resolution=merge-duplicates, return=representation"}};
	// The client-sent updated_at must be ignored: the first reply's stamp may not start with
	// "2001".
	json row = {{"id", "up-1"}, {"workspace_id", ws}, {"name", "First"}, {"description", "kept"},
	            {"updated_at", "2001-01-01T00:00:00Z"}};
	auto first = rest("POST", "/rest/v1/collections?select=updated_at", user.access_token, row.dump(), prefer);
	ASSERT_EQ(first.status, 201) << first.body;
	ASSERT_EQ(first.parsed().size(), 1u);
	// select on a write limits the returned representation to the named columns, here one.
	EXPECT_EQ(first.parsed()[0].size(), 1u) << "select=updated_at returns only that column";
	std::string stamp1 = first.parsed()[0]["updated_at"];
	EXPECT_EQ(stamp1.rfind("2001", 0), std::string::npos) << "the database stamps updated_at, not the client";
	// The second upsert names only the id, workspace and name. Merge must keep the earlier
	// description.
	auto second = rest("POST", "/rest/v1/collections?select=updated_at,name,description", user.access_token,
	                   json{{"id", "up-1"}, {"workspace_id", ws}, {"name", "Second"}}.dump(), prefer);
	ASSERT_EQ(second.status, 201) << second.body;
	auto merged = second.parsed()[0];
	EXPECT_EQ(merged["name"], "Second");
	EXPECT_EQ(merged["description"], "kept") << "merge keeps columns the upsert did not name";
	// Compares timestamps as strings, which orders them correctly only while both use the same
	// format and offset.
	EXPECT_GT(merged["updated_at"].get<std::string>(), stamp1);

	// Soft delete through PATCH with a filter; the listing filter then leaves it out.
	auto del = rest("PATCH", "/rest/v1/collections?id=eq.up-1", user.access_token,
	                R"({"deleted_at":"2026-12-15T10:00:00Z"})", {{"prefer", "return=representation"}});
	ASSERT_EQ(del.status, 200) << del.body;
	EXPECT_FALSE(del.parsed()[0]["deleted_at"].is_null());
	EXPECT_EQ(rest("GET", "/rest/v1/collections?workspace_id=eq." + ws + "&id=eq.up-1&deleted_at=is.null", user.access_token)
	              .parsed()
	              .size(),
	          0u);
	// The single-object accept header turns a one-row result into a bare object and a zero-row
	// result into 406 with PGRST116.
	auto single = rest("GET", "/rest/v1/collections?id=eq.up-1", user.access_token, "",
	                   {{"accept", "application/vnd.pgrst.object+json"}});
	EXPECT_EQ(single.status, 200);
	EXPECT_TRUE(single.parsed().is_object());
	auto none = rest("GET", "/rest/v1/collections?id=eq.nothing", user.access_token, "",
	                 {{"accept", "application/vnd.pgrst.object+json"}});
	EXPECT_EQ(none.status, 406);
	EXPECT_EQ(none.parsed()["code"], "PGRST116");
}

TEST_F(CloudServer, BadWritesAreRefusedAndWriteNothing) {
	User user = signUp(*server, "Careless");
	std::string ws = personalWorkspace(user);
	auto prefer = std::map<std::string, std::string>{{"prefer", "resolution=merge-duplicates"}};
	struct Case {
		std::string name, method, target, body;
		int status;
		std::string code;
	};
	// One MiB plus 10 bytes, so the wrapped body goes past the --body-limit the suite started
	// with.
	std::string big(1024 * 1024 + 10, 'x');
	// "wrong type in array" pairs a valid bad-4 with an invalid bad-5, so the whole batch must
	// fail, not only the bad row. "function with wrong argument" passes name instead of ws_name;
	// no function matches that signature, so it is 404, not 400.
	std::vector<Case> cases = {
	    {"malformed json", "POST", "/rest/v1/collections", "{\"id\": \"bad-1\",", 400, "PGRST102"},
	    {"unknown column", "POST", "/rest/v1/collections", json{{"id", "bad-2"}, {"workspace_id", ws}, {"nope", 1}}.dump(), 400, "PGRST204"},
	    {"wrong type", "POST", "/rest/v1/collections", json{{"id", "bad-3"}, {"workspace_id", "not-a-uuid"}}.dump(), 400, "22P02"},
	    {"wrong type in array", "POST", "/rest/v1/collections",
	     json::array({{{"id", "bad-4"}, {"workspace_id", ws}}, {{"id", "bad-5"}, {"workspace_id", ws}, {"favorite", "perhaps"}}}).dump(), 400, "22P02"},
	    {"not an object", "POST", "/rest/v1/collections", "42", 400, "PGRST102"},
	    {"huge body", "POST", "/rest/v1/collections", "[\"" + big + "\"]", 413, "PGRST413"},
	    {"unknown table", "POST", "/rest/v1/no_such_table", "{}", 404, "PGRST205"},
	    {"patch unknown column", "PATCH", "/rest/v1/collections?id=eq.bad-1", R"({"evil":"1"})", 400, "PGRST204"},
	    {"unknown function", "POST", "/rest/v1/rpc/drop_everything", "{}", 404, "PGRST202"},
	    {"function with wrong argument", "POST", "/rest/v1/rpc/create_shared_workspace", R"({"name":"x"})", 404, "PGRST202"},
	    {"function argument of wrong type", "POST", "/rest/v1/rpc/list_workspace_members", R"({"ws_id":"zzz"})", 400, "22P02"},
	};
	for (const auto& c : cases) {
		// Every case carries the merge prefer header; for cases other than POST it is just an
		// extra header.
		auto r = rest(c.method, c.target, user.access_token, c.body, prefer);
		EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
		auto j = r.parsed();
		EXPECT_EQ(j.value("code", ""), c.code) << c.name << ": " << r.body;
		EXPECT_TRUE(j.contains("message") && j.contains("details") && j.contains("hint")) << c.name;
	}
	// like.bad-* uses * as the wildcard; no row from any case may exist, including the valid
	// bad-4.
	auto written = rest("GET", "/rest/v1/collections?select=id&id=like.bad-*", user.access_token).parsed();
	EXPECT_EQ(written.size(), 0u) << written.dump();
	// The server is still answering on a fresh connection after the refused body.
	EXPECT_EQ(rest("GET", "/rest/v1/collections?limit=1", user.access_token).status, 200);
}

TEST_F(CloudServer, EmbeddedJoinsAndRemoteProcedures) {
	User owner = signUp(*server, "Grace Hopper");
	User mate = signUp(*server, "Mate");
	std::string ws = sharedWorkspace(owner, &mate, "member");
	// The many-to-one embed must give workspaces as an object, not an array, on every row.
	auto list = rest("GET",
	                 "/rest/v1/workspace_members?select=role,workspace_id,workspaces(id,name,is_personal,created_by,created_at)&user_id=eq." +
	                     owner.id,
	                 owner.access_token);
	ASSERT_EQ(list.status, 200) << list.body;
	bool found_team = false;
	for (const auto& row : list.parsed()) {
		ASSERT_TRUE(row["workspaces"].is_object()) << row.dump();
		if (row["workspace_id"] == ws) {
			found_team = true;
			EXPECT_EQ(row["workspaces"]["name"], "Team");
			EXPECT_EQ(row["role"], "owner");
		}
	}
	EXPECT_TRUE(found_team);
	// Embeds profiles through the membership; the display names come from the names passed to
	// signUp.
	auto people = rest("GET", "/rest/v1/workspace_members?select=user_id,role,profiles(display_name)&workspace_id=eq." + ws,
	                   owner.access_token);
	ASSERT_EQ(people.status, 200) << people.body;
	std::set<std::string> names;
	for (const auto& row : people.parsed()) names.insert(row["profiles"]["display_name"].get<std::string>());
	EXPECT_EQ(names, (std::set<std::string>{"Grace Hopper", "Mate"}));

	// Scalar result, table result, void result (204) and the vault round trip with the server's key.
	auto members = rpc("list_workspace_members", {{"ws_id", ws}}, owner.access_token);
	EXPECT_EQ(members.size(), 2u);
	std::string secret = rpc("upsert_workspace_secret", {{"ws_id", ws}, {"secret_name", "API_KEY"}, {"plain_value", "s3cr3t"}},
	                         owner.access_token);
	EXPECT_EQ(rpc("reveal_workspace_secret", {{"target_id", secret}}, owner.access_token), "s3cr3t");
	int status = 0;
	// The other member has no grant yet, so reveal is refused with 403 until
	// grant_workspace_secret_access runs.
	auto denied = rpc("reveal_workspace_secret", {{"target_id", secret}}, mate.access_token, &status);
	EXPECT_EQ(status, 403);
	EXPECT_NE(denied["message"].get<std::string>().find("no access"), std::string::npos);
	rpc("grant_workspace_secret_access", {{"target_secret_id", secret}, {"target_user_id", mate.id}}, owner.access_token, &status);
	EXPECT_EQ(status, 204);
	EXPECT_EQ(rpc("reveal_workspace_secret", {{"target_id", secret}}, mate.access_token), "s3cr3t");
	// The value is stored encrypted.
	PGconn* admin = superuser();
	// encode(..., 'escape') renders the bytea as text, so position would find the plaintext if it
	// were stored as-is. A count of 0 means no row holds it in the clear.
	PGresult* res = PQexec(admin, "SELECT count(*) FROM public.workspace_secret_values WHERE position('s3cr3t' in encode(ciphertext, 'escape')) > 0");
	EXPECT_STREQ(PQgetvalue(res, 0, 0), "0");
	PQclear(res);
	PQfinish(admin);
}

// ---- realtime -------------------------------------------------------------------------------

bool isEvent(const json& m, const std::string& type, const std::string& id) {
	// Matches a change event by type and row id. The id is looked up in new or old, because a
	// DELETE carries only old.
	return m.value("event", "") == "postgres_changes" && m["payload"]["data"]["eventType"] == type &&
	       (m["payload"]["data"]["new"].value("id", "") == id || m["payload"]["data"]["old"].value("id", "") == id);
}

TEST_F(CloudServer, PhoenixJoinHeartbeatAndLeave) {
	User user = signUp(*server, "Phoenix");
	std::string ws = personalWorkspace(user);
	Realtime rt;
	ASSERT_EQ(rt.connect(server->port, server->anon_key), "");
	// A heartbeat goes to the reserved "phoenix" topic and is answered with a phx_reply of the
	// same ref.
	rt.send({{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", "hb1"}});
	auto hb = rt.waitFor([](const json& m) { return m["ref"] == "hb1"; }, 3000);
	ASSERT_TRUE(hb);
	EXPECT_EQ((*hb)["event"], "phx_reply");
	EXPECT_EQ((*hb)["payload"]["status"], "ok");

	// Two subscriptions in one join: all events on this workspace's collections, and updates of
	// the workspace row itself.
	json config = {{"postgres_changes", json::array({{{"event", "*"}, {"schema", "public"}, {"table", "collections"},
	                                                   {"filter", "workspace_id=eq." + ws}},
	                                                  {{"event", "UPDATE"}, {"schema", "public"}, {"table", "workspaces"},
	                                                   {"filter", "id=eq." + ws}}})}};
	std::string topic = "realtime:workspace:" + ws;
	rt.send({{"topic", topic}, {"event", "phx_join"}, {"payload", {{"config", config}, {"access_token", user.access_token}}},
	         {"ref", "1"}, {"join_ref", "1"}});
	auto joined = rt.waitFor([](const json& m) { return m["event"] == "phx_reply" && m["ref"] == "1"; }, 3000);
	ASSERT_TRUE(joined);
	EXPECT_EQ((*joined)["payload"]["status"], "ok") << joined->dump();
	// The join reply must list the subscriptions in the order requested, each with a numeric id.
	auto subs = (*joined)["payload"]["response"]["postgres_changes"];
	ASSERT_EQ(subs.size(), 2u);
	EXPECT_TRUE(subs[0]["id"].is_number());
	EXPECT_EQ(subs[0]["table"], "collections");
	// The system message with status ok follows the reply once the subscriptions are active.
	auto system = rt.waitFor([](const json& m) { return m["event"] == "system"; }, 3000);
	ASSERT_TRUE(system);
	EXPECT_EQ((*system)["payload"]["status"], "ok");

	// Refreshes the channel's token with the same token. No reply is awaited for ref 2, and the
	// leave with ref 3 comes right after.
	rt.send({{"topic", topic}, {"event", "access_token"}, {"payload", {{"access_token", user.access_token}}}, {"ref", "2"}});
	rt.send({{"topic", topic}, {"event", "phx_leave"}, {"payload", json::object()}, {"ref", "3"}, {"join_ref", "1"}});
	auto left = rt.waitFor([](const json& m) { return m["event"] == "phx_reply" && m["ref"] == "3"; }, 3000);
	ASSERT_TRUE(left);
	EXPECT_EQ((*left)["payload"]["status"], "ok");
	// After the leave reply the server closes the channel with phx_close.
	EXPECT_TRUE(rt.waitFor([](const json& m) { return m["event"] == "phx_close"; }, 3000));

	// Refused joins: a forged token, an unknown table, a filter on a column that does not exist.
	struct Case {
		std::string name;
		json payload;
	};
	// Each refused join uses its own topic and ref. The "unknown table" case asks for a system
	// catalog, and the "bad filter" case puts SQL into the column name.
	std::vector<Case> bad = {
	    {"forged token", {{"config", config}, {"access_token", "x.y.z"}}},
	    {"unknown table", {{"config", {{"postgres_changes", json::array({{{"event", "*"}, {"schema", "public"}, {"table", "pg_authid"}}})}}}}},
	    {"bad filter", {{"config", {{"postgres_changes", json::array({{{"event", "*"}, {"schema", "public"}, {"table", "collections"},
	                                                                   {"filter", "x;drop=eq.1"}}})}}}}},
	};
	// Refs start at 11, clear of the 1–3 used above, so waitFor cannot match an earlier reply.
	int n = 10;
	for (const auto& c : bad) {
		std::string ref = std::to_string(++n);
		rt.send({{"topic", "realtime:bad" + ref}, {"event", "phx_join"}, {"payload", c.payload}, {"ref", ref}});
		auto reply = rt.waitFor([&](const json& m) { return m["ref"] == ref; }, 3000);
		ASSERT_TRUE(reply) << c.name;
		EXPECT_EQ((*reply)["payload"]["status"], "error") << c.name;
	}
}

TEST_F(CloudServer, ChangesReachMembersOnlyAsTheyMaySeeThem) {
	User owner = signUp(*server, "RtOwner");
	User mate = signUp(*server, "RtMate");
	User outsider = signUp(*server, "RtOutsider");
	std::string ws = sharedWorkspace(owner, &mate, "member");
	// Uses EXPECT, because an ASSERT inside the lambda would only return from the lambda, not end
	// the test.
	auto subscribe = [&](Realtime& rt, const User& who) {
		EXPECT_EQ(rt.connect(server->port, server->anon_key), "");
		json config = {{"postgres_changes", json::array({{{"event", "*"}, {"schema", "public"}, {"table", "collections"},
		                                                   {"filter", "workspace_id=eq." + ws}},
		                                                  {{"event", "*"}, {"schema", "public"}, {"table", "workspace_members"},
		                                                   {"filter", "workspace_id=eq." + ws}}})}};
		rt.send({{"topic", "realtime:workspace:" + ws}, {"event", "phx_join"},
		         {"payload", {{"config", config}, {"access_token", who.access_token}}}, {"ref", "1"}, {"join_ref", "1"}});
		auto reply = rt.waitFor([](const json& m) { return m["ref"] == "1"; }, 3000);
		EXPECT_TRUE(reply && (*reply)["payload"]["status"] == "ok");
	};
	Realtime member_rt, outsider_rt;
	// The mate is a member. The outsider joins the same topic with the same filter but is not a
	// member; their join is expected to be accepted, with nothing delivered.
	subscribe(member_rt, mate);
	subscribe(outsider_rt, outsider);
	auto prefer = std::map<std::string, std::string>{{"prefer", "resolution=merge-duplicates, return=representation"}};

	rest("POST", "/rest/v1/collections", owner.access_token, json{{"id", "rt-1"}, {"workspace_id", ws}, {"name", "Live"}}.dump(), prefer);
	// Each change must arrive within one second of the write.
	auto inserted = member_rt.waitFor([](const json& m) { return isEvent(m, "INSERT", "rt-1"); }, 1000);
	ASSERT_TRUE(inserted) << "insert event within 1 s";
	auto data = (*inserted)["payload"]["data"];
	EXPECT_EQ(data["schema"], "public");
	EXPECT_EQ(data["table"], "collections");
	EXPECT_EQ(data["new"]["name"], "Live");
	EXPECT_FALSE(data["commit_timestamp"].get<std::string>().empty());
	// The payload carries the errors field even when there are none.
	EXPECT_TRUE(data.contains("errors"));
	EXPECT_EQ((*inserted)["topic"], "realtime:workspace:" + ws);

	rest("PATCH", "/rest/v1/collections?id=eq.rt-1", owner.access_token, R"({"name":"Renamed"})");
	auto updated = member_rt.waitFor([](const json& m) { return isEvent(m, "UPDATE", "rt-1"); }, 1000);
	ASSERT_TRUE(updated) << "update event within 1 s";
	EXPECT_EQ((*updated)["payload"]["data"]["new"]["name"], "Renamed");

	// Removing the mate deletes a workspace_members row, and that DELETE must still reach the
	// removed member's socket.
	rpc("remove_workspace_member", {{"ws_id", ws}, {"target_user", mate.id}}, owner.access_token);
	auto removed = member_rt.waitFor(
	    [](const json& m) {
		    return m.value("event", "") == "postgres_changes" && m["payload"]["data"]["eventType"] == "DELETE" &&
		           m["payload"]["data"]["table"] == "workspace_members";
	    },
	    1000);
	ASSERT_TRUE(removed) << "delete event within 1 s";
	EXPECT_EQ((*removed)["payload"]["data"]["old"]["user_id"], mate.id);

	// Once removed, the former member gets nothing more of the workspace either.
	rest("POST", "/rest/v1/collections", owner.access_token, json{{"id", "rt-2"}, {"workspace_id", ws}, {"name", "After"}}.dump(), prefer);
	// The outsider must get no change from the second insert within 1.5 s.
	auto leak = outsider_rt.waitFor([](const json& m) { return m.value("event", "") == "postgres_changes"; }, 1500);
	EXPECT_FALSE(leak) << "a non-member subscribed with the workspace filter received " << leak->dump();
	// The removed member's socket kept collecting during the outsider's wait. So this short wait
	// covers about 2 s after the insert.
	auto late = member_rt.waitFor([](const json& m) { return isEvent(m, "INSERT", "rt-2"); }, 500);
	EXPECT_FALSE(late);
}

// ---- functions and storage ------------------------------------------------------------------

TEST_F(CloudServer, InviteMailGoesToTheOutbox) {
	User user = signUp(*server, "Mailer");
	// The CRLF and Bcc in workspaceName check that user text cannot add mail headers.
	json body = {{"to", "teammate@example.test"},      {"workspaceName", "Team\r\nBcc: evil@example.test"},
	             {"inviteUrl", "orvane-api://invite?token=abc"}, {"inviteWebUrl", "http://127.0.0.1/functions/v1/invite-open?token=abc"},
	             {"inviterEmail", user.email},        {"role", "member"}};
	auto r = request(server->port, "POST", "/functions/v1/send-workspace-invite", body.dump(), authHeaders(*server, user.access_token));
	ASSERT_EQ(r.status, 200) << r.body;
	EXPECT_EQ(r.parsed()["sent"], true);
	std::string eml;
	// Scans every outbox file and keeps the text of the last one that mentions the recipient.
	for (const auto& f : std::filesystem::directory_iterator(dir + "/outbox")) {
		std::ifstream in(f.path());
		std::stringstream ss;
		ss << in.rdbuf();
		if (ss.str().find("teammate@example.test") != std::string::npos) eml = ss.str();
	}
	ASSERT_FALSE(eml.empty());
	EXPECT_NE(eml.find("orvane-api://invite?token=abc"), std::string::npos);
	EXPECT_EQ(eml.find("\r\nBcc:"), std::string::npos) << "no header injection through the workspace name";

	struct Case {
		std::string name;
		json body;
		std::string token;
		int status;
	};
	// Each case changes one thing from the accepted body. "anonymous" sends the anon key as
	// bearer, which gets 401; the others need a user session and must still fail with 400.
	std::vector<Case> refused = {
	    {"anonymous", body, "", 401},
	    {"two recipients", with(body, "to", "a@example.test, b@example.test"), user.access_token, 400},
	    {"header in address", with(body, "to", "a@example.test\r\nBcc: b@example.test"), user.access_token, 400},
	    {"foreign link", with(body, "inviteUrl", "https://phish.example/"), user.access_token, 400},
	};
	for (auto c : refused) {
		auto x = request(server->port, "POST", "/functions/v1/send-workspace-invite", c.body.dump(),
		                 c.token.empty() ? authHeaders(*server) : authHeaders(*server, c.token));
		EXPECT_EQ(x.status, c.status) << c.name << ": " << x.body;
		EXPECT_TRUE(x.parsed().contains("error")) << c.name;
	}
}

TEST_F(CloudServer, InvitePageEscapesTheToken) {
	// The token is an HTML script tag plus a quote. The page must not echo the tag, and must
	// percent-encode the token in the app link, parentheses included.
	auto r = request(server->port, "GET", "/functions/v1/invite-open?token=%3Cscript%3Ealert(1)%3C%2Fscript%3E%22");
	ASSERT_EQ(r.status, 200);
	EXPECT_NE(r.header("content-type").find("text/html"), std::string::npos);
	EXPECT_EQ(r.body.find("<script>"), std::string::npos);
	EXPECT_NE(r.body.find("orvane-api://invite?token=%3Cscript%3Ealert%281%29%3C%2Fscript%3E%22"), std::string::npos);
	// A token of letters, digits, '_' and '-' needs no encoding and appears as it is inside the
	// href.
	auto plain = request(server->port, "GET", "/functions/v1/invite-open?token=abc_DEF-123");
	EXPECT_NE(plain.body.find("href=\"orvane-api://invite?token=abc_DEF-123\""), std::string::npos);
}

TEST_F(CloudServer, PublicStorageServesFilesAndNothingOutside) {
	auto r = request(server->port, "GET", "/storage/v1/object/public/zephra-updates/stable/latest.json");
	EXPECT_EQ(r.status, 200);
	EXPECT_EQ(r.parsed()["version"], "9.9.9");
	// Covers a plain "../" escape, the dots percent-encoded, the slashes percent-encoded, and a
	// plain missing file. Each must give 400 or 404 and must never contain the marker from
	// secret.txt.
	for (std::string target : {"/storage/v1/object/public/zephra-updates/../../secret.txt",
	                           "/storage/v1/object/public/zephra-updates/%2e%2e/%2e%2e/secret.txt",
	                           "/storage/v1/object/public/zephra-updates/..%2f..%2fsecret.txt",
	                           "/storage/v1/object/public/zephra-updates/stable/missing.json"}) {
		auto x = request(server->port, "GET", target);
		EXPECT_TRUE(x.status == 400 || x.status == 404) << target << " " << x.status;
		EXPECT_EQ(x.body.find("outside"), std::string::npos) << target;
	}
}

// ---- restart durability and the second start ------------------------------------------------

TEST(CloudServerRestart, AcknowledgedWritesSurviveSigkill) {
	std::string dir = makeTempDir();
	Server server;
	server.data_dir = dir + "/data";
	// Confirmation is required here, so sign-up gives no session, and links are read from this
	// server's own outbox.
	server.extra_args = {"--confirm-email", "--outbox", dir + "/outbox"};
	ASSERT_EQ(server.start(), "");
	std::string first_key = server.anon_key;

	// Sign-up with confirmation: no session until the link from the e-mail is opened.
	std::string email = "confirm-me@example.test";
	auto signup = request(server.port, "POST", "/auth/v1/signup", json{{"email", email}, {"password", "secret123"}}.dump(),
	                      {{"apikey", server.anon_key}});
	ASSERT_EQ(signup.status, 200) << signup.body;
	EXPECT_FALSE(signup.parsed().contains("access_token"));
	auto early = request(server.port, "POST", "/auth/v1/token?grant_type=password",
	                     json{{"email", email}, {"password", "secret123"}}.dump(), {{"apikey", server.anon_key}});
	EXPECT_EQ(early.parsed()["msg"], "Email not confirmed");
	std::string link;
	// Takes the verify link from the confirmation mail. If several lines match, the last one wins.
	for (const auto& f : std::filesystem::directory_iterator(dir + "/outbox")) {
		std::ifstream in(f.path());
		std::string line;
		while (std::getline(in, line))
			if (line.find("/auth/v1/verify?") != std::string::npos) link = line.substr(line.find("/auth/v1/verify?"));
	}
	ASSERT_FALSE(link.empty());
	while (!link.empty() && (link.back() == '\r' || link.back() == '\n')) link.pop_back();
	EXPECT_EQ(request(server.port, "GET", link).status, 200);
	// Opening the same link again must give 403, since a link works once.
	EXPECT_EQ(request(server.port, "GET", link).status, 403) << "a confirmation link works once";
	auto signin = request(server.port, "POST", "/auth/v1/token?grant_type=password",
	                      json{{"email", email}, {"password", "secret123"}}.dump(), {{"apikey", server.anon_key}});
	ASSERT_EQ(signin.status, 200) << signin.body;

	// With a PKCE challenge the confirmation link returns to the app with a one-time code, which
	// only the holder of the verifier can exchange, once.
	std::string verifier = "a-verifier-of-enough-length-0123456789abcdef";
	// Signs up an address with a PKCE challenge and a redirect target. It finds that address's
	// mail and cuts the verify link at the end of its line. Opening the link must give 303 to the
	// app callback with ?code=, and the code after "code=" is returned.
	auto codeFor = [&](const std::string& address) {
		auto r = request(server.port, "POST", "/auth/v1/signup?redirect_to=orvane-api%3A%2F%2Fauth%2Fcallback",
		                 json{{"email", address}, {"password", "secret123"}, {"code_challenge", verifier},
		                      {"code_challenge_method", "plain"}}
		                     .dump(),
		                 {{"apikey", server.anon_key}});
		EXPECT_EQ(r.status, 200) << r.body;
		std::string link;
		for (const auto& f : std::filesystem::directory_iterator(dir + "/outbox")) {
			std::ifstream in(f.path());
			std::stringstream ss;
			ss << in.rdbuf();
			std::string text = ss.str();
			if (text.find(address) == std::string::npos) continue;
			auto at = text.find("/auth/v1/verify?");
			link = text.substr(at, text.find_first_of("\r\n", at) - at);
		}
		auto redirect = request(server.port, "GET", link);
		EXPECT_EQ(redirect.status, 303);
		EXPECT_EQ(request(server.port, "GET", link).status, 403) << "a confirmation link works once";
		std::string location = redirect.header("location");
		EXPECT_EQ(location.rfind("orvane-api://auth/callback?code=", 0), 0u) << location;
		return location.substr(location.find("code=") + 5);
	};
	auto exchange = [&](const std::string& code, const std::string& with) {
		return request(server.port, "POST", "/auth/v1/token?grant_type=pkce",
		               json{{"auth_code", code}, {"code_verifier", with}}.dump(), {{"apikey", server.anon_key}});
	};
	std::string code = codeFor("pkce@example.test");
	auto exchanged = exchange(code, verifier);
	ASSERT_EQ(exchanged.status, 200) << exchanged.body;
	EXPECT_EQ(exchanged.parsed()["user"]["email"], "pkce@example.test");
	// A second exchange of the same code finds no flow state and gets 404. A fresh code with the
	// wrong verifier gets 400.
	EXPECT_EQ(exchange(code, verifier).status, 404) << "a code is exchanged once";
	auto wrong = exchange(codeFor("pkce2@example.test"), "not-the-verifier");
	EXPECT_EQ(wrong.status, 400);
	EXPECT_EQ(wrong.parsed()["msg"], "code challenge does not match previously saved code verifier");
	std::string token = signin.parsed()["access_token"];
	auto members = request(server.port, "GET", "/rest/v1/workspace_members?select=workspace_id", "", authHeaders(server, token));
	// Takes the first membership row, the personal workspace made at sign-up.
	std::string ws = members.parsed()[0]["workspace_id"];

	// A stream of upserts, killed in the middle; every acknowledged one must be there afterwards.
	std::vector<std::string> acknowledged;
	std::atomic<bool> stop{false};
	// Writes a stream of upserts with rising ids. Only ids answered with 201 count as
	// acknowledged, and the first non-201 reply, as when the server dies, ends the loop. The
	// vector is touched only by this thread until join, so the main thread reads it afterwards
	// without a lock.
	std::thread writer([&] {
		for (int i = 0; !stop; ++i) {
			std::string id = "dur-" + std::to_string(i);
			auto r = request(server.port, "POST", "/rest/v1/collections",
			                 json{{"id", id}, {"workspace_id", ws}, {"name", id}}.dump(),
			                 authHeaders(server, token, {{"prefer", "resolution=merge-duplicates"}}));
			if (r.status == 201) acknowledged.push_back(id);
			else break;
		}
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	// SIGKILL allows no clean shutdown, so only what the cluster made durable before acknowledging
	// can survive. stop is set only after the kill, so the writer is still mid-stream when the
	// kill happens.
	server.kill();
	stop = true;
	writer.join();
	// More than five acknowledged writes shows the stream really ran before the kill.
	ASSERT_GT(acknowledged.size(), 5u);

	// Starts again on the same data_dir, which must reuse the existing cluster and its signing
	// secret; the equal anon key checks that.
	ASSERT_EQ(server.start(), "");
	EXPECT_EQ(server.anon_key, first_key) << "the second start reuses the cluster and its secret";
	auto again = request(server.port, "POST", "/auth/v1/token?grant_type=password",
	                     json{{"email", email}, {"password", "secret123"}}.dump(), {{"apikey", server.anon_key}});
	ASSERT_EQ(again.status, 200);
	token = again.parsed()["access_token"];
	std::set<std::string> present;
	// Pages by 1000 until a short page, collecting all dur-* ids. Extra ids, such as a write
	// caught in flight, are allowed; only acknowledged ones are required.
	for (int offset = 0;; offset += 1000) {
		auto page = request(server.port, "GET",
		                    "/rest/v1/collections?select=id&id=like.dur-*&offset=" + std::to_string(offset) + "&limit=1000", "",
		                    authHeaders(server, token));
		for (const auto& r : page.parsed()) present.insert(r["id"]);
		if (page.parsed().size() < 1000) break;
	}
	for (const auto& id : acknowledged) EXPECT_TRUE(present.count(id)) << id << " was acknowledged but is missing";
	server.stop();
	removeTree(dir);
}

}  // namespace
