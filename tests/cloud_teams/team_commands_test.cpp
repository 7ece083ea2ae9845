// The team, invitation and vault bridge commands over a real zephra-cloud: what the UI sends
// and reads back, the pending invitation kept in the preference file across a restart, and
// the vault's values only in the answers of the member who may read them.
#include "bridge/command_table.hpp"
#include "cloud/account_commands.hpp"
#include "cloud/account_service.hpp"
#include "cloud/team_commands.hpp"
#include "cloud_harness.hpp"
#include "prefs/preference_store.hpp"
#include "secrets/secret_store.hpp"
#include "server_suite.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace zephra;
using nlohmann::json;

namespace {

// The cast to unsigned char keeps std::toupper defined for bytes above 127. Only single-byte
// letters change.
std::string shout(std::string text) {
	for (char &ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
	return text;
}

// One simulated app instance: an in-memory secret store, its own preference file, an account
// service and the command table the UI would call. Members are destroyed in reverse order, so the
// table goes first, before the objects given to its registrations.
struct Client {
	secrets::SecretStore secrets{secrets::Backend::Memory};
	std::unique_ptr<prefs::PreferenceStore> preferences;
	std::unique_ptr<cloud::AccountService> service;
	bridge::CommandTable table{2};
	std::vector<std::string> answers; // every answer, to search for what must not be there

	// The preference store must exist before the deps, which take its raw pointer. Loading must
	// report no error, even for a file that does not exist yet. The metadata hooks keep nothing,
	// and no workspace-less collections are reported.
	Client(cloud::BackendConfig config, const std::string &prefs_file) {
		preferences = std::make_unique<prefs::PreferenceStore>(prefs_file);
		EXPECT_EQ(preferences->load(), "");
		cloud::AccountDeps deps{secrets, preferences.get(), {}, {}, {}, {}};
		deps.meta.read = [] { return std::optional<std::string>(); };
		deps.meta.write = [](const std::string &) {};
		deps.workspaceless_collections = [] { return size_t(0); };
		service = std::make_unique<cloud::AccountService>(config, std::move(deps));
		cloud::registerAccountCommands(table, *service);
		cloud::registerTeamCommands(table, *service, *preferences, secrets);
	}
	// Every answer is recorded, even one that fails the ok check, so leak searches see everything
	// the client received.
	json call(const std::string &name, const json &args = json::object()) {
		auto out = table.invokeAndWait(name, args);
		EXPECT_TRUE(out.ok) << name << ": " << out.error;
		answers.push_back(out.result.dump());
		return out.result;
	}
	// A plain substring search over the dumped JSON of every answer so far.
	bool anyAnswerHas(const std::string &text) const {
		for (const auto &a : answers)
			if (a.find(text) != std::string::npos) return true;
		return false;
	}
};

class TeamCommands : public cloud_test::ServerSuite<TeamCommands> {
protected:
	// Points at the suite's loopback server with its anon key.
	static cloud::BackendConfig config() {
		return {"http://127.0.0.1:" + std::to_string(server->port), server->anon_key};
	}
	// The generator is static and seeded once, so every sign-up in a run gets a new suffix of up
	// to nine digits. Runs against the same server then never reuse an address.
	static std::string signUp(Client &client, const std::string &name) {
		static std::mt19937_64 rng(std::random_device{}());
		std::string email = name + "." + std::to_string(rng() % 1000000000) + "@example.com";
		auto up = client.call("auth_sign_up", {{"email", email}, {"password", "secret-pass"}, {"name", name}});
		EXPECT_EQ(up["ok"], true) << up.dump();
		return email;
	}
};

} // namespace

// B lives in a unique_ptr so it can be destroyed and rebuilt on the same preference file, which
// stands in for a restart.
TEST_F(TeamCommands, InviteAcceptMembersAndVaultThroughTheBridge) {
	Client a(config(), dir + "/a.json");
	std::string b_prefs = dir + "/b.json";
	auto b = std::make_unique<Client>(config(), b_prefs);
	Client c(config(), dir + "/c.json");
	std::string a_email = signUp(a, "ada");
	signUp(c, "cyd");

	auto created = a.call("team_create_workspace", {{"name", " Acme "}});
	ASSERT_TRUE(created["id"].is_string()) << created.dump();
	std::string ws = created["id"];
	auto list = a.call("team_workspaces");
	// Besides Acme one other workspace is listed first. The name comes back trimmed, and roles are
	// keyed by workspace id.
	ASSERT_EQ(list["workspaces"].size(), 2u);
	EXPECT_EQ(list["workspaces"][1]["name"], "Acme");
	EXPECT_EQ(list["roles"][ws], "owner");

	auto link = a.call("invite_create_link", {{"workspaceId", ws}, {"role", "member"}});
	ASSERT_TRUE(link["link"].is_string()) << link.dump();
	auto token = b->call("invite_token_from_url", {{"url", link["link"]}})["token"];
	ASSERT_TRUE(token.is_string());

	// opened while signed out: kept, and still there after a restart
	EXPECT_EQ(b->call("invite_queue_token", {{"token", token}})["queued"], true);
	// Without a session the token is not used: the state is needsSignIn and the token stays
	// queued.
	auto waiting = b->call("invite_process_pending");
	EXPECT_EQ(waiting["state"], "needsSignIn");
	EXPECT_EQ(waiting["notice"]["message"], "Sign in with the invited email to join the team workspace.");
	b.reset();
	// A fresh client reading the same file still holds the queued token.
	b = std::make_unique<Client>(config(), b_prefs);
	EXPECT_EQ(b->call("invite_pending")["token"], token);
	signUp(*b, "ben");
	// Once signed in, processing joins, clears the pending token and afterwards reports none.
	auto joined = b->call("invite_process_pending");
	EXPECT_EQ(joined["state"], "joined") << joined.dump();
	EXPECT_EQ(joined["workspaceId"], ws);
	EXPECT_EQ(joined["notice"]["title"], "You're in");
	EXPECT_EQ(joined["notice"]["message"], "Welcome to \u201cAcme\u201d.");
	EXPECT_EQ(b->call("invite_pending")["token"], nullptr);
	EXPECT_EQ(b->call("invite_process_pending")["state"], "none");

	// a used token fails for someone else and is dropped
	c.call("invite_queue_token", {{"token", token}});
	// The token was already accepted by B, so C's attempt fails and, unlike a wrong-account error,
	// the token is not kept.
	auto failed = c.call("invite_process_pending");
	EXPECT_EQ(failed["state"], "failed");
	EXPECT_EQ(failed["notice"]["title"], "Invitation failed");
	EXPECT_EQ(c.call("invite_pending")["token"], nullptr);

	// inviting oneself is caught before any call; a teammate's address goes out (skipped: no mail set up)
	auto self = a.call("invite_by_email", {{"workspaceId", ws}, {"workspaceName", "Acme"}, {"email", "  " + shout(a_email) + " "}, {"role", "viewer"}});
	EXPECT_EQ(self["error"], nullptr);
	EXPECT_EQ(self["notice"]["title"], "That\u2019s your email");
	EXPECT_FALSE(self.contains("invitation"));
	auto mailed = a.call("invite_by_email", {{"workspaceId", ws}, {"workspaceName", "Acme"}, {"email", "zed@example.com"}, {"role", "viewer"}});
	EXPECT_EQ(mailed["error"], nullptr) << mailed.dump();
	// The test server has no mail delivery set up, so the e-mail step is skipped but the
	// invitation exists.
	EXPECT_EQ(mailed["email"]["skipped"], true);
	EXPECT_EQ(mailed["email"]["reason"], "resend_not_configured");
	EXPECT_EQ(mailed["notice"]["title"], "Invite ready \u2014 link copied");
	// A second invite to the same address is refused with the pending message, so the list below
	// holds one entry.
	auto again = a.call("invite_by_email", {{"workspaceId", ws}, {"workspaceName", "Acme"}, {"email", "zed@example.com"}, {"role", "viewer"}});
	EXPECT_EQ(again["notice"]["message"],
	          "An invitation is already pending for zed@example.com. Check Pending or revoke the old invite.");
	auto pending = a.call("invite_list", {{"workspaceId", ws}});
	ASSERT_EQ(pending["invitations"].size(), 1u);
	// Days are dropped down, so seven days less a few seconds reads 6d.
	EXPECT_EQ(pending["invitations"][0]["expiryLabel"], "6d left"); // seven days less the seconds since
	std::string invitation = pending["invitations"][0]["id"];
	auto fresh = a.call("invite_refresh_link", {{"invitationId", invitation}});
	EXPECT_TRUE(fresh["link"].is_string());
	EXPECT_EQ(a.call("invite_revoke", {{"invitationId", invitation}})["error"], nullptr);
	EXPECT_TRUE(a.call("invite_list", {{"workspaceId", ws}})["invitations"].empty());

	// The caller comes first, marked "(you)", so index 1 is B.
	auto members = a.call("team_members", {{"workspaceId", ws}});
	ASSERT_EQ(members["members"].size(), 2u);
	EXPECT_EQ(members["members"][0]["name"], "ada (you)");
	EXPECT_EQ(members["members"][0]["isSelf"], true);
	std::string b_id = members["members"][1]["userId"];
	EXPECT_EQ(a.call("team_set_role", {{"workspaceId", ws}, {"userId", b_id}, {"role", "viewer"}})["error"], nullptr);
	EXPECT_EQ(b->call("team_own_role", {{"workspaceId", ws}})["role"], "viewer");

	// the vault: saved by the owner, granted to B, read by B through the keychain cache
	std::string value = "bridge-secret-" + std::to_string(std::random_device{}());
	// The name "API KEY" is listed as "API_KEY" below, with the space turned into an underscore.
	// The random value makes the leak search at the end specific to this run.
	auto saved = a.call("vault_save", {{"workspaceId", ws}, {"name", "API KEY"}, {"value", value}});
	ASSERT_TRUE(saved["id"].is_string()) << saved.dump();
	std::string secret = saved["id"];
	// Before a grant B sees only the name, in deniedNames, without the value.
	auto denied = b->call("vault_refresh", {{"workspaceId", ws}, {"personal", false}});
	EXPECT_EQ(denied["deniedNames"], json::array({"API_KEY"}));
	EXPECT_EQ(a.call("vault_grant", {{"workspaceId", ws}, {"secretId", secret}, {"userId", b_id}})["error"], nullptr);
	auto readable = b->call("vault_refresh", {{"workspaceId", ws}, {"personal", false}});
	EXPECT_EQ(readable["valuesByName"]["API_KEY"], value);
	EXPECT_EQ(readable["variables"][0]["id"], "vault:API_KEY");
	// A readable value is cached in B's secret store under "wsecret:<workspace>:<secret id>".
	EXPECT_TRUE(b->secrets.get("wsecret:" + ws + ":" + secret).value);
	EXPECT_EQ(b->call("vault_refresh", {{"workspaceId", ws}, {"personal", true}})["catalog"], json::array());
	auto access = a.call("vault_access", {{"secretId", secret}});
	ASSERT_EQ(access["entries"].size(), 1u);
	EXPECT_EQ(a.call("vault_revoke", {{"workspaceId", ws}, {"secretId", secret}, {"userId", b_id}})["error"], nullptr);
	// Revoking puts the name back among the denied and removes the cached value.
	EXPECT_EQ(b->call("vault_refresh", {{"workspaceId", ws}, {"personal", false}})["deniedNames"], json::array({"API_KEY"}));
	EXPECT_FALSE(b->secrets.get("wsecret:" + ws + ":" + secret).value);
	// C was never a member: nothing about the secret reached it
	c.call("vault_refresh", {{"workspaceId", ws}, {"personal", false}});
	EXPECT_FALSE(c.anyAnswerHas(value));

	// After removal B has no role, and deleting the workspace leaves only the one listed before
	// Acme.
	EXPECT_EQ(a.call("team_remove_member", {{"workspaceId", ws}, {"userId", b_id}})["error"], nullptr);
	EXPECT_EQ(b->call("team_own_role", {{"workspaceId", ws}})["role"], nullptr);
	EXPECT_EQ(a.call("team_delete_workspace", {{"workspaceId", ws}})["error"], nullptr);
	EXPECT_EQ(a.call("team_workspaces")["workspaces"].size(), 1u);
}

TEST(TeamCommandsCloudOff, EveryCallAnswersThatCloudIsNotConfigured) {
	std::string dir = cloud_test::makeTempDir();
	{
		Client off(cloud::BackendConfig{}, dir + "/prefs.json");
		EXPECT_EQ(off.call("team_workspaces")["error"], "Cloud is not configured");
		EXPECT_EQ(off.call("team_create_workspace", {{"name", "Acme"}})["error"], "Cloud is not configured");
		EXPECT_EQ(off.call("team_members", {{"workspaceId", "w"}})["error"], "Cloud is not configured");
		EXPECT_EQ(off.call("invite_create_link", {{"workspaceId", "w"}, {"role", "member"}})["error"], "Cloud is not configured");
		EXPECT_EQ(off.call("invite_list", {{"workspaceId", "w"}})["error"], "Cloud is not configured");
		// The vault refresh answers with an empty catalog and no notice, not an error. Reveal
		// reports "Not signed in" instead.
		auto vault = off.call("vault_refresh", {{"workspaceId", "w"}, {"personal", false}});
		EXPECT_EQ(vault["catalog"], json::array());
		EXPECT_EQ(vault["notice"], nullptr);
		EXPECT_EQ(off.call("vault_reveal", {{"secretId", "s"}})["error"], "Not signed in");
		// Queued tokens are not processed without cloud but stay in the preference file.
		off.call("invite_queue_token", {{"token", "t"}});
		EXPECT_EQ(off.call("invite_process_pending")["state"], "none");
		EXPECT_EQ(off.call("invite_pending")["token"], "t"); // kept for a build that has cloud
	}
	cloud_test::removeTree(dir);
}
