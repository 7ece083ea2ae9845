// Teams, invitations and the vault against a real zephra-cloud (private PostgreSQL cluster,
// the real migrations): what one member does, the others see, and what the access rules refuse.
#include "cloud/invitation_backend.hpp"
#include "cloud/invitation_links.hpp"
#include "cloud/team_backend.hpp"
#include "cloud/vault_cache.hpp"
#include "cloud/workspace_list.hpp"
#include "cloud_harness.hpp"
#include "server_suite.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

using namespace zephra::cloud;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The server, dir and baseUrl used below come from the ServerSuite base, which this class names as
// itself through its template argument.
class TeamsCloudTest : public cloud_test::ServerSuite<TeamsCloudTest> {
public:
	// e-mails land in the outbox folder
	static std::vector<std::string> serverArgs(const std::string &dir) {
		// Makes the server write each outgoing message into dir/outbox, where outboxFiles looks
		// for .eml files.
		return {"--outbox", dir + "/outbox"};
	}

protected:
	// Builds a client pointed at the running server with its anonymous key. The lambda captures
	// its own copy of the token, so the client keeps returning this user's token for every
	// request.
	static BackendClient clientOf(const cloud_test::User &user) {
		BackendClient c;
		c.config.url = baseUrl();
		c.config.anon_key = server->anon_key;
		std::string token = user.access_token;
		c.access_token = [token] { return token; };
		return c;
	}
	static std::string createWorkspace(const cloud_test::User &owner, const std::string &name) {
		// EXPECT rather than ASSERT, because the helper returns a value. On failure it returns an
		// empty id and the test goes on.
		auto created = createSharedWorkspace(clientOf(owner), name);
		EXPECT_EQ(created.error, "");
		EXPECT_FALSE(created.id.empty());
		return created.id;
	}
	// Invites by link and lets `joiner` accept it through the link it would open.
	static void join(const cloud_test::User &owner, const std::string &ws, const cloud_test::User &joiner, Role role) {
		// Goes through shareInviteLink and inviteTokenFromUrl, so the token accepted is the one
		// parsed back from the shared link. An ASSERT failing here only returns from this helper,
		// not from the calling test.
		auto invitation = createInvitation(clientOf(owner), ws, role, std::nullopt);
		ASSERT_EQ(invitation.error, "");
		auto token = inviteTokenFromUrl(shareInviteLink(baseUrl(), invitation.invite_token));
		ASSERT_TRUE(token);
		auto accepted = acceptInvitation(clientOf(joiner), true, *token);
		ASSERT_EQ(accepted.error, "");
	}
	static std::vector<std::string> outboxFiles() {
		// The error_code overload makes a missing outbox folder yield an empty list instead of
		// throwing.
		std::vector<std::string> files;
		std::error_code ec;
		for (const auto &entry : fs::directory_iterator(dir + "/outbox", ec))
			if (entry.path().extension() == ".eml") files.push_back(entry.path().string());
		return files;
	}
	static std::string readFile(const std::string &path) {
		// Binary mode keeps the bytes unchanged, so the searches for line breaks and plaintext
		// values see the file as stored.
		std::ifstream in(path, std::ios::binary);
		std::stringstream s;
		s << in.rdbuf();
		return s.str();
	}
	// Calls a database function directly through the REST RPC path as the given user, bypassing
	// the client library. It returns the raw body for the tests to search, and the status is
	// ignored.
	static std::string rpcAs(const cloud_test::User &user, const std::string &name, const json &args) {
		auto r = cloud_test::request(server->port, "POST", "/rest/v1/rpc/" + name, args.dump(),
		                             cloud_test::authHeaders(*server, user.access_token,
		                                                     {{"Content-Type", "application/json"}}));
		return r.body;
	}
};

TEST_F(TeamsCloudTest, WorkspaceInvitationsMembersRolesAndRemoval) {
	auto a = cloud_test::signUp(*server, "Ada Owner");
	auto b = cloud_test::signUp(*server, "Ben Member");
	auto c = cloud_test::signUp(*server, "Cy Viewer");
	auto d = cloud_test::signUp(*server, "Dee Other");

	// A whitespace-only name is refused. The padded "  Acme  " below is stored trimmed, as the
	// listed name shows.
	EXPECT_EQ(createSharedWorkspace(clientOf(a), "   ").error, "Workspace name is required");
	std::string ws = createWorkspace(a, "  Acme  ");
	auto loaded = loadWorkspaceList(clientOf(a), a.id);
	ASSERT_EQ(loaded.error, "");
	const auto &listed = loaded.list;
	// The personal workspace comes first and the new shared one second, with the creator holding
	// the Owner role.
	ASSERT_EQ(listed.workspaces.size(), 2u);
	EXPECT_TRUE(listed.workspaces[0].isPersonal);
	EXPECT_EQ(listed.workspaces[1].id, ws);
	EXPECT_EQ(listed.workspaces[1].name, "Acme");
	EXPECT_EQ(listed.roles.at(ws), Role::Owner);
	// one shared workspace and no stored choice: land on it
	auto chosen = chooseWorkspace(listed.workspaces, std::nullopt, std::nullopt);
	ASSERT_TRUE(chosen);
	EXPECT_EQ(chosen->id, ws);

	// B joins through a link
	auto link = createInvitation(clientOf(a), ws, Role::Member, std::nullopt);
	ASSERT_EQ(link.error, "");
	EXPECT_EQ(link.workspace_name, "Acme");
	EXPECT_FALSE(link.email);
	std::string shown = shareInviteLink(baseUrl(), link.invite_token);
	// rfind with position 0 only matches at the start, so this checks that the shared link begins
	// with the invite-open URL.
	EXPECT_EQ(shown.rfind(baseUrl() + "/functions/v1/invite-open?token=", 0), 0u);
	// the web page leads to the app link of the same token
	auto page = cloud_test::request(server->port, "GET", shown.substr(baseUrl().size()));
	EXPECT_EQ(page.status, 200);
	auto from_page = inviteTokenFromUrl(appInviteLink(link.invite_token));
	ASSERT_TRUE(from_page);
	auto accepted = acceptInvitation(clientOf(b), true, *from_page);
	ASSERT_EQ(accepted.error, "");
	EXPECT_EQ(accepted.workspace_id, ws);
	EXPECT_EQ(accepted.workspace_name, "Acme");
	EXPECT_EQ(accepted.role, "member");

	// C is invited by e-mail as a viewer; the message lands in the outbox with the web link
	size_t mails_before = outboxFiles().size();
	// The address is sent padded with spaces, and the invitation reports it trimmed to the
	// account's address.
	auto by_mail = createInvitation(clientOf(a), ws, Role::Viewer, "  " + c.email + " ");
	ASSERT_EQ(by_mail.error, "");
	ASSERT_TRUE(by_mail.email);
	EXPECT_EQ(*by_mail.email, c.email);
	InviteEmail mail{c.email, "Acme", appInviteLink(by_mail.invite_token),
	                 webInviteLink(baseUrl(), by_mail.invite_token), a.email, "viewer"};
	bool refreshed = false;
	// The callback must run during the send. The last argument is passed as nullptr.
	auto outcome = sendInviteEmail(clientOf(a), mail, [&] { refreshed = true; }, nullptr);
	EXPECT_TRUE(refreshed);
	EXPECT_TRUE(outcome.sent) << outcome.error << outcome.reason;
	auto mails = outboxFiles();
	// Exactly one new message must appear. It is then picked out by the recipient's address, since
	// earlier messages can share the folder.
	ASSERT_EQ(mails.size(), mails_before + 1);
	std::string eml;
	for (const auto &f : mails) {
		std::string text = readFile(f);
		if (text.find(c.email) != std::string::npos) eml = text;
	}
	ASSERT_FALSE(eml.empty());
	// C pastes the web link from the message
	size_t at = eml.find(baseUrl() + "/functions/v1/invite-open?token=");
	ASSERT_NE(at, std::string::npos);
	// The URL runs up to the first CR or LF after it, so cutting there gives the link as a user
	// would copy it.
	std::string pasted = eml.substr(at, eml.find_first_of("\r\n", at) - at);
	auto c_token = inviteTokenFromUrl(pasted);
	ASSERT_TRUE(c_token);
	EXPECT_EQ(*c_token, by_mail.invite_token);

	// a second invitation for the same address, and one for oneself, in their friendly forms
	auto again = createInvitation(clientOf(a), ws, Role::Viewer, c.email);
	// friendlyInviteError turns raw backend errors into user text. The three cases are a duplicate
	// pending invite, inviting oneself, and a plain member trying to invite.
	EXPECT_EQ(friendlyInviteError(again.error, "Acme", c.email),
	          "An invitation is already pending for " + c.email + ". Check Pending or revoke the old invite.");
	auto self = createInvitation(clientOf(a), ws, Role::Member, a.email);
	EXPECT_EQ(friendlyInviteError(self.error, "Acme", a.email),
	          "You\u2019re already in \u201cAcme\u201d. Use a teammate\u2019s email to invite someone else.");
	auto member_invites = createInvitation(clientOf(b), ws, Role::Member, std::nullopt);
	EXPECT_EQ(friendlyInviteError(member_invites.error, "Acme", ""),
	          "You don\u2019t have permission to invite people to this workspace.");

	// the wrong account keeps the token; the right one joins
	auto wrong = acceptInvitation(clientOf(d), true, *c_token);
	auto verdict = acceptVerdict(wrong.error, "");
	EXPECT_TRUE(verdict.keep_token) << wrong.error;
	EXPECT_EQ(verdict.notice.title, "Wrong account");
	auto c_joined = acceptInvitation(clientOf(c), true, *c_token);
	ASSERT_EQ(c_joined.error, "");
	EXPECT_EQ(c_joined.role, "viewer");

	// pending list, fresh token, revoke
	auto d_invite = createInvitation(clientOf(a), ws, Role::Admin, d.email);
	ASSERT_EQ(d_invite.error, "");
	auto pending = listInvitations(clientOf(a), ws);
	ASSERT_EQ(pending.error, "");
	// The link invitation and C's were both accepted, and the duplicate and self invitations were
	// refused, so only D's remains.
	ASSERT_EQ(pending.invitations.size(), 1u); // the accepted ones are gone
	EXPECT_EQ(pending.invitations[0].id, d_invite.invitation_id);
	EXPECT_EQ(pending.invitations[0].role, Role::Admin);
	ASSERT_TRUE(pending.invitations[0].invited_by_email);
	EXPECT_EQ(*pending.invitations[0].invited_by_email, a.email);
	EXPECT_NE(listInvitations(clientOf(b), ws).error, "");
	// The invitation keeps its id, so it can still be revoked below, but it gets a new token and
	// the old one stops working.
	auto fresh = refreshInvitationToken(clientOf(a), d_invite.invitation_id);
	ASSERT_EQ(fresh.error, "");
	EXPECT_NE(fresh.invite_token, d_invite.invite_token);
	EXPECT_NE(acceptInvitation(clientOf(d), true, d_invite.invite_token).error, ""); // the old token stopped
	EXPECT_EQ(revokeInvitation(clientOf(a), d_invite.invitation_id), "");
	auto revoked = acceptInvitation(clientOf(d), true, fresh.invite_token);
	EXPECT_NE(revoked.error, "");
	// A revoked invitation cannot be saved by switching accounts, so the verdict drops the token.
	EXPECT_FALSE(acceptVerdict(revoked.error, "").keep_token);
	EXPECT_TRUE(listInvitations(clientOf(a), ws).invitations.empty());

	// members: the backend's order, e-mails known
	auto members = listWorkspaceMembers(clientOf(b), ws);
	ASSERT_EQ(members.error, "");
	EXPECT_FALSE(members.from_fallback);
	ASSERT_EQ(members.members.size(), 3u);
	EXPECT_EQ(members.members[0].user_id, a.id);
	EXPECT_EQ(members.members[0].role, Role::Owner);
	EXPECT_EQ(members.members[2].user_id, c.id);
	EXPECT_EQ(members.members[2].role, Role::Viewer);
	SelfIdentity b_self{b.id, b.email};
	EXPECT_EQ(memberName(members.members[1], b_self), "Ben Member (you)");
	EXPECT_EQ(memberLine(members.members[0], b_self), a.email);

	// roles: a member cannot change them; the owner can, and the member reads the new role
	EXPECT_NE(setWorkspaceMemberRole(clientOf(b), ws, c.id, Role::Admin), "");
	EXPECT_EQ(loadOwnRole(clientOf(c), ws, c.id).role, Role::Viewer);
	EXPECT_EQ(setWorkspaceMemberRole(clientOf(a), ws, c.id, Role::Member), "");
	EXPECT_EQ(loadOwnRole(clientOf(c), ws, c.id).role, Role::Member);
	// The owner's own role is refused even when the owner asks.
	EXPECT_NE(setWorkspaceMemberRole(clientOf(a), ws, a.id, Role::Admin), ""); // nobody demotes the owner

	// rename: refused for a member, done for the owner and seen by the others
	EXPECT_EQ(renameSharedWorkspace(clientOf(b), ws, "Hijacked"), "Only owners and admins can rename a shared workspace.");
	// The rename is trimmed like creation, and C sees the new name on its next list load.
	EXPECT_EQ(renameSharedWorkspace(clientOf(a), ws, "  Acme Corp "), "");
	auto seen_by_c = loadWorkspaceList(clientOf(c), c.id).list;
	ASSERT_EQ(seen_by_c.workspaces.size(), 2u);
	EXPECT_EQ(seen_by_c.workspaces[1].name, "Acme Corp");
	EXPECT_EQ(countSharedCollections(clientOf(c), ws).count, 0);
	EXPECT_EQ(countSharedCollections(clientOf(c), ws).error, "");

	// removal: B is no longer a member and the refreshed list says so
	auto b_list_before = loadWorkspaceList(clientOf(b), b.id).list;
	std::set<std::string> seen;
	for (const auto &w : b_list_before.workspaces) seen.insert(w.id);
	EXPECT_EQ(removeWorkspaceMember(clientOf(a), ws, b.id), "");
	auto own = loadOwnRole(clientOf(b), ws, b.id);
	EXPECT_EQ(own.error, "");
	// Once B is removed, loading the role is not an error; the role is simply empty.
	EXPECT_FALSE(own.role);
	auto b_list = loadWorkspaceList(clientOf(b), b.id).list;
	ASSERT_EQ(b_list.workspaces.size(), 1u);
	// The current workspace was seen before but is missing from B's new list, which counts as a
	// removal.
	auto change = workspaceListChange(zephra::data::Workspace {ws, "Acme Corp", false, "", ""}, seen, b_list.workspaces);
	EXPECT_TRUE(change.removed);
	EXPECT_NE(listWorkspaceMembers(clientOf(b), ws).error, "");

	// deletion: only the owner; afterwards nobody lists it
	EXPECT_NE(deleteSharedWorkspace(clientOf(c), ws), "");
	EXPECT_EQ(deleteSharedWorkspace(clientOf(a), ws), "");
	EXPECT_EQ(loadWorkspaceList(clientOf(c), c.id).list.workspaces.size(), 1u);
}

TEST_F(TeamsCloudTest, VaultGrantRevealDenyRotateRevoke) {
	auto a = cloud_test::signUp(*server, "Vault Owner");
	auto b = cloud_test::signUp(*server, "Vault Grantee");
	auto c = cloud_test::signUp(*server, "Vault Bystander");
	std::string ws = createWorkspace(a, "Vault Co");
	join(a, ws, b, Role::Member);
	join(a, ws, c, Role::Member);

	// Random suffixes make both values unique to this run, so the later scan of the server's files
	// cannot match text left by an earlier run.
	std::mt19937_64 rng(std::random_device{}());
	std::string value = "vault-value-" + std::to_string(rng());
	std::string rotated = "rotated-value-" + std::to_string(rng());

	// The name " API_KEY " is saved as API_KEY. An empty last argument creates a new secret, while
	// the rotation below passes saved.id to update the same one.
	auto saved = upsertWorkspaceSecret(clientOf(a), ws, " API_KEY ", value, "");
	ASSERT_EQ(saved.error, "");
	ASSERT_FALSE(saved.id.empty());
	EXPECT_NE(upsertWorkspaceSecret(clientOf(b), ws, "MINE", "x", "").error, ""); // members do not manage
	EXPECT_EQ(grantWorkspaceSecretAccess(clientOf(a), saved.id, b.id), "");
	auto access = listWorkspaceSecretAccess(clientOf(a), saved.id);
	ASSERT_EQ(access.entries.size(), 1u);
	EXPECT_EQ(access.entries[0].user_id, b.id);

	// The later calls show the meaning of the flags: true in the second field (personal) or false
	// in the third (signed in) yields an empty catalog.
	VaultScope scope{ws, false, true};
	// In-memory stores per user let the test read and seed the cached value and stamp entries
	// directly.
	zephra::secrets::SecretStore b_store(zephra::secrets::Backend::Memory);
	zephra::secrets::SecretStore c_store(zephra::secrets::Backend::Memory);

	// the grantee reads it once, then from the keychain
	auto first = refreshVault(clientOf(b), b_store, scope);
	EXPECT_FALSE(first.notice);
	ASSERT_EQ(first.values_by_name.count("API_KEY"), 1u);
	EXPECT_EQ(first.values_by_name.at("API_KEY"), value);
	EXPECT_EQ(first.reveals, 1);
	EXPECT_TRUE(first.denied_names.empty());
	ASSERT_EQ(first.catalog.size(), 1u);
	EXPECT_TRUE(first.catalog[0].can_read);
	EXPECT_FALSE(first.catalog[0].can_manage);
	EXPECT_EQ(b_store.get(vaultValueKey(ws, saved.id)).value, value);
	EXPECT_EQ(b_store.get(vaultStampKey(ws, saved.id)).value, first.catalog[0].updated_at);
	auto second = refreshVault(clientOf(b), b_store, scope);
	EXPECT_EQ(second.reveals, 0);
	EXPECT_EQ(second.values_by_name.at("API_KEY"), value);

	// a member without a grant: denied, stale cache entries dropped, the value never arrives
	c_store.set(vaultValueKey(ws, saved.id), "stale");
	c_store.set(vaultStampKey(ws, saved.id), "2000-01-01T00:00:00Z");
	auto denied = refreshVault(clientOf(c), c_store, scope);
	EXPECT_TRUE(denied.values_by_name.empty());
	EXPECT_EQ(denied.denied_names, std::vector<std::string>{"API_KEY"});
	EXPECT_FALSE(c_store.get(vaultValueKey(ws, saved.id)).value);
	EXPECT_FALSE(c_store.get(vaultStampKey(ws, saved.id)).value);
	// Direct RPCs as C show that the catalog lists the name without the value, and that a reveal
	// is refused with text containing "no access".
	std::string c_catalog = rpcAs(c, "list_workspace_secrets", {{"ws_id", ws}});
	std::string c_reveal = rpcAs(c, "reveal_workspace_secret", {{"target_id", saved.id}});
	EXPECT_NE(c_catalog.find("API_KEY"), std::string::npos);
	EXPECT_EQ(c_catalog.find(value), std::string::npos);
	EXPECT_EQ(c_reveal.find(value), std::string::npos);
	EXPECT_NE(c_reveal.find("no access"), std::string::npos);
	EXPECT_EQ(vaultStateToJson(denied).dump().find(value), std::string::npos);

	// rotation: the grantee's next refresh sees the new stamp and fetches the new value
	auto rotation = upsertWorkspaceSecret(clientOf(a), ws, "API_KEY", rotated, saved.id);
	ASSERT_EQ(rotation.error, "");
	EXPECT_EQ(rotation.id, saved.id);
	auto after_rotation = refreshVault(clientOf(b), b_store, scope);
	EXPECT_EQ(after_rotation.reveals, 1);
	EXPECT_EQ(after_rotation.values_by_name.at("API_KEY"), rotated);
	EXPECT_EQ(b_store.get(vaultValueKey(ws, saved.id)).value, rotated);

	// a cached value whose stamp does not match is fetched again
	b_store.set(vaultValueKey(ws, saved.id), "tampered");
	b_store.set(vaultStampKey(ws, saved.id), "1999-01-01T00:00:00Z");
	auto restamped = refreshVault(clientOf(b), b_store, scope);
	EXPECT_EQ(restamped.reveals, 1);
	EXPECT_EQ(restamped.values_by_name.at("API_KEY"), rotated);

	// revoke: the former grantee's next refresh denies it and drops the cached entries
	EXPECT_EQ(revokeWorkspaceSecretAccess(clientOf(a), saved.id, b.id), "");
	auto revoked = refreshVault(clientOf(b), b_store, scope);
	EXPECT_TRUE(revoked.values_by_name.empty());
	EXPECT_EQ(revoked.denied_names, std::vector<std::string>{"API_KEY"});
	EXPECT_FALSE(b_store.get(vaultValueKey(ws, saved.id)).value);

	// the owner reads every secret; forgetting clears both entries
	zephra::secrets::SecretStore a_store(zephra::secrets::Backend::Memory);
	auto owner = refreshVault(clientOf(a), a_store, scope);
	EXPECT_EQ(owner.values_by_name.at("API_KEY"), rotated);
	EXPECT_TRUE(owner.catalog[0].can_manage);
	EXPECT_EQ(forgetCachedSecrets(a_store, ws, {saved.id}), "");
	EXPECT_FALSE(a_store.get(vaultValueKey(ws, saved.id)).value);
	EXPECT_FALSE(a_store.get(vaultStampKey(ws, saved.id)).value);

	// out of scope: personal workspace, signed out
	EXPECT_TRUE(refreshVault(clientOf(b), b_store, {ws, true, true}).catalog.empty());
	EXPECT_TRUE(refreshVault(clientOf(b), b_store, {ws, false, false}).catalog.empty());
	// An empty access token fails with "Not signed in". refreshVault reports this as a notice that
	// prefixes the error.
	BackendClient signed_out = clientOf(b);
	signed_out.access_token = [] { return std::string(); };
	EXPECT_EQ(listWorkspaceSecrets(signed_out, ws).error, "Not signed in");
	auto failing = refreshVault(signed_out, b_store, scope);
	ASSERT_TRUE(failing.notice);
	EXPECT_EQ(failing.notice->message, "Could not load workspace secrets: Not signed in");

	EXPECT_EQ(deleteWorkspaceSecret(clientOf(a), saved.id), "");
	EXPECT_TRUE(refreshVault(clientOf(a), a_store, scope).catalog.empty());

	// the values are stored encrypted: no file of the server's cluster holds them in clear
	std::error_code ec;
	// The scan uses error codes and skip_permission_denied, so unreadable or vanishing files of
	// the live cluster are skipped instead of throwing. Every readable regular file must lack both
	// plaintext values.
	for (auto it = fs::recursive_directory_iterator(dir + "/data", fs::directory_options::skip_permission_denied, ec);
	     it != fs::recursive_directory_iterator(); it.increment(ec)) {
		if (ec || !it->is_regular_file(ec)) continue;
		std::string content = readFile(it->path().string());
		EXPECT_EQ(content.find(value), std::string::npos) << it->path();
		EXPECT_EQ(content.find(rotated), std::string::npos) << it->path();
	}
}

TEST(VaultRules, NameFieldTurnsWhiteSpaceIntoUnderscores) {
	// Each whitespace character becomes one underscore: "c  d" has two spaces and so gets two
	// underscores.
	EXPECT_EQ(vaultSecretName("API TOKEN"), "API_TOKEN");
	EXPECT_EQ(vaultSecretName("a\tb\nc  d"), "a_b_c__d");
	EXPECT_EQ(vaultSecretName("PLAIN"), "PLAIN");
	// The value key is "wsecret:" plus workspace and secret ids, and the stamp key adds
	// ":updated_at".
	EXPECT_EQ(vaultValueKey("W", "S"), "wsecret:W:S");
	EXPECT_EQ(vaultStampKey("W", "S"), "wsecret:W:S:updated_at");
	VaultState state;
	state.values_by_name["TOKEN"] = "v";
	state.denied_names = {"OTHER"};
	json j = vaultStateToJson(state);
	// Each revealed value becomes a variable with id "vault:" plus its name, marked secret and
	// enabled. Denied names are listed separately under deniedNames.
	EXPECT_EQ(j["variables"][0], (json{{"id", "vault:TOKEN"}, {"key", "TOKEN"}, {"value", "v"}, {"secret", true}, {"enabled", true}}));
	EXPECT_EQ(j["deniedNames"], json::array({"OTHER"}));
	EXPECT_EQ(secretUpdated("API_KEY").message,
	          "New value saved for \u201cAPI_KEY\u201d. Teammates pick it up on the next request send (same {{API_KEY}}).");
	EXPECT_EQ(secretAccessGranted("Ben", "API_KEY").message,
	          "Ben can use {{API_KEY}} in requests. Use Revoke on their row to remove access.");
}

} // namespace
