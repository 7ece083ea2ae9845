// The team's rules without a backend: roles and what they allow, member names and initials,
// the order of lists, the workspace chosen after a load, and what a refreshed list means.
#include "cloud/team_backend.hpp"
#include "cloud/team_members.hpp"
#include "cloud/team_notices.hpp"
#include "cloud/team_roles.hpp"
#include "cloud/workspace_list.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace zephra::cloud;
using nlohmann::json;

namespace {

// The cases the UI's role table runs too (ui/state/roles.test.ts), so the two cannot drift.
json roleCases() {
	// The path comes from the ZEPHRA_ROLE_CASES macro. EXPECT is used rather than ASSERT because
	// gtest's fatal assertions only work in functions returning void. If the file cannot be
	// opened, the failure is recorded with the path, and json::parse then fails on the empty
	// stream.
	std::ifstream in(ZEPHRA_ROLE_CASES);
	EXPECT_TRUE(in) << ZEPHRA_ROLE_CASES;
	return json::parse(in);
}

// Maps a role name from the case file back to the enum by comparing roleName of each of the four
// roles. An unknown name records a failure and returns Member, so the caller's comparison still
// runs and reports the case.
Role roleNamed(const std::string &name) {
	for (Role role : {Role::Owner, Role::Admin, Role::Member, Role::Viewer})
		if (roleName(role) == name)
			return role;
	ADD_FAILURE() << "no role named " << name;
	return Role::Member;
}

TEST(TeamRoles, BackendTextsAreLowerCasedAndUnknownOnesCountAsMember) {
	const json cases = roleCases().at("roleTexts");
	ASSERT_FALSE(cases.empty());
	// A case whose "text" is not a string (for example null) is passed as an empty optional, which
	// checks how a missing backend role parses.
	for (const auto &c : cases) {
		std::optional<std::string> text;
		if (c.at("text").is_string())
			text = c.at("text").get<std::string>();
		EXPECT_EQ(parseRole(text), roleNamed(c.at("role").get<std::string>())) << (text ? *text : "(none)");
	}
	EXPECT_EQ(roleDescription(Role::Owner), "Full access \u00b7 manage people and content");
	EXPECT_EQ(roleDescription(Role::Viewer), "Send requests \u00b7 cannot edit shared content");
	EXPECT_EQ(roleLabel(Role::Admin), "Admin");
	// Only the size and the two ends are checked: Admin first, Viewer third. Owner is at neither
	// checked position.
	ASSERT_EQ(GRANTABLE_ROLES.size(), 3u);
	EXPECT_EQ(GRANTABLE_ROLES[0], Role::Admin);
	EXPECT_EQ(GRANTABLE_ROLES[2], Role::Viewer);
}

// Each JSON row holds a capability name and four booleans in the order of the roles array (Owner,
// Admin, Member, Viewer). Passing true as the third argument asks about a shared workspace and is
// compared with the row. Passing false must allow every capability for every role.
TEST(TeamRoles, CapabilityTableInSharedWorkspacesAndEverythingElsewhere) {
	const json table = roleCases().at("capabilities");
	// every capability the core knows has a row, and each row names one
	ASSERT_EQ(table.size(), 6u);
	const Role roles[] = {Role::Owner, Role::Admin, Role::Member, Role::Viewer};
	for (const auto &row : table) {
		const std::string name = row.at("capability").get<std::string>();
		auto capability = capabilityFromName(name);
		ASSERT_TRUE(capability) << name;
		// The name must round-trip: capabilityFromName then capabilityName gives back the same
		// text.
		EXPECT_EQ(capabilityName(*capability), name);
		for (int i = 0; i < 4; ++i) {
			EXPECT_EQ(roleAllows(roles[i], *capability, true), row.at("allowed")[i].get<bool>())
			    << name << " " << roleName(roles[i]);
			EXPECT_TRUE(roleAllows(roles[i], *capability, false)) << "personal: " << name;
		}
	}
	EXPECT_FALSE(capabilityFromName("launchRockets"));
}

// Traced cases: outer spaces are trimmed from a name but inner ones are kept ("  Ada  Byron King "
// gives "Ada  Byron King"). Initials are the first letters of the first two words ("AB"), or the
// first two letters of a single word ("Grace" gives "GR"). With no name, the address supplies them
// ("zoe@" gives "ZO"). Without an address, the line falls back to the role's description. The
// caller's own entry gets " (you)" and borrows the caller's address.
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

// Expected order: Owner 4, Admin 5, then Members 3, 6, 2, then Viewer 1. "bea" sorts before
// "Carl", so names are compared without case. Member 2 has no name and sorts by its address, which
// puts it last among the members.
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

// Builds a Workspace by aggregate order: id, name, personal flag, then two strings left empty.
zephra::data::Workspace ws(const std::string &id, const std::string &name, bool personal = false) {
	return {id, name, personal, "", ""};
}

// The list, its order and the choice after a load are the workspace module's (tests/cloud_workspaces).

TEST(TeamWorkspaces, RefreshedListRemovalAndNewWorkspaces) {
	// workspaceListChange takes the current workspace, the ids seen before and the freshly listed
	// workspaces. Each case below varies the seen set against this one list.
	std::vector<zephra::data::Workspace> listed = {ws("p", "Personal", true), ws("a", "Acme"), ws("n1", "New One"),
	                                               ws("n2", "New Two")};
	// the current shared workspace disappeared
	auto removed = workspaceListChange(ws("gone", "Gone Co"), {"p", "gone"}, listed);
	EXPECT_TRUE(removed.removed);
	ASSERT_TRUE(removed.notice);
	EXPECT_EQ(removed.notice->title, "Removed from workspace");
	EXPECT_EQ(removed.notice->message, "You no longer have access to \u201cGone Co\u201d.");
	EXPECT_EQ(removed.notice->duration_ms, 10000);

	// Acme is still listed. Of the listed ids, only n1 is missing from the seen set, so the notice
	// names that single workspace.
	auto one = workspaceListChange(ws("a", "Acme"), {"p", "a", "n2"}, listed);
	EXPECT_FALSE(one.removed);
	ASSERT_TRUE(one.notice);
	EXPECT_EQ(one.notice->title, "New workspace");
	EXPECT_EQ(one.notice->message,
	          "You were added to \u201cNew One\u201d. Use the workspace menu in the title bar to switch.");

	// n1 and n2 are both unseen, so the message gives their count rather than their names.
	auto several = workspaceListChange(ws("p", "Personal", true), {"p", "a"}, listed);
	ASSERT_TRUE(several.notice);
	EXPECT_EQ(several.notice->title, "New workspaces");
	EXPECT_EQ(several.notice->message, "You were added to 2 shared workspaces. Use the workspace menu to switch.");

	// Every listed id was already seen and the current one is still listed, so there is neither a
	// notice nor a removal.
	auto none = workspaceListChange(ws("a", "Acme"), {"p", "a", "n1", "n2"}, listed);
	EXPECT_FALSE(none.notice);
	EXPECT_FALSE(none.removed);
}

TEST(TeamNotices, TextsOfTheHooksAndOperations) {
	EXPECT_EQ(roleUpdated("Acme", Role::Viewer).message, "Your role in \u201cAcme\u201d is now viewer.");
	EXPECT_EQ(roleUpdated("Acme", Role::Viewer).duration_ms, 9000);
	EXPECT_EQ(workspaceRenamed("Acme 2").message, "This workspace is now \u201cAcme 2\u201d.");
	// An empty second argument makes the message name "Personal" as the workspace the user lands
	// on.
	EXPECT_EQ(workspaceDeleted("Acme", "").message,
	          "\u201cAcme\u201d was removed for everyone. You\u2019re now on \u201cPersonal\u201d \u2014 switch "
	          "workspaces anytime from the title bar.");
	// An empty error falls back to the generic text, while a non-empty one is shown as it is.
	EXPECT_EQ(createWorkspaceFailed("").message, "Could not create workspace.");
	EXPECT_EQ(createWorkspaceFailed("boom").message, "boom");
	EXPECT_EQ(workspaceCreated("Acme").message, "Created \u201cAcme\u201d.");
}

// Calls that return a result struct report through .error, and the others return the error string
// directly.
TEST(TeamBackend, CloudOffAndBlankNamesAnswerWithoutACall) {
	BackendClient off; // no anonymous key: cloud is off
	EXPECT_EQ(loadWorkspaceList(off, "u").error, "Cloud is not configured");
	EXPECT_EQ(loadOwnRole(off, "w", "u").error, "Cloud is not configured");
	EXPECT_EQ(createSharedWorkspace(off, "Acme").error, "Cloud is not configured");
	EXPECT_EQ(deleteSharedWorkspace(off, "w"), "Cloud is not configured");
	EXPECT_EQ(listWorkspaceMembers(off, "w").error, "Cloud is not configured");
	EXPECT_EQ(setWorkspaceMemberRole(off, "w", "u", Role::Admin), "Cloud is not configured");
	EXPECT_EQ(removeWorkspaceMember(off, "w", "u"), "Cloud is not configured");
	// The name is validated before the configuration check: a whitespace-only name gets the name
	// error even with cloud off, while a real name reaches the not-configured error.
	EXPECT_EQ(renameSharedWorkspace(off, "w", "  \t "), "Workspace name is required");
	EXPECT_EQ(renameSharedWorkspace(off, "w", "Acme"), "Cloud is not configured");
	EXPECT_EQ(countSharedCollections(off, "w").error, "Cloud is not configured");
}

} // namespace
