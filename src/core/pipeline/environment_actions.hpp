#pragma once

// The variables panel's store actions, done in the core over the repository: the UI passes
// what it is looking at (active collection and environment, the user's access) and gets back
// the saved record and the notice to show.

#include "data/records.hpp"
#include "pipeline/env_paste.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zephra::data {
struct Repository;
}

namespace zephra::pipeline {

// Who is asking, as the store knows it.
struct VariableAccess {
	data::Role role = data::Role::Owner;
	bool signedIn = false;
	bool personalWorkspace = true;
};

// One notification for the UI (`Toast` without id; the UI adds it).
struct Notice {
	std::string kind; // success, danger, info, viewOnly
	std::optional<std::string> title;
	std::string message;
	std::optional<int> durationMs;
};

inline constexpr std::string_view VIEW_ONLY_TITLE = "Can't save in this workspace";
inline constexpr std::string_view VIEW_ONLY_VARIABLES_MESSAGE =
    "View-only: you can change variable values to try requests on this device, but environment and collection "
    "changes won't be saved for the team.";
inline constexpr int VIEW_ONLY_NOTICE_MS = 9000;
// The view-only notice of variable edits repeats at most this often.
inline constexpr std::chrono::milliseconds VIEW_ONLY_NOTICE_INTERVAL {8000};

// Remembers when the view-only notice was last given, so that typing in a read-only panel
// does not stack notices. One per process; safe from any thread.
class ViewOnlyNotices {
public:
	// The notice to show now, or nullopt when one was shown less than 8 s ago.
	std::optional<Notice> next(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
	std::mutex mutex_;
	std::optional<std::chrono::steady_clock::time_point> last_;
};

// What an action did. `saved` false with no notice means the action had nothing to do.
struct VariableActionResult {
	bool saved = false;
	std::optional<data::Environment> environment; // as the store keeps it: real secret values
	std::optional<data::Collection> collection;
	std::optional<Notice> notice;
	bool openVariablesPanel = false;
	std::optional<std::string> creatingEnvironmentId;
};

// The checks shared by the saving actions: true when the user may save variables here;
// otherwise `result` holds the (possibly throttled) view-only notice.
bool maySaveVariables(const VariableAccess &access, ViewOnlyNotices &notices, VariableActionResult &result);

// Each action runs on the data executor and throws data::DataError when the database or the
// keychain fails; the caller reports that text.

// "New environment" for the active collection, saved, the only active one, marked as being
// created. Nothing without an active collection or while another creation is in progress.
VariableActionResult createEnvironment(data::Repository &repo, const VariableAccess &access, ViewOnlyNotices &notices,
                                       const std::optional<std::string> &active_collection_id,
                                       const std::optional<std::string> &creating_environment_id);

// Secret values to the keychain, `updatedAt` now, saved; returns it with the real values.
VariableActionResult saveEnvironment(data::Repository &repo, const VariableAccess &access, ViewOnlyNotices &notices,
                                     data::Environment environment);

// Sets `name` in the active environment (every row with that trimmed key, enabled again) or
// appends it; "Select or create an environment first" without an active environment.
VariableActionResult upsertEnvironmentVariable(data::Repository &repo, const VariableAccess &access,
                                               ViewOnlyNotices &notices, const std::optional<std::string> &active_environment_id,
                                               const std::string &name, const std::string &value);

// Removes it and its keychain entries; "Deleted environment “{name}”".
VariableActionResult deleteEnvironment(data::Repository &repo, const VariableAccess &access, ViewOnlyNotices &notices,
                                       const std::string &environment_id);

// Secret values to the keychain (scope `col`), the collection saved with `updatedAt` now.
VariableActionResult saveCollectionVariables(data::Repository &repo, const VariableAccess &access,
                                             ViewOnlyNotices &notices, const std::string &collection_id,
                                             std::vector<data::VariableRow> variables);

// Where pasted variables go.
struct PasteDestination {
	enum class Kind { Active, Environment, New } kind = Kind::Active;
	std::optional<std::string> environmentId; // Kind::Environment
	std::string name;                         // Kind::New; blank means "New environment"
};

// "Paste environment variables": merge into or replace an environment's rows, or make a new
// environment of them. Failures come back as a danger notice with the message.
VariableActionResult importPastedVariables(data::Repository &repo, const VariableAccess &access, ViewOnlyNotices &notices,
                                           const std::vector<PastedVariable> &entries, const PasteDestination &destination,
                                           PasteMode mode, const std::optional<std::string> &active_collection_id,
                                           const std::optional<std::string> &active_environment_id);

void to_json(nlohmann::json &j, const Notice &n);
void to_json(nlohmann::json &j, const VariableActionResult &r);

} // namespace zephra::pipeline
