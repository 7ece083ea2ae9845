#include "cloud/team_roles.hpp"

#include <cctype>

namespace zephra::cloud {

Role roleFromText(std::optional<std::string_view> text) {
	if (!text) return Role::Member;
	std::string lower;
	for (char c : *text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	if (lower == "owner") return Role::Owner;
	if (lower == "admin") return Role::Admin;
	if (lower == "viewer") return Role::Viewer;
	return Role::Member;
}

std::string_view roleName(Role role) {
	switch (role) {
	case Role::Owner: return "owner";
	case Role::Admin: return "admin";
	case Role::Member: return "member";
	case Role::Viewer: return "viewer";
	}
	return "member";
}

std::string_view roleLabel(Role role) {
	switch (role) {
	case Role::Owner: return "Owner";
	case Role::Admin: return "Admin";
	case Role::Member: return "Member";
	case Role::Viewer: return "Viewer";
	}
	return "Member";
}

std::string_view roleDescription(Role role) {
	switch (role) {
	case Role::Owner: return "Full access \u00b7 manage people and content";
	case Role::Admin: return "Manage people and shared content";
	case Role::Member: return "Create and edit shared requests";
	case Role::Viewer: return "Send requests \u00b7 cannot edit shared content";
	}
	return "";
}

int roleRank(Role role) {
	return static_cast<int>(role);
}

namespace {

struct CapabilityRow {
	Capability capability;
	std::string_view name;
	bool owner, admin, member, viewer;
};

// The table the store checks before acting.
constexpr CapabilityRow CAPABILITIES[] = {
    {Capability::SendRequests, "sendRequests", true, true, true, true},
    {Capability::EditTree, "editTree", true, true, true, false},
    {Capability::SaveSharedVariables, "saveSharedVariables", true, true, true, false},
    {Capability::ManagePeople, "managePeople", true, true, false, false},
    {Capability::RenameWorkspace, "renameWorkspace", true, true, false, false},
    {Capability::DeleteWorkspace, "deleteWorkspace", true, false, false, false},
};

} // namespace

std::optional<Capability> capabilityFromName(std::string_view name) {
	for (const auto &row : CAPABILITIES)
		if (row.name == name) return row.capability;
	return std::nullopt;
}

std::string_view capabilityName(Capability capability) {
	for (const auto &row : CAPABILITIES)
		if (row.capability == capability) return row.name;
	return "";
}

bool roleAllows(Role role, Capability capability, bool shared) {
	if (!shared) return true;
	for (const auto &row : CAPABILITIES) {
		if (row.capability != capability) continue;
		switch (role) {
		case Role::Owner: return row.owner;
		case Role::Admin: return row.admin;
		case Role::Member: return row.member;
		case Role::Viewer: return row.viewer;
		}
	}
	return false;
}

} // namespace zephra::cloud
