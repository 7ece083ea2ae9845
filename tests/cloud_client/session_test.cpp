// Account and session flows against a real zephra-cloud: sign-in and sign-up, the start-up
// restore with each of its branches, refresh before expiry with the new session stored again,
// the confirmation / OAuth code finished through the app's deep link, sign-out with the last
// push bounded, and the installation's registration.
#include "cloud/account_installation.hpp"
#include "cloud/account_profile.hpp"
#include "cloud/auth_session.hpp"
#include "cloud_harness.hpp"
#include "prefs/preference_store.hpp"
#include "secrets/secret_store.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <unistd.h>

using namespace zephra::cloud;
using nlohmann::json;
using zephra::prefs::PreferenceStore;
using zephra::secrets::Backend;
using zephra::secrets::SecretStore;

namespace {

// Gives each test its own in-memory secret store and preference file, with an AuthState built over
// both. The preferences are loaded before the state is made, and the log and access-token hooks
// record into the two vectors for later checks.
struct Fixture {
	SecretStore secrets{Backend::Memory};
	std::unique_ptr<PreferenceStore> prefs;
	std::unique_ptr<AuthState> state;
	std::vector<std::string> log;
	std::vector<std::string> tokens_seen;

	Fixture(const std::string &dir, BackendConfig config) {
		prefs = std::make_unique<PreferenceStore>(std::filesystem::path(dir) / "preferences.json");
		prefs->load();
		state = std::make_unique<AuthState>(config, SessionStorage{secrets, prefs.get()});
		state->log = [this](const std::string &line) { log.push_back(line); };
		state->hooks.access_token_changed = [this](const std::string &t) { tokens_seen.push_back(t); };
	}
	// Returns nullopt when the entry is absent, so a test can check that a key was cleared.
	std::optional<std::string> stored(const char *key) {
		return secrets.get(key).value;
	}
};

// Runs two servers for the whole suite: a plain one, and one that needs email confirmation and
// writes its mails as files in the outbox folder, which the confirmation test reads.
class SessionTest : public ::testing::Test {
protected:
	static inline cloud_test::Server *server = nullptr;
	static inline cloud_test::Server *confirming = nullptr;
	static inline std::string dir;

	static void SetUpTestSuite() {
		dir = cloud_test::makeTempDir();
		server = new cloud_test::Server;
		server->data_dir = dir + "/data";
		// An empty string from start() means the server came up; otherwise the suite stops here.
		ASSERT_EQ(server->start(), "");
		confirming = new cloud_test::Server;
		confirming->data_dir = dir + "/data-confirm";
		confirming->extra_args = {"--confirm-email", "--outbox", dir + "/outbox"};
		ASSERT_EQ(confirming->start(), "");
	}
	static void TearDownTestSuite() {
		delete server;
		delete confirming;
		server = confirming = nullptr;
		cloud_test::removeTree(dir);
	}
	// Defaults to the plain server; the confirmation test passes the other one.
	static BackendConfig config(const cloud_test::Server &s = *server) {
		return {"http://127.0.0.1:" + std::to_string(s.port), s.anon_key};
	}
	// Each call makes a new numbered folder, so no two fixtures share a preferences file.
	std::string folder() {
		static int n = 0;
		std::string path = dir + "/case" + std::to_string(++n);
		std::filesystem::create_directories(path);
		return path;
	}
	static std::string freshEmail() {
		static int n = 0;
		return "person" + std::to_string(++n) + "." + std::to_string(getpid()) + "@example.com";
	}
	// A real session of a new user.
	static Session newSession(const std::string &name = "Lin") {
		BackendClient c;
		c.config = config();
		// Signs up through a bare client, so the session never touches a Fixture's store.
		auto r = authSignUp(c, freshEmail(), "secret-pass", json{{"full_name", name}});
		EXPECT_TRUE(r.ok()) << r.error;
		// The answer is turned into a Session against the current clock.
		return *sessionFromAnswer(r.data, std::time(nullptr));
	}
};

int closedPort() {
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
	socklen_t len = sizeof addr;
	getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
	close(fd);
	return ntohs(addr.sin_port);
}

} // namespace

// From these cases, the display name is the trimmed full_name, then the trimmed name, then the
// part of the address before an @ that is not its first character, then "User". Values that are
// not strings are skipped, and the avatar is kept only when it is a string.
TEST(AccountProfile, DisplayNameFallsBackInOrder) {
	struct Case {
		const char *name;
		json user;
		std::string display;
		std::optional<std::string> avatar;
	};
	const Case cases[] = {
	    {"full name trimmed", {{"id", "u"}, {"email", "a@b.co"}, {"user_metadata", {{"full_name", "  Ada L "}, {"name", "x"}}}},
	     "Ada L", std::nullopt},
	    {"blank full name uses name", {{"email", "a@b.co"}, {"user_metadata", {{"full_name", "  "}, {"name", " Bo "}}}}, "Bo",
	     std::nullopt},
	    {"local part of the address", {{"email", "grace.h@navy.mil"}, {"user_metadata", json::object()}}, "grace.h",
	     std::nullopt},
	    {"at sign first keeps the address", {{"email", "@odd"}}, "@odd", std::nullopt},
	    {"no at sign keeps the address", {{"email", "plain"}}, "plain", std::nullopt},
	    {"nothing at all", {{"id", "u"}}, "User", std::nullopt},
	    {"non-text names ignored", {{"user_metadata", {{"full_name", 5}, {"avatar_url", "https://i/x.png"}}}}, "User",
	     "https://i/x.png"},
	    {"non-text avatar is null", {{"email", "z@z.z"}, {"user_metadata", {{"avatar_url", 3}}}}, "z", std::nullopt},
	};
	for (const auto &c : cases) {
		auto p = profileFromUser(c.user);
		EXPECT_EQ(p.display_name, c.display) << c.name;
		EXPECT_EQ(p.avatar_url, c.avatar) << c.name;
	}
	// The JSON form uses camelCase keys and null for every missing value.
	EXPECT_EQ(profileToJson(profileFromUser({{"id", "u1"}})),
	          json({{"id", "u1"}, {"displayName", "User"}, {"avatarUrl", nullptr}, {"email", nullptr}}));
}

// Accepted ids are hyphenated and case-insensitive, with checked version and variant digits and no
// surrounding space; freshly made ids must always pass.
TEST(AccountProfile, InstallationIdMustBeAVersionedUuid) {
	const std::pair<const char *, bool> cases[] = {
	    {"0b5d3c52-6a39-4d6a-9f0e-2f0b1b6a7c10", true},  {"0B5D3C52-6A39-1D6A-AF0E-2F0B1B6A7C10", true},
	    {"0b5d3c52-6a39-6d6a-9f0e-2f0b1b6a7c10", false}, // version 6
	    {"0b5d3c52-6a39-4d6a-cf0e-2f0b1b6a7c10", false}, // variant c
	    {"0b5d3c52-6a39-4d6a-9f0e-2f0b1b6a7c1", false},  {"0b5d3c526a394d6a9f0e2f0b1b6a7c10", false},
	    {" 0b5d3c52-6a39-4d6a-9f0e-2f0b1b6a7c10", false}, {"", false},
	};
	for (const auto &[text, ok] : cases) EXPECT_EQ(isInstallationId(text), ok) << text;
	for (int i = 0; i < 3; ++i) EXPECT_TRUE(isInstallationId(newInstallationId()));
}

// Only texts about an invalid or missing refresh token, invalid_grant or a missing session end the
// session, and from these cases case is ignored. Network and credential failures keep it.
TEST(SessionRules, RefreshErrorsThatEndTheSession) {
	const std::pair<const char *, bool> cases[] = {
	    {"Invalid Refresh Token: Refresh Token Not Found", true},
	    {"invalid_grant", true},
	    {"Refresh token not found", true},
	    {"Session not found", true},
	    {"The refresh token is INVALID", true},
	    {"Network error: Couldn't connect to server", false},
	    {"Invalid login credentials", false},
	    {"The backend answered with status 500", false},
	};
	for (const auto &[text, rejected] : cases) EXPECT_EQ(isRefreshRejected(text), rejected) << text;
}

// Parsing requires a JSON object; usable requires nonempty access and refresh tokens that are
// strings. The stored form keeps only the user's id, not the whole user object.
TEST(SessionRules, PersistedSessionNeedsBothTokens) {
	struct Case {
		const char *text;
		bool parses, usable;
	};
	const Case cases[] = {
	    {R"({"access_token":"a","refresh_token":"r","expires_at":5,"user_id":"u"})", true, true},
	    {R"({"access_token":"a","expires_at":5})", true, false},
	    {R"({"access_token":"a","refresh_token":7})", true, false},
	    {R"({"access_token":"","refresh_token":"r"})", true, false},
	    {"[1,2]", false, false},
	    {"not json", false, false},
	};
	for (const auto &c : cases) {
		auto p = parsePersistedSession(c.text);
		EXPECT_EQ(p.has_value(), c.parses) << c.text;
		EXPECT_EQ(p && p->usable(), c.usable) << c.text;
	}
	Session s{"acc", "ref", 1700000000, {{"id", "u-1"}}};
	EXPECT_EQ(json::parse(persistedSessionJson(s)),
	          json({{"access_token", "acc"}, {"refresh_token", "ref"}, {"expires_at", 1700000000}, {"user_id", "u-1"}}));
}

// Only the parameter named exactly code counts. Its value is percent-decoded ("a%2Bb" becomes
// "a+b") and cut at '#'. Without it the result is empty.
TEST(SessionRules, OAuthCodeFromTheDeepLink) {
	const std::pair<const char *, const char *> cases[] = {
	    {"orvane-api://auth/callback?code=abc123", "abc123"},
	    {"orvane-api://auth/callback?state=x&code=a%2Bb&other=1", "a+b"},
	    {"orvane-api://auth/callback?code=abc#fragment", "abc"},
	    {"orvane-api://auth/callback?error=access_denied", ""},
	    {"orvane-api://auth/callback?mycode=zzz", ""},
	    {"orvane-api://auth/callback", ""},
	};
	for (const auto &[link, code] : cases) EXPECT_EQ(oauthCodeFromLink(link), code) << link;
}

TEST_F(SessionTest, CloudOffAnswersTheNotConfiguredText) {
	// A URL without a key is cloud off, so sign-in and sign-up answer the fixed text and restore
	// reports signed out without storing anything.
	Fixture f(folder(), BackendConfig{"http://127.0.0.1:1", ""});
	EXPECT_EQ(signInWithEmail(*f.state, "a@b.co", "secret-pass").message, "Cloud sign-in is not configured on this build");
	EXPECT_EQ(signUpWithEmail(*f.state, "a@b.co", "secret-pass", "").message,
	          "Cloud sign-in is not configured on this build");
	EXPECT_EQ(restoreSession(*f.state), RestoreResult::SignedOut);
	EXPECT_FALSE(f.stored(SESSION_KEY));
}

TEST_F(SessionTest, SignUpAndSignInStoreTheSessionUnderBothKeys) {
	Fixture f(folder(), config());
	std::string email = freshEmail();
	// The address and name are trimmed before they are sent; the name then shows as the display
	// name.
	auto up = signUpWithEmail(*f.state, "  " + email + " ", "secret-pass", "  Ada Lovelace ");
	ASSERT_TRUE(up.ok) << up.message;
	ASSERT_TRUE(f.state->session);
	EXPECT_EQ(profileFromUser(f.state->session->user).display_name, "Ada Lovelace");
	// The session is stored twice: whole as JSON under SESSION_KEY, and its refresh token alone
	// under REFRESH_KEY.
	auto stored = parsePersistedSession(f.stored(SESSION_KEY).value_or(""));
	ASSERT_TRUE(stored);
	EXPECT_EQ(stored->refresh_token, f.state->session->refresh_token);
	EXPECT_EQ(stored->user_id, f.state->session->userId());
	EXPECT_EQ(f.stored(REFRESH_KEY), f.state->session->refresh_token);
	EXPECT_EQ(f.tokens_seen.back(), f.state->session->access_token);

	// A second fixture has an empty store, so this sign-in cannot lean on anything stored by f.
	Fixture g(folder(), config());
	auto wrong = signInWithEmail(*g.state, email, "not the password");
	EXPECT_FALSE(wrong.ok);
	EXPECT_EQ(wrong.message, "Invalid login credentials");
	EXPECT_FALSE(g.state->session);
	EXPECT_FALSE(g.stored(SESSION_KEY));
	auto in = signInWithEmail(*g.state, email, "secret-pass");
	ASSERT_TRUE(in.ok) << in.message;
	EXPECT_EQ(g.state->session->userId(), f.state->session->userId());
	EXPECT_FALSE(in.persist_failed);

	auto taken = signUpWithEmail(*g.state, email, "secret-pass", "");
	EXPECT_FALSE(taken.ok);
	EXPECT_EQ(taken.message, "User already registered");
}

// Each case writes one layout of stored entries and checks which restore branch it takes and what
// storage is left afterwards.
TEST_F(SessionTest, RestoreTakesTheRightBranch) {
	struct Case {
		const char *name;
		bool session_entry;      // write auth:session:v1
		std::int64_t expires_in; // relative to now
		bool with_refresh;       // persisted JSON carries the refresh token
		bool refresh_entry;      // auth:refresh holds the (valid) refresh token
		bool bogus_refresh;      // the stored refresh token was never issued
		bool in_preferences;     // the session sits only in the old preference entry
		bool server_down;
		RestoreResult expected;
		bool entries_remain;
	};
	// 3600 s is adopted as it is; 30 s falls inside the refresh margin and is refreshed. A past
	// expiry with a token that was never issued is rejected and clears both entries, while the
	// same expiry with the server down is kept for a later try.
	const Case cases[] = {
	    {"nothing stored", false, 0, false, false, false, false, false, RestoreResult::SignedOut, false},
	    {"valid for an hour: adopted as is", true, 3600, true, true, false, false, false, RestoreResult::Adopted, true},
	    {"expires in 30 s: refreshed", true, 30, true, true, false, false, false, RestoreResult::Refreshed, true},
	    {"no refresh token in the session, auth:refresh has one", true, 3600, false, true, false, false, false,
	     RestoreResult::Refreshed, true},
	    {"only the preference copy", false, 3600, true, false, false, true, false, RestoreResult::Adopted, true},
	    {"refresh refused: both entries cleared", true, -10, true, true, true, false, false,
	     RestoreResult::RejectedCleared, false},
	    {"server unreachable: entries kept", true, -10, true, true, false, false, true, RestoreResult::FailedKept, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Every case gets a new user's session, so a token rotated in one case cannot affect the
		// next.
		Session real = newSession();
		BackendConfig cfg = config();
		// Only this fixture's URL points at the closed port; the session above came from the live
		// server.
		if (c.server_down) cfg.url = "http://127.0.0.1:" + std::to_string(closedPort());
		Fixture f(folder(), cfg);
		std::string refresh = c.bogus_refresh ? "never-issued-token" : real.refresh_token;
		json persisted = {{"access_token", real.access_token},
		                  {"expires_at", static_cast<std::int64_t>(std::time(nullptr)) + c.expires_in},
		                  {"user_id", real.userId()}};
		if (c.with_refresh) persisted["refresh_token"] = refresh;
		if (c.session_entry) f.secrets.set(SESSION_KEY, persisted.dump());
		if (c.in_preferences) f.prefs->set(LEGACY_SESSION_PREF, persisted.dump());
		if (c.refresh_entry) f.secrets.set(REFRESH_KEY, refresh);

		EXPECT_EQ(restoreSession(*f.state), c.expected);
		// Adopted and Refreshed are the only outcomes that leave a session in memory.
		bool signed_in = c.expected == RestoreResult::Adopted || c.expected == RestoreResult::Refreshed;
		ASSERT_EQ(f.state->session.has_value(), signed_in);
		if (signed_in) {
			EXPECT_EQ(f.state->session->userId(), real.userId());
			// A refresh rotates the token, and the new one is what is stored now.
			if (c.expected == RestoreResult::Refreshed) EXPECT_NE(f.state->session->refresh_token, real.refresh_token);
			else EXPECT_EQ(f.state->session->refresh_token, real.refresh_token);
			EXPECT_EQ(f.stored(REFRESH_KEY), f.state->session->refresh_token);
			EXPECT_EQ(parsePersistedSession(*f.stored(SESSION_KEY))->access_token, f.state->session->access_token);
		}
		// The two failure branches differ only in whether the entries survive; both write to the
		// log.
		if (c.expected == RestoreResult::RejectedCleared || c.expected == RestoreResult::FailedKept) {
			EXPECT_EQ(f.stored(SESSION_KEY).has_value(), c.entries_remain);
			EXPECT_EQ(f.stored(REFRESH_KEY).has_value(), c.entries_remain);
			EXPECT_FALSE(f.log.empty()); // logged, never shown
		}
	}
}

TEST_F(SessionTest, RefreshBeforeExpiryStoresTheNewSessionAndTellsRealtime) {
	Fixture f(folder(), config());
	ASSERT_TRUE(signUpWithEmail(*f.state, freshEmail(), "secret-pass", "").ok);
	std::string first_refresh = f.state->session->refresh_token;
	// The clock moves to within the margin of expiry: the next backend call refreshes first.
	std::int64_t expires = f.state->session->expires_at;
	// The now hook replaces the clock, putting the session 30 s before expiry, inside the margin.
	f.state->now = [expires] { return expires - 30; };
	EXPECT_EQ(*nextRefreshAt(*f.state), expires - REFRESH_MARGIN_SECONDS);
	SelectQuery q;
	q.table = "profiles";
	// Any backend call through the state's client checks the clock first, so this select triggers
	// the refresh; the new tokens are stored and reported through the hook.
	auto r = restSelect(f.state->client, q);
	ASSERT_TRUE(r.ok()) << r.error;
	EXPECT_NE(f.state->session->refresh_token, first_refresh);
	EXPECT_EQ(f.stored(REFRESH_KEY), f.state->session->refresh_token);
	EXPECT_EQ(f.tokens_seen.back(), f.state->session->access_token);

	// The session is revoked elsewhere (the old refresh token comes back: the server ends the
	// session): the next refresh is refused, the user is signed out and nothing stays stored.
	BackendClient other;
	other.config = config();
	// Reusing the already rotated token from a separate client is what ends the session on the
	// server, as the comment above says.
	authRefresh(other, first_refresh);
	// Past expiry, ensureFreshSession has to refresh, and the refusal signs out, clears both
	// entries and reports an empty access token.
	f.state->now = [expires] { return expires + 10000; };
	EXPECT_FALSE(ensureFreshSession(*f.state));
	EXPECT_FALSE(f.state->session);
	EXPECT_FALSE(f.stored(SESSION_KEY));
	EXPECT_FALSE(f.stored(REFRESH_KEY));
	EXPECT_EQ(f.tokens_seen.back(), "");
}

TEST_F(SessionTest, ConfirmationLinkReturnsThroughTheDeepLinkWithPkce) {
	// This server needs email confirmation, so sign-up returns needs_confirm and no session.
	Fixture f(folder(), config(*confirming));
	std::string email = freshEmail();
	auto up = signUpWithEmail(*f.state, email, "secret-pass", "Conf");
	EXPECT_FALSE(up.ok);
	EXPECT_TRUE(up.needs_confirm);
	EXPECT_EQ(up.message, "Check your email to confirm the account, then sign in");
	EXPECT_FALSE(f.state->session);

	// The mail's link leads the browser to the app with a one-time code.
	std::string mail;
	// Every mail sits in its own file in the outbox, so the folder is scanned for the one naming
	// this address.
	for (const auto &entry : std::filesystem::directory_iterator(dir + "/outbox")) {
		std::ifstream in(entry.path());
		std::string text((std::istreambuf_iterator<char>(in)), {});
		if (text.find(email) != std::string::npos) mail = text;
	}
	std::smatch m;
	ASSERT_TRUE(std::regex_search(mail, m, std::regex(R"(/auth/v1/verify\?[^\s]+)"))) << mail;
	// Opening the verify link as a browser would gets a 303 whose Location is the app's callback
	// link carrying the code.
	auto visit = cloud_test::request(confirming->port, "GET", m[0].str());
	ASSERT_EQ(visit.status, 303);
	std::string link = visit.header("location");
	ASSERT_EQ(link.rfind("orvane-api://auth/callback?", 0), 0u) << link;

	// The sign-up's verifier, held in memory since the request, finishes the exchange.
	std::string code = oauthCodeFromLink(link);
	// The exchange succeeds only with the verifier this same AuthState kept in memory since the
	// sign-up.
	auto done = completeOAuth(*f.state, code);
	ASSERT_TRUE(done.ok) << done.message;
	EXPECT_EQ(f.state->session->user["email"], email);
	EXPECT_EQ(f.stored(REFRESH_KEY), f.state->session->refresh_token);
	// The code works once.
	auto again = completeOAuth(*f.state, code);
	EXPECT_FALSE(again.ok);
}

TEST_F(SessionTest, OAuthStartAndFinishFailures) {
	Fixture f(folder(), config());
	// The challenge in the URL must come from the verifier the state keeps, and the redirect
	// target is sent percent-encoded.
	auto start = startOAuth(*f.state, "github");
	ASSERT_EQ(start.error, "");
	std::smatch m;
	ASSERT_TRUE(std::regex_search(start.url, m, std::regex("code_challenge=([^&]+)")));
	EXPECT_EQ(m[1].str(), pkceChallengeFor(f.state->oauth_verifier));
	EXPECT_NE(start.url.find("redirect_to=orvane-api%3A%2F%2Fauth%2Fcallback"), std::string::npos);
	EXPECT_NE(start.url.find("skip_http_redirect=true"), std::string::npos);
	// No provider is configured on the test server: the authorize page refuses with a message.
	auto page = cloud_test::request(server->port, "GET", start.url.substr(start.url.find("/auth/v1/")));
	EXPECT_GE(page.status, 400);
	// A made-up code is refused with the backend's text; nothing is stored.
	auto finish = completeOAuth(*f.state, "made-up");
	EXPECT_FALSE(finish.ok);
	EXPECT_EQ(finish.message, "invalid flow state, no valid flow state found");
	EXPECT_FALSE(f.stored(SESSION_KEY));
	// After a restart the verifier is gone: the finish fails without asking the backend.
	Fixture restarted(folder(), config());
	EXPECT_EQ(completeOAuth(*restarted.state, "any").message, "Sign-in failed");
}

TEST_F(SessionTest, SignOutWaitsForTheLastPushAtMostTheLimit) {
	Fixture f(folder(), config());
	ASSERT_TRUE(signUpWithEmail(*f.state, freshEmail(), "secret-pass", "Out").ok);
	std::string refresh = f.state->session->refresh_token;
	std::string installation = newInstallationId();
	ClientInfo info;
	info.platform = "linux";
	// An empty string from registerInstallation means the row was written; the test stops if not.
	ASSERT_EQ(registerInstallation(f.state->client, installation, info, profileFromUser(f.state->session->user)), "");

	// A push that never finishes on its own (the backend is unreachable, say).
	std::mutex m;
	std::condition_variable cv;
	bool release = false, stopped = false;
	std::chrono::steady_clock::time_point given_deadline;
	auto started = std::chrono::steady_clock::now();
	// stop_sync records that syncing was stopped before the last push.
	f.state->hooks.stop_sync = [&] { stopped = true; };
	// The push records the deadline it was given and blocks until released, which only happens
	// after signOut has returned, so signOut must have given up at its limit.
	f.state->hooks.final_push = [&](std::chrono::steady_clock::time_point deadline) {
		given_deadline = deadline;
		std::unique_lock lock(m);
		cv.wait(lock, [&] { return release; });
	};
	bool guest_marked = false;
	// The callback marks the installation as a guest; an empty error string from
	// markInstallationGuest counts as success.
	auto report = signOut(*f.state, [&] {
		guest_marked = markInstallationGuest(f.state->client, installation, info).empty();
	});
	{
		std::lock_guard lock(m);
		release = true;
	}
	cv.notify_all();
	EXPECT_TRUE(stopped);
	EXPECT_FALSE(report.final_push_finished);
	// The deadline may lie at most FINAL_PUSH_LIMIT, plus 100 ms of slack, after the test started.
	EXPECT_LE(given_deadline - started, FINAL_PUSH_LIMIT + std::chrono::milliseconds(100));
	EXPECT_TRUE(guest_marked);
	EXPECT_FALSE(f.state->session);
	EXPECT_FALSE(f.stored(SESSION_KEY));
	EXPECT_FALSE(f.stored(REFRESH_KEY));
	EXPECT_EQ(report.backend_error, "");
	// Signed out at the backend too: the last refresh token is dead.
	BackendClient c;
	c.config = config();
	EXPECT_FALSE(authRefresh(c, refresh).ok());
	// The released push still refers to this test's locals, so it is given time to return before
	// they go out of scope.
	std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let the released push thread end
}

TEST_F(SessionTest, InstallationIdComesFromKeychainThenDatabaseThenNew) {
	const std::string good = "0b5d3c52-6a39-4d6a-9f0e-2f0b1b6a7c10";
	const std::string other = "9c1d6c3e-1111-4aaa-8bbb-123456789abc";
	struct Case {
		const char *name;
		std::optional<std::string> keychain, meta;
		std::string expected; // "" = a new id
	};
	const Case cases[] = {
	    {"keychain wins", good, other, good},
	    {"bad keychain value, meta used", std::string("not-a-uuid"), other, other},
	    {"neither: new id to both", std::nullopt, std::nullopt, ""},
	    {"bad meta too: new id", std::string("x"), std::string("y"), ""},
	};
	// Keychain first, then meta, then a new id written to meta; only valid ids count at each step.
	// In every case the keychain ends up holding the id returned.
	for (const auto &c : cases) {
		SecretStore secrets(Backend::Memory);
		if (c.keychain) secrets.set(INSTALLATION_KEY, *c.keychain);
		std::optional<std::string> meta = c.meta;
		InstallationMeta access{[&] { return meta; }, [&](const std::string &v) { meta = v; }};
		std::string id = resolveInstallationId(secrets, access);
		if (c.expected.empty()) {
			EXPECT_TRUE(isInstallationId(id)) << c.name;
			EXPECT_EQ(meta, id) << c.name;
		} else {
			EXPECT_EQ(id, c.expected) << c.name;
		}
		EXPECT_EQ(secrets.get(INSTALLATION_KEY).value, id) << c.name;
	}
	// Registered as a guest, then linked to a user whose row it then is.
	Session user = newSession("Owner Of Device");
	BackendClient anon;
	anon.config = config();
	std::string id = newInstallationId();
	// With the first argument true, the platform comes from the agent text and the arch is the
	// trimmed third argument.
	ClientInfo info = clientInfoFrom(true, "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit", "  Linux x86_64 ", "1.2.3");
	EXPECT_EQ(info.platform, "linux");
	EXPECT_EQ(info.arch, "Linux x86_64");
	EXPECT_EQ(registerInstallation(anon, id, info, std::nullopt), "");
	BackendClient as_user = anon;
	as_user.access_token = [&] { return user.access_token; };
	// Registering the same id again with a user token and profile takes over the guest row, so the
	// user can now read it with the snapshot name.
	EXPECT_EQ(registerInstallation(as_user, id, info, profileFromUser(user.user)), "");
	SelectQuery q;
	q.table = "app_installations";
	q.filters = {{"installation_id", "eq", id}};
	auto rows = restSelect(as_user, q);
	ASSERT_TRUE(rows.ok()) << rows.error;
	ASSERT_EQ(rows.data.size(), 1u);
	EXPECT_EQ(rows.data[0]["display_name_snapshot"], "Owner Of Device");
	EXPECT_EQ(rows.data[0]["platform"], "linux");
	// With the first argument false the platform is web, whatever the agent says.
	EXPECT_EQ(clientInfoFrom(false, "Mozilla/5.0 (Macintosh)", "MacIntel", std::nullopt).platform, "web");
	EXPECT_EQ(clientInfoFrom(true, "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "MacIntel", std::nullopt).platform,
	          "macos");
	EXPECT_EQ(clientInfoFrom(true, "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Win32", std::nullopt).platform,
	          "windows");
}
