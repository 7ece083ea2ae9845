#pragma once

// The four roles as the team screens show them: labels, descriptions, the order of lists, the
// roles an invitation may give, and the view-only texts. What each role may do is decided once,
// in the data module's capability table; the names are brought in here for the cloud's code.

#include "data/roles.hpp"

#include <array>
#include <string_view>

namespace zephra::cloud {

using data::Capability;
using data::capabilityFromName;
using data::capabilityName;
using data::parseRole;
using data::Role;
using data::roleAllows;
using data::roleName;

std::string_view roleLabel(Role role);       // Owner, Admin, Member, Viewer
std::string_view roleDescription(Role role); // the line under a role
int roleRank(Role role);                     // owner 0 … viewer 3, the members list's order

// The roles an invitation or a role change may give, in the order the selectors show them.
inline constexpr std::array<Role, 3> GRANTABLE_ROLES = {Role::Admin, Role::Member, Role::Viewer};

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
