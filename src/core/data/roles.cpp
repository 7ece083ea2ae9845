// HTTP methods the editor offers, and what each workspace role may do.

#include "data/records.hpp"

#include <algorithm>
#include <cctype>

namespace zephra::data {

// ---- methods and roles ---------------------------------------------------------------------

bool isKnownMethod(std::string_view method) {
	return std::find(METHODS.begin(), METHODS.end(), method) != METHODS.end();
}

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
	return "member";
}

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

bool canEditTree(Role role) {
	return role != Role::Viewer;
}

bool canManageWorkspace(Role role) {
	return role == Role::Owner || role == Role::Admin;
}

bool canDeleteWorkspace(Role role) {
	return role == Role::Owner;
}

bool canSaveVariables(Role role, bool signed_in, bool personal_workspace) {
	return !signed_in || personal_workspace || canEditTree(role);
}

bool isViewOnly(bool workspace_is_personal, Role role) {
	return !workspace_is_personal && role == Role::Viewer;
}

} // namespace zephra::data
