#pragma once

// The texts the sync engine stores and shows, and the mapping that turns a backend or transport
// error into a text a user can act on.

#include <string>
#include <string_view>

namespace zephra::cloud {

inline constexpr std::string_view OFFLINE_TEXT =
    "You're offline or the network is unreachable. Changes stay on this device and will sync when you're back online.";
inline constexpr std::string_view ACCESS_POLICY_TEXT =
    "Cloud rejected this sync (access policy). Switch to the correct workspace or sign in again; stale items were "
    "removed from the sync queue.";
inline constexpr std::string_view MISSING_COLUMNS_HINT =
    " Apply supabase/migrations/20261007104500_sync_columns on the Supabase project, then Zephra will retry.";
inline constexpr std::string_view REALTIME_UNAVAILABLE_TEXT =
    "Live sync unavailable. Run migrations 20261013170000_realtime_sync_tables and "
    "20261015103000_realtime_workspace_members in Supabase, or wait for background refresh (~5s).";

// A rejection by the backend's row-level access rules ("row-level security", "violates policy",
// "permission denied", any case). Such queue rows are dropped: retrying cannot succeed.
bool isAccessPolicyError(std::string_view text);
// A transport failure that means the network is not there.
bool isOfflineError(std::string_view text);
// The text stored in `last_error` and shown: offline and access-policy errors get their fixed
// texts, a missing-column error gets the migration hint, anything else is kept.
std::string mapSyncError(std::string_view text);

} // namespace zephra::cloud
