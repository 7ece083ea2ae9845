#pragma once

// What each workspace role may do: the one capability table. The team screens, the tree, the
// variables and the UI's own table (checked against tests/fixtures/role_cases.json) follow it.
// The backend enforces its own rules; this decides what the program offers before it asks.
// `Role`, `roleName`, `parseRole` and the shorthands (`canEditTree`…) are declared with the
// records in data/records.hpp and answered from this table.

#include "data/records.hpp"

#include <optional>
#include <string_view>

namespace zephra::data {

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

} // namespace zephra::data
