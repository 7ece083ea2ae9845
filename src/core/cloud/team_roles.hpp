#pragma once

// The four roles of a workspace member, their labels and descriptions, and what each may do.
// The backend enforces its own rules; these decide what the program offers before it asks.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zephra::cloud {

enum class Role { Owner, Admin, Member, Viewer };

// A role read from the backend: lower-cased; anything else, or nothing, is `member`.
Role roleFromText(std::optional<std::string_view> text);
std::string_view roleName(Role role);        // owner, admin, member, viewer
std::string_view roleLabel(Role role);       // Owner, Admin, Member, Viewer
std::string_view roleDescription(Role role); // the line under a role
int roleRank(Role role);                     // owner 0 … viewer 3, the members list's order

// The roles an invitation or a role change may give, in the order the selectors show them.
inline constexpr std::array<Role, 3> GRANTABLE_ROLES = {Role::Admin, Role::Member, Role::Viewer};

enum class Capability {
	SendRequests,        // send, edit drafts in tabs
	EditTree,            // create/rename/move/favourite/delete/save collections, folders, requests
	SaveSharedVariables, // environments and collection variables of a shared workspace
	ManagePeople,        // invite, change roles, remove members, manage shared secrets
	RenameWorkspace,
	DeleteWorkspace,
};
std::optional<Capability> capabilityFromName(std::string_view name); // sendRequests, editTree…
std::string_view capabilityName(Capability capability);

// In the personal workspace and in guest mode everything is allowed (pass `shared` false).
bool roleAllows(Role role, Capability capability, bool shared);

// A viewer in a shared workspace: saving is refused with these texts.
inline constexpr const char *VIEW_ONLY_TITLE = "Can't save in this workspace";
inline constexpr const char *VIEW_ONLY_SAVE_MESSAGE =
    "Your role is view-only. You can send requests and try edits in this tab, but changes won't be saved to the shared "
    "workspace.";
inline constexpr const char *VIEW_ONLY_VARIABLES_MESSAGE =
    "View-only: you can change variable values to try requests on this device, but environment and collection "
    "changes won't be saved for the team.";
inline constexpr int VIEW_ONLY_NOTICE_MS = 9000;
inline constexpr int VIEW_ONLY_VARIABLES_INTERVAL_MS = 8000;
inline constexpr const char *VIEW_ONLY_BADGE = "View only";
inline constexpr const char *VIEW_ONLY_BADGE_TOOLTIP =
    "You can send requests and explore, but changes are not saved to this shared workspace.";
inline constexpr const char *VIEW_ONLY_VARIABLES_PANEL =
    "View-only \u2014 environment names are fixed. You can edit variable values to try requests here; they apply on "
    "this device only and are not saved for the team. Globals still sync to your account.";

} // namespace zephra::cloud
