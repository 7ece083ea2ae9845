// The team's rules without a backend: roles and what they allow, member names and initials,
// the order of lists, the workspace chosen after a load, and what a refreshed list means.
#include "cloud/team_backend.hpp"
#include "cloud/team_members.hpp"
#include "cloud/team_notices.hpp"
#include "cloud/team_roles.hpp"

#include <gtest/gtest.h>

using namespace zephra::cloud;
using nlohmann::json;

namespace {

TEST(TeamRoles, BackendTextsAreLowerCasedAndUnknownOnesCountAsMember) {
	struct Case {
		std::optional<std::string> text;
		Role role;
	} cases[] = {{"owner", Role::Owner}, {"ADMIN", Role::Admin}, {"Viewer", Role::Viewer}, {"member", Role::Member},
	             {"superuser", Role::Member}, {"", Role::Member}, {std::nullopt, Role::Member}, {" viewer", Role::Member}};
	for (const auto &c : cases) {
		std::optional<std::string_view> view;
		if (c.text) view = *c.text;
		EXPECT_EQ(roleFromText(view), c.role) << (c.text ? *c.text : "(none)");
	}
	EXPECT_EQ(roleDescription(Role::Owner), "Full access \u00b7 manage people and content");
	EXPECT_EQ(roleDescription(Role::Viewer), "Send requests \u00b7 cannot edit shared content");
	EXPECT_EQ(roleLabel(Role::Admin), "Admin");
	ASSERT_EQ(GRANTABLE_ROLES.size(), 3u);
	EXPECT_EQ(GRANTABLE_ROLES[0], Role::Admin);
	EXPECT_EQ(GRANTABLE_ROLES[2], Role::Viewer);
}

TEST(TeamRoles, CapabilityTableInSharedWorkspacesAndEverythingElsewhere) {
	// owner, admin, member, viewer
	struct Row {
		const char *capability;
		bool allowed[4];
	} table[] = {
	    {"sendRequests", {true, true, true, true}},         {"editTree", {true, true, true, false}},
	    {"saveSharedVariables", {true, true, true, false}}, {"managePeople", {true, true, false, false}},
	    {"renameWorkspace", {true, true, false, false}},    {"deleteWorkspace", {true, false, false, false}},
	};
	const Role roles[] = {Role::Owner, Role::Admin, Role::Member, Role::Viewer};
	for (const auto &row : table) {
		auto capability = capabilityFromName(row.capability);
		ASSERT_TRUE(capability) << row.capability;
		for (int i = 0; i < 4; ++i) {
			EXPECT_EQ(roleAllows(roles[i], *capability, true), row.allowed[i]) << row.capability << " " << roleName(roles[i]);
			EXPECT_TRUE(roleAllows(roles[i], *capability, false)) << "personal: " << row.capability;
		}
	}
	EXPECT_FALSE(capabilityFromName("launchRockets"));
}

TEST(TeamMembers, NamesLinesAndInitials) {
	SelfIdentity me{"u-me", "me@example.com"};
	struct Case {
		MemberEntry member;
		const char *name;
		const char *line;
		const char *initials;
	} cases[] = {
	    {{"u1", Role::Admin, "Ada Lovelace", "ada@example.com"}, "Ada Lovelace", "ada@example.com", "AL"},
	    {{"u1", Role::Admin, "  Ada  Byron King ", std::nullopt}, "Ada  Byron King", "Manage people and shared content", "AB"},
	    {{"u1", Role::Member, "Grace", "g@example.com"}, "Grace", "g@example.com", "GR"},
	    // "user" (any case) is a placeholder name: the address stands in
	    {{"u1", Role::Member, "USER", "bob@example.com"}, "bob@example.com", "bob@example.com", "US"},
	    {{"u1", Role::Viewer, std::nullopt, "zoe@example.com"}, "zoe@example.com", "zoe@example.com", "ZO"},
	    {{"u1", Role::Viewer, std::nullopt, std::nullopt}, "Workspace member", "Send requests \u00b7 cannot edit shared content", "??"},
	    {{"u-me", Role::Owner, "Me Myself", "me@example.com"}, "Me Myself (you)", "me@example.com", "MM"},
	    {{"u-me", Role::Owner, "user", std::nullopt}, "me@example.com (you)", "me@example.com", "US"},
	    {{"u-me", Role::Owner, std::nullopt, std::nullopt}, "me@example.com (you)", "me@example.com", "ME"},
	    {{"u1", Role::Member, "\u00e9lodie \u00f6stlund", std::nullopt}, "\u00e9lodie \u00f6stlund", "Create and edit shared requests",
	     "\u00e9\u00f6"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(memberName(c.member, me), c.name);
		EXPECT_EQ(memberLine(c.member, me), c.line) << c.name;
		EXPECT_EQ(memberInitials(c.member, me), c.initials) << c.name;
	}
	// A user without a known address
	SelfIdentity anonymous{"u-me", ""};
	MemberEntry bare{"u-me", Role::Owner, std::nullopt, std::nullopt};
	EXPECT_EQ(memberName(bare, anonymous), "You");
	EXPECT_EQ(memberLine(bare, anonymous), "Full access \u00b7 manage people and content");
	EXPECT_EQ(memberInitials(bare, anonymous), "??");
}

TEST(TeamMembers, FallbackOrderIsRankThenNameElseEmail) {
	std::vector<MemberEntry> members = {
	    {"1", Role::Viewer, "Aaron", std::nullopt}, {"2", Role::Member, std::nullopt, "zed@x.io"},
	    {"3", Role::Member, "bea", std::nullopt},   {"4", Role::Owner, "Zoe", std::nullopt},
	    {"5", Role::Admin, std::nullopt, std::nullopt}, {"6", Role::Member, "Carl", std::nullopt},
	};
	sortMembersByRank(members);
	std::vector<std::string> ids;
	for (const auto &m : members) ids.push_back(m.user_id);
	EXPECT_EQ(ids, (std::vector<std::string>{"4", "5", "3", "6", "2", "1"}));
}

WorkspaceInfo ws(const std::string &id, const std::string &name, bool personal = false) {
	return {id, name, personal, "", ""};
}

TEST(TeamWorkspaces, ChoiceAfterALoad) {
	std::vector<WorkspaceInfo> personal_and_one = {ws("p", "Personal", true), ws("a", "Acme")};
	std::vector<WorkspaceInfo> personal_and_two = {ws("p", "Personal", true), ws("a", "Acme"), ws("b", "Beta")};
	std::vector<WorkspaceInfo> shared_only = {ws("a", "Acme"), ws("b", "Beta")};
	struct Case {
		const char *label;
		std::vector<WorkspaceInfo> list;
		std::optional<std::string> preferred, stored, chosen;
	} cases[] = {
	    {"preferred wins", personal_and_two, "b", "a", "b"},
	    {"unlisted preferred falls to stored", personal_and_two, "gone", "a", "a"},
	    {"the only shared workspace", personal_and_one, std::nullopt, std::nullopt, "a"},
	    {"stored personal beats the only shared", personal_and_one, std::nullopt, "p", "p"},
	    {"several shared: personal", personal_and_two, std::nullopt, "gone", "p"},
	    {"no personal: first", shared_only, std::nullopt, std::nullopt, "a"},
	    {"empty list: nothing", {}, "a", "a", std::nullopt},
	};
	for (const auto &c : cases) EXPECT_EQ(chooseWorkspace(c.list, c.preferred, c.stored), c.chosen) << c.label;
}

TEST(TeamWorkspaces, ListRowsJoinAsObjectOrListPersonalFirstThenByName) {
	json rows = json::parse(R"([
	  {"role": "ADMIN", "workspace_id": "b", "workspaces": [{"id": "b", "name": "beta", "is_personal": false}]},
	  {"role": "owner", "workspace_id": "p", "workspaces": {"id": "p", "name": "Personal", "is_personal": true}},
	  {"role": "viewer", "workspace_id": "x", "workspaces": null},
	  {"role": "viewer", "workspace_id": "y", "workspaces": []},
	  {"role": null, "workspace_id": "a", "workspaces": {"id": "a", "name": "Acme", "is_personal": false}}
	])");
	auto list = teamWorkspaceListFromRows(rows);
	ASSERT_EQ(list.workspaces.size(), 3u);
	EXPECT_EQ(list.workspaces[0].id, "p");
	EXPECT_EQ(list.workspaces[1].id, "a");
	EXPECT_EQ(list.workspaces[2].id, "b");
	EXPECT_EQ(list.roles.at("b"), Role::Admin);
	EXPECT_EQ(list.roles.at("a"), Role::Member);
	EXPECT_EQ(list.roles.count("x"), 0u);
}

TEST(TeamWorkspaces, RefreshedListRemovalAndNewWorkspaces) {
	std::vector<WorkspaceInfo> listed = {ws("p", "Personal", true), ws("a", "Acme"), ws("n1", "New One"),
	                                     ws("n2", "New Two")};
	// the current shared workspace disappeared
	auto removed = workspaceListChange(ws("gone", "Gone Co"), {"p", "gone"}, listed);
	EXPECT_TRUE(removed.removed);
	ASSERT_TRUE(removed.notice);
	EXPECT_EQ(removed.notice->title, "Removed from workspace");
	EXPECT_EQ(removed.notice->message, "You no longer have access to \u201cGone Co\u201d.");
	EXPECT_EQ(removed.notice->duration_ms, 10000);

	auto one = workspaceListChange(ws("a", "Acme"), {"p", "a", "n2"}, listed);
	EXPECT_FALSE(one.removed);
	ASSERT_TRUE(one.notice);
	EXPECT_EQ(one.notice->title, "New workspace");
	EXPECT_EQ(one.notice->message,
	          "You were added to \u201cNew One\u201d. Use the workspace menu in the title bar to switch.");

	auto several = workspaceListChange(ws("p", "Personal", true), {"p", "a"}, listed);
	ASSERT_TRUE(several.notice);
	EXPECT_EQ(several.notice->title, "New workspaces");
	EXPECT_EQ(several.notice->message, "You were added to 2 shared workspaces. Use the workspace menu to switch.");

	auto none = workspaceListChange(ws("a", "Acme"), {"p", "a", "n1", "n2"}, listed);
	EXPECT_FALSE(none.notice);
	EXPECT_FALSE(none.removed);
}

TEST(TeamNotices, TextsOfTheHooksAndOperations) {
	EXPECT_EQ(roleUpdated("Acme", Role::Viewer).message, "Your role in \u201cAcme\u201d is now viewer.");
	EXPECT_EQ(roleUpdated("Acme", Role::Viewer).duration_ms, 9000);
	EXPECT_EQ(workspaceRenamed("Acme 2").message, "This workspace is now \u201cAcme 2\u201d.");
	EXPECT_EQ(workspaceDeleted("Acme", "").message,
	          "\u201cAcme\u201d was removed for everyone. You\u2019re now on \u201cPersonal\u201d \u2014 switch "
	          "workspaces anytime from the title bar.");
	EXPECT_EQ(createWorkspaceFailed("").message, "Could not create workspace.");
	EXPECT_EQ(createWorkspaceFailed("boom").message, "boom");
	EXPECT_EQ(workspaceCreated("Acme").message, "Created \u201cAcme\u201d.");
}

TEST(TeamBackend, CloudOffAndBlankNamesAnswerWithoutACall) {
	BackendClient off; // no anonymous key: cloud is off
	EXPECT_EQ(listWorkspaces(off, "u").error, "Cloud is not configured");
	EXPECT_EQ(createSharedWorkspace(off, "Acme").error, "Cloud is not configured");
	EXPECT_EQ(deleteSharedWorkspace(off, "w"), "Cloud is not configured");
	EXPECT_EQ(listWorkspaceMembers(off, "w").error, "Cloud is not configured");
	EXPECT_EQ(setWorkspaceMemberRole(off, "w", "u", Role::Admin), "Cloud is not configured");
	EXPECT_EQ(removeWorkspaceMember(off, "w", "u"), "Cloud is not configured");
	EXPECT_EQ(renameSharedWorkspace(off, "w", "  \t "), "Workspace name is required");
	EXPECT_EQ(renameSharedWorkspace(off, "w", "Acme"), "Cloud is not configured");
	EXPECT_EQ(countSharedCollections(off, "w").error, "Cloud is not configured");
}

} // namespace
