/*
 * Maps each role to its display label, its descriptive line and a rank that orders the members
 * list.
 */
#include "cloud/team_roles.hpp"

namespace zephra::cloud {

std::string_view roleLabel(Role role) {
	switch (role) {
	case Role::Owner: return "Owner";
	case Role::Admin: return "Admin";
	case Role::Member: return "Member";
	case Role::Viewer: return "Viewer";
	}
	// Reached only for a value outside the four enumerators, such as one cast from an integer.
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
	// The rank is the enum's underlying value, so the list order follows the enumerator order in
	// the data module.
	return static_cast<int>(role);
}

} // namespace zephra::cloud
