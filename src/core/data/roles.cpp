// HTTP methods the editor offers, and what each workspace role may do.

#include "data/roles.hpp"

#include <algorithm>
#include <cctype>

namespace zephra::data {

// ---- methods and roles ---------------------------------------------------------------------

bool isKnownMethod(std::string_view method) {
	// Exact, case-sensitive match against METHODS, so "get" is unknown here; normaliseMethod
	// uppercases first.
	return std::find(METHODS.begin(), METHODS.end(), method) != METHODS.end();
}

// ASCII-uppercases, then falls back to GET for anything not in METHODS, e.g. "" or "FOO" both give
// "GET".
std::string normaliseMethod(std::string_view method) {
	std::string upper(method);
	for (auto &c : upper) {
		c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
	}
	return isKnownMethod(upper) ? upper : std::string("GET");
}

std::string_view roleName(Role role) {
	switch (role) {
	case Role::Owner: return "owner";
	case Role::Admin: return "admin";
	case Role::Member: return "member";
	case Role::Viewer: return "viewer";
	}
	// Reached only for a value outside the enumerators, e.g. an integer cast to Role.
	return "member";
}

// Case-insensitive but untrimmed: "ADMIN" gives Admin, while " admin", null and unknown words all
// give Member.
Role parseRole(const OptString &text) {
	if (!text) {
		return Role::Member;
	}
	std::string lower = *text;
	for (auto &c : lower) {
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}
	if (lower == "owner") {
		return Role::Owner;
	}
	if (lower == "admin") {
		return Role::Admin;
	}
	if (lower == "viewer") {
		return Role::Viewer;
	}
	return Role::Member;
}

namespace {

// One row per capability; the four flags say whether owner, admin, member and viewer may use it in
// a shared workspace.
struct CapabilityRow {
	Capability capability;
	std::string_view name;
	bool owner, admin, member, viewer;
};

// What each role may do in a shared workspace.
constexpr CapabilityRow CAPABILITIES[] = {
    {Capability::SendRequests, "sendRequests", true, true, true, true},
    {Capability::EditTree, "editTree", true, true, true, false},
    {Capability::SaveSharedVariables, "saveSharedVariables", true, true, true, false},
    {Capability::ManagePeople, "managePeople", true, true, false, false},
    {Capability::RenameWorkspace, "renameWorkspace", true, true, false, false},
    {Capability::DeleteWorkspace, "deleteWorkspace", true, false, false, false},
};

} // namespace

// Names match case-sensitively, so "EditTree" gives nullopt.
std::optional<Capability> capabilityFromName(std::string_view name) {
	for (const auto &row : CAPABILITIES) {
		if (row.name == name) {
			return row.capability;
		}
	}
	return std::nullopt;
}

std::string_view capabilityName(Capability capability) {
	for (const auto &row : CAPABILITIES) {
		if (row.capability == capability) {
			return row.name;
		}
	}
	// Only for a capability with no table row.
	return "";
}

// An unshared workspace allows everything to every role; in a shared one the role's flag in the
// matching row decides, and a capability with no row is refused. Example: Viewer with EditTree,
// shared, gives false.
bool roleAllows(Role role, Capability capability, bool shared) {
	if (!shared) {
		return true;
	}
	for (const auto &row : CAPABILITIES) {
		if (row.capability != capability) {
			continue;
		}
		switch (role) {
		case Role::Owner: return row.owner;
		case Role::Admin: return row.admin;
		case Role::Member: return row.member;
		case Role::Viewer: return row.viewer;
		}
	}
	return false;
}

// These shorthands always pass shared as true, so they answer the shared-workspace rules even for
// a personal workspace.
bool canEditTree(Role role) {
	return roleAllows(role, Capability::EditTree, true);
}

bool canManageWorkspace(Role role) {
	return roleAllows(role, Capability::ManagePeople, true);
}

bool canDeleteWorkspace(Role role) {
	return roleAllows(role, Capability::DeleteWorkspace, true);
}

// Only a signed-in user in a non-personal workspace is checked; guests and the personal workspace
// always may save.
bool canSaveVariables(Role role, bool signed_in, bool personal_workspace) {
	return roleAllows(role, Capability::SaveSharedVariables, signed_in && !personal_workspace);
}

// Never view-only in the personal workspace; in a shared one only roles without EditTree, i.e.
// viewers.
bool isViewOnly(bool workspace_is_personal, Role role) {
	return !roleAllows(role, Capability::EditTree, !workspace_is_personal);
}

} // namespace zephra::data
