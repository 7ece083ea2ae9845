// The account's bridge commands over a real zephra-cloud: what the UI sends and hears, with
// tokens never in an answer or an event.
#include "bridge/command_table.hpp"
#include "cloud/account_commands.hpp"
#include "cloud/account_service.hpp"
#include "cloud_harness.hpp"
#include "secrets/secret_store.hpp"
#include "server_suite.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <unistd.h>

using namespace zephra;
using nlohmann::json;

namespace {

struct Harness {
	secrets::SecretStore secrets{secrets::Backend::Memory};
	std::optional<std::string> meta;
	// Returned as the count of collections that have no workspace; setting it before a sign-up is
	// what makes the answer carry pendingMigration true.
	size_t local_only_collections = 0;
	// emit appends to events under this lock, and the test takes the same lock before reading
	// them.
	std::mutex mutex;
	std::vector<std::pair<std::string, json>> events;
	std::unique_ptr<cloud::AccountService> service;
	bridge::CommandTable table{2};

	explicit Harness(cloud::BackendConfig config) {
		// Only the meta accessors, the local-only count and the event sink are filled in below;
		// the other members keep the values given here.
		cloud::AccountDeps deps{secrets, nullptr, {}, {}, {}, {}};
		deps.meta.read = [this] { return meta; };
		deps.meta.write = [this](const std::string &v) { meta = v; };
		deps.workspaceless_collections = [this] { return local_only_collections; };
		deps.emit = [this](const std::string &e, const json &p) {
			std::lock_guard lock(mutex);
			events.emplace_back(e, p);
		};
		// The service is built only after every dependency is set, and the commands are then
		// registered against it, so each table call reaches this one service.
		service = std::make_unique<cloud::AccountService>(config, std::move(deps));
		cloud::registerAccountCommands(table, *service);
	}
	// A failed invocation is recorded as a test failure with the command's error, but its result
	// is still returned. Tests that expect an invocation to fail call table.invokeAndWait
	// themselves.
	json call(const std::string &name, const json &args = json::object()) {
		auto out = table.invokeAndWait(name, args);
		EXPECT_TRUE(out.ok) << name << ": " << out.error;
		return out.result;
	}
};

class AccountCommands : public cloud_test::ServerSuite<AccountCommands> {
protected:
	// Points at the suite's running server with its anonymous key, so cloud counts as enabled.
	static cloud::BackendConfig config() {
		return {"http://127.0.0.1:" + std::to_string(server->port), server->anon_key};
	}
};

} // namespace

TEST_F(AccountCommands, SignUpRestoreAndSignOutThroughTheBridge) {
	// The process id gives each run its own address, so the later sign-in finds this user and not
	// an older one.
	std::string email = "bridge." + std::to_string(getpid()) + "@example.com";
	std::string access;
	{
		Harness h(config());
		// With a URL and a key the cloud reports enabled, and a restore with nothing stored
		// answers a null user.
		EXPECT_EQ(h.call("cloud_status"), json({{"enabled", true}}));
		EXPECT_EQ(h.call("auth_restore", {{"inDesktop", false}})["user"], nullptr);
		// Set before the sign-up, so its answer asks for migration.
		h.local_only_collections = 2;
		auto up = h.call("auth_sign_up", {{"email", email}, {"password", "secret-pass"}, {"name", "Bridge Person"}});
		EXPECT_EQ(up["ok"], true) << up.dump();
		EXPECT_EQ(up["pendingMigration"], true);
		EXPECT_EQ(up["user"]["displayName"], "Bridge Person");
		EXPECT_EQ(up["user"]["email"], email);
		// Held to the end of the block, because emit may still append while the events are read.
		std::lock_guard lock(h.mutex);
		ASSERT_FALSE(h.events.empty());
		EXPECT_EQ(h.events.back().first, "auth-state-changed");
		EXPECT_EQ(h.events.back().second["user"]["email"], email);
		// Neither the answer nor any event carries a token.
		access = h.service->worker().call([&] { return h.service->auth().session->access_token; });
		std::string refresh = h.service->worker().call([&] { return h.service->auth().session->refresh_token; });
		for (const auto &[name, payload] : h.events) {
			EXPECT_EQ(payload.dump().find(access), std::string::npos);
			EXPECT_EQ(payload.dump().find(refresh), std::string::npos);
		}
		EXPECT_EQ(up.dump().find(access), std::string::npos);
		EXPECT_EQ(up.dump().find(refresh), std::string::npos);
		EXPECT_TRUE(h.meta.has_value()); // the installation got its id on registration
	}
	// A second harness gets a new in-memory store, so nothing from the block above is restored and
	// the user has to sign in again.
	Harness h(config());
	// The leading spaces in the address still match the account, and local_only_collections is 0
	// here.
	auto in = h.call("auth_sign_in", {{"email", "  " + email}, {"password", "secret-pass"}});
	EXPECT_EQ(in["ok"], true) << in.dump();
	EXPECT_EQ(in["pendingMigration"], false); // no local-only collections here
	// A refused sign-in is a successful invocation whose answer carries ok false and the backend's
	// message.
	auto wrong = h.call("auth_sign_in", {{"email", email}, {"password", "nope-nope"}});
	EXPECT_EQ(wrong["ok"], false);
	EXPECT_EQ(wrong["message"], "Invalid login credentials");
	EXPECT_EQ(h.call("auth_user")["email"], email); // the failed attempt left the session alone

	// Sign-out removes both secret entries, and its last event reports a null user.
	auto out = h.call("auth_sign_out");
	EXPECT_EQ(out["ignored"], false);
	EXPECT_EQ(h.call("auth_user"), nullptr);
	EXPECT_FALSE(h.secrets.get(cloud::SESSION_KEY).value);
	EXPECT_FALSE(h.secrets.get(cloud::REFRESH_KEY).value);
	EXPECT_EQ(h.events.back().second["user"], nullptr);

	// Called before any auth_oauth_start and with no code in the link, so the invocation itself
	// fails.
	EXPECT_FALSE(h.table.invokeAndWait("auth_oauth_complete", {{"url", "orvane-api://auth/callback"}}).ok);
	auto start = h.call("auth_oauth_start", {{"provider", "github"}});
	// rfind with position 0 returning 0 checks that the authorize URL starts with this prefix.
	EXPECT_EQ(start["url"].get<std::string>().rfind(config().url + "/auth/v1/authorize?provider=github", 0), 0u);
}

TEST_F(AccountCommands, RestartRestoresFromTheKeychainWithoutAMigrationPrompt) {
	// Both services share this store, which stands in for the keychain across an app restart.
	secrets::SecretStore shared(secrets::Backend::Memory);
	std::string email = "restart." + std::to_string(getpid()) + "@example.com";
	auto make = [&](size_t local_only) {
		cloud::AccountDeps deps{shared, nullptr, {}, {}, {}, {}};
		deps.workspaceless_collections = [local_only] { return local_only; };
		return std::make_unique<cloud::AccountService>(config(), std::move(deps));
	};
	{
		auto first = make(1);
		// An empty name makes the display name fall back to the local part of the address, as
		// checked below.
		auto up = first->signUp(email, "secret-pass", "");
		ASSERT_TRUE(up.outcome.ok) << up.outcome.message;
		EXPECT_TRUE(up.pending_migration);
	}
	auto second = make(1);
	// The session stored by the first service is read back here, and a restore answer never
	// carries pendingMigration even with one local-only collection.
	auto restored = second->restore(cloud::ClientInfo{});
	EXPECT_EQ(restored["restored"], "adopted");
	EXPECT_EQ(restored["user"]["email"], email);
	EXPECT_EQ(restored["user"]["displayName"], email.substr(0, email.find('@')));
	EXPECT_EQ(restored.contains("pendingMigration"), false);
}

TEST(AccountCommandsOff, CloudOffAnswersWithoutNetwork) {
	// An empty URL and key turn cloud off, so every command below answers without contacting a
	// server.
	Harness h(cloud::BackendConfig{"", ""});
	EXPECT_EQ(h.call("cloud_status"), json({{"enabled", false}}));
	EXPECT_EQ(h.call("auth_restore")["restored"], "off");
	auto in = h.call("auth_sign_in", {{"email", "a@b.co"}, {"password", "secret-pass"}});
	EXPECT_EQ(in["message"], "Cloud sign-in is not configured on this build");
	// oauth_start fails as an invocation error carrying the text, while sign-in answers that text
	// inside a normal result.
	auto start = h.table.invokeAndWait("auth_oauth_start", {{"provider", "google"}});
	EXPECT_FALSE(start.ok);
	EXPECT_EQ(start.error, "Cloud sign-in is not configured on this build");
}
