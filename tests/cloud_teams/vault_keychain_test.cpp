// The vault's cache in the desktop keychain (a real Secret Service on a private session bus):
// values are kept there keyed by their stamp, and a keychain that cannot be read or written
// never stops a refresh — the value is fetched again and still used.
#include "cloud/team_backend.hpp"
#include "cloud/vault_cache.hpp"
#include "cloud_harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace zephra::cloud;
using zephra::secrets::Backend;
using zephra::secrets::SecretStore;

namespace {

int run(const std::string &command) {
	return std::system(command.c_str());
}

class VaultKeychain : public ::testing::Test {
protected:
	static inline cloud_test::Server *server = nullptr;
	static inline std::string dir;
	static void SetUpTestSuite() {
		if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
		dir = cloud_test::makeTempDir();
		server = new cloud_test::Server;
		server->data_dir = dir + "/data";
		ASSERT_EQ(server->start(), "");
	}
	static void TearDownTestSuite() {
		delete server;
		server = nullptr;
		if (!dir.empty()) cloud_test::removeTree(dir);
	}
	void SetUp() override {
		if (!server) GTEST_SKIP() << "needs a session bus with a Secret Service (ctest runs it under one)";
	}
	static BackendClient clientOf(const cloud_test::User &user) {
		BackendClient c;
		c.config.url = "http://127.0.0.1:" + std::to_string(server->port);
		c.config.anon_key = server->anon_key;
		std::string token = user.access_token;
		c.access_token = [token] { return token; };
		return c;
	}
};

TEST_F(VaultKeychain, CachedByStampAndAnUnusableKeychainOnlyCostsAFetch) {
	auto owner = cloud_test::signUp(*server, "Keychain Owner");
	auto ws = createSharedWorkspace(clientOf(owner), "Keychain Co");
	ASSERT_EQ(ws.error, "");
	std::string value = "keychain-value-" + std::to_string(std::random_device{}());
	auto saved = upsertWorkspaceSecret(clientOf(owner), ws.id, "TOKEN", value, "");
	ASSERT_EQ(saved.error, "");
	VaultScope scope{ws.id, false, true};

	SecretStore store(Backend::Keychain);
	auto first = refreshVault(clientOf(owner), store, scope);
	EXPECT_EQ(first.values_by_name.at("TOKEN"), value);
	EXPECT_EQ(first.reveals, 1);
	EXPECT_EQ(store.get(vaultValueKey(ws.id, saved.id)).value, value);
	auto cached = refreshVault(clientOf(owner), store, scope);
	EXPECT_EQ(cached.reveals, 0);
	EXPECT_EQ(cached.values_by_name.at("TOKEN"), value);

	// Two items for the value's account: reads and writes of it fail from now on.
	std::string key = vaultValueKey(ws.id, saved.id);
	ASSERT_EQ(forgetCachedSecrets(store, ws.id, {saved.id}), "");
	for (const char *copy : {"1", "2"})
		run("printf x | secret-tool store --label=dup service com.orvane.zephra account '" + key + "' copy " + copy);
	ASSERT_NE(store.get(key).error, "");
	for (int round = 0; round < 2; ++round) {
		auto refreshed = refreshVault(clientOf(owner), store, scope);
		EXPECT_EQ(refreshed.reveals, 1) << round;
		EXPECT_EQ(refreshed.values_by_name.at("TOKEN"), value) << round;
		EXPECT_FALSE(refreshed.notice);
	}
	run("secret-tool clear service com.orvane.zephra account '" + key + "'");
	store.remove(vaultStampKey(ws.id, saved.id));
}

} // namespace
