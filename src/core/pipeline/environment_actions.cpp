/*
 * Carries out the variables panel's store actions over the repository. Each public action starts
 * with maySaveVariables and, when refused, returns the shared throttled view-only notice without
 * touching the store. Environment writes go through storeEnvironment, which stamps updatedAt and
 * saves a copy whose secret values were moved to the keychain under scope "env", then returns the
 * copy with the real values. Reads go through loadEnvironment, which puts the real values back.
 * Results and notices reach the UI through the to_json functions.
 */
#include "pipeline/environment_actions.hpp"

#include "data/repository.hpp"
#include "pipeline/text_util.hpp"

namespace zephra::pipeline {

using nlohmann::json;

namespace {

Notice success(std::string message) {
	return Notice {"success", std::nullopt, std::move(message), std::nullopt};
}

Notice danger(std::string message) {
	return Notice {"danger", std::nullopt, std::move(message), std::nullopt};
}

// Writes the environment with its secret values moved to the keychain and hands back the
// copy the store keeps: real values, the new `updatedAt`.
data::Environment storeEnvironment(data::Repository &repo, data::Environment environment) {
	// Stamped before copying, so the stored and the returned environments carry the same time.
	environment.updatedAt = data::nowIso();
	data::Environment stored = environment;
	// Only the stored copy gets the keychain-backed rows; the returned environment keeps the real
	// values for the UI.
	stored.variables = data::persistSecretValues(repo, "env", environment.id, environment.variables);
	data::saveEnvironment(repo, stored);
	return environment;
}

// The stored environment with its secret values read back from the keychain.
std::optional<data::Environment> loadEnvironment(data::Repository &repo, const std::string &id) {
	auto environment = data::getEnvironment(repo, id);
	if (environment) {
		environment->variables = data::loadSecretValues(repo, "env", environment->id, std::move(environment->variables));
	}
	return environment;
}

std::string plural(size_t n) {
	return n == 1 ? "" : "s";
}

} // namespace

std::optional<Notice> ViewOnlyNotices::next(std::chrono::steady_clock::time_point now) {
	// The lock guards last_ because one instance is shared. The first call always yields a notice,
	// and last_ moves only when a notice is given: after one at 0 s, a call at 5 s gets nullopt
	// and one at 8 s gets a notice, since 8000 ms is not below the interval.
	std::lock_guard lock(mutex_);
	if (last_ && now - *last_ < VIEW_ONLY_NOTICE_INTERVAL) {
		return std::nullopt;
	}
	last_ = now;
	return Notice {"viewOnly", std::string(VIEW_ONLY_TITLE), std::string(VIEW_ONLY_VARIABLES_MESSAGE), VIEW_ONLY_NOTICE_MS};
}

bool maySaveVariables(const VariableAccess &access, ViewOnlyNotices &notices, VariableActionResult &result) {
	if (data::canSaveVariables(access.role, access.signedIn, access.personalWorkspace)) {
		return true;
	}
	// Throttling can leave the notice empty, so the caller then sees saved false with no notice.
	result.notice = notices.next();
	return false;
}

VariableActionResult createEnvironment(data::Repository &repo, const VariableAccess &access, ViewOnlyNotices &notices,
                                       const std::optional<std::string> &active_collection_id,
                                       const std::optional<std::string> &creating_environment_id) {
	VariableActionResult result;
	if (!maySaveVariables(access, notices, result)) {
		return result;
	}
	// Returns silently, with no notice, when there is no active collection or a creation is
	// already under way.
	if (!active_collection_id || active_collection_id->empty() || creating_environment_id) {
		return result;
	}
	data::Environment environment;
	environment.id = data::newUuid();
	environment.collectionId = *active_collection_id;
	environment.name = "New environment";
	environment.isActive = true;
	environment.createdAt = data::nowIso();
	environment = storeEnvironment(repo, std::move(environment));
	// Called after storeEnvironment, so the record exists before it is made active.
	data::setActiveEnvironment(repo, environment.collectionId, environment.id);
	result.saved = true;
	result.openVariablesPanel = true;
	// Handed back so the UI can pass it in again, which makes a second creation return early
	// above.
	result.creatingEnvironmentId = environment.id;
	result.environment = std::move(environment);
	return result;
}

VariableActionResult saveEnvironment(data::Repository &repo, const VariableAccess &access, ViewOnlyNotices &notices,
                                     data::Environment environment) {
	VariableActionResult result;
	if (!maySaveVariables(access, notices, result)) {
		return result;
	}
	result.environment = storeEnvironment(repo, std::move(environment));
	result.saved = true;
	return result;
}

VariableActionResult upsertEnvironmentVariable(data::Repository &repo, const VariableAccess &access,
                                               ViewOnlyNotices &notices, const std::optional<std::string> &active_environment_id,
                                               const std::string &name, const std::string &value) {
	VariableActionResult result;
	if (!maySaveVariables(access, notices, result)) {
		return result;
	}
	// The name is trimmed; an empty one does nothing and shows no notice.
	std::string key(trimJs(name));
	if (key.empty()) {
		return result;
	}
	std::optional<data::Environment> environment;
	if (active_environment_id) {
		environment = loadEnvironment(repo, *active_environment_id);
	}
	// A missing active id and an id with no stored environment both end here.
	if (!environment) {
		result.notice = Notice {"info", std::nullopt, "Select or create an environment first", std::nullopt};
		result.openVariablesPanel = true;
		return result;
	}
	bool updated = false;
	for (auto &row : environment->variables) {
		// Compares trimmed keys with case, unlike the case-blind paste merge, and updates every
		// matching row; only when none matches is a new row appended.
		if (trimJs(row.key) == key) {
			row.value = value;
			row.enabled = true;
			updated = true;
		}
	}
	if (!updated) {
		environment->variables.push_back({data::newUuid(), key, value, true, false});
	}
	// Copied before the environment is moved into storeEnvironment.
	std::string label = environment->name;
	result.environment = storeEnvironment(repo, std::move(*environment));
	result.saved = true;
	// Reads, for example, "Updated {{TOKEN}} in “Dev”".
	result.notice = success(updated ? "Updated {{" + key + "}} in “" + label + "”" : "Added {{" + key + "}} to “" + label + "”");
	return result;
}

VariableActionResult deleteEnvironment(data::Repository &repo, const VariableAccess &access, ViewOnlyNotices &notices,
                                       const std::string &environment_id) {
	VariableActionResult result;
	if (!maySaveVariables(access, notices, result)) {
		return result;
	}
	// Read without loading secret values; the rows are needed only to find the keychain entries.
	// An unknown id does nothing and shows no notice.
	auto existing = data::getEnvironment(repo, environment_id);
	if (!existing) {
		return result;
	}
	// The record is removed before its keychain entries.
	data::removeEnvironment(repo, environment_id);
	data::deleteSecretValues(repo, "env", environment_id, existing->variables);
	result.saved = true;
	result.notice = success("Deleted environment “" + existing->name + "”");
	return result;
}

VariableActionResult saveCollectionVariables(data::Repository &repo, const VariableAccess &access,
                                             ViewOnlyNotices &notices, const std::string &collection_id,
                                             std::vector<data::VariableRow> variables) {
	VariableActionResult result;
	if (!maySaveVariables(access, notices, result)) {
		return result;
	}
	auto collection = data::getCollectionById(repo, collection_id);
	// A soft-deleted collection counts as missing; the DataError is not caught here.
	if (!collection || collection->deletedAt) {
		throw data::DataError("Collection not found");
	}
	collection->updatedAt = data::nowIso();
	// The same split as storeEnvironment: the stored copy holds keychain-backed rows, and the
	// returned collection holds the given values.
	data::Collection stored = *collection;
	stored.variables = data::persistSecretValues(repo, "col", collection->id, variables);
	data::upsertCollection(repo, stored);
	collection->variables = std::move(variables);
	result.collection = std::move(collection);
	result.saved = true;
	return result;
}

VariableActionResult importPastedVariables(data::Repository &repo, const VariableAccess &access, ViewOnlyNotices &notices,
                                           const std::vector<PastedVariable> &entries, const PasteDestination &destination,
                                           PasteMode mode, const std::optional<std::string> &active_collection_id,
                                           const std::optional<std::string> &active_environment_id) {
	VariableActionResult result;
	if (!maySaveVariables(access, notices, result)) {
		return result;
	}
	// Any exception becomes a danger notice, and the result is cleared so the UI shows no saved
	// environment.
	try {
		data::Environment environment;
		bool created = destination.kind == PasteDestination::Kind::New;
		if (created) {
			if (!active_collection_id || active_collection_id->empty()) {
				result.notice = danger("Select a collection first");
				return result;
			}
			auto name = trimJs(destination.name);
			environment.id = data::newUuid();
			environment.collectionId = *active_collection_id;
			environment.name = name.empty() ? "New environment" : std::string(name);
			environment.createdAt = data::nowIso();
			// Replace over no rows gives every entry a new id. This environment is neither flagged
			// active nor set as active, unlike in createEnvironment.
			environment.variables = applyPastedVariables({}, entries, PasteMode::Replace);
		} else {
			// Active uses the active id and Environment uses destination.environmentId; a missing
			// id and an unknown environment both report "Environment not found".
			const auto &id = destination.kind == PasteDestination::Kind::Active ? active_environment_id : destination.environmentId;
			auto existing = id ? loadEnvironment(repo, *id) : std::nullopt;
			if (!existing) {
				result.notice = danger("Environment not found");
				return result;
			}
			environment = std::move(*existing);
			environment.variables = applyPastedVariables(environment.variables, entries, mode);
		}
		result.environment = storeEnvironment(repo, std::move(environment));
		result.saved = true;
		const auto &name = result.environment->name;
		// Counts pasted entries, not rows that actually changed.
		size_t n = entries.size();
		result.notice = success(created ? "Added " + std::to_string(n) + " variable" + plural(n) + " to “" + name + "”"
		                                : "Updated “" + name + "” with " + std::to_string(n) + " variable" + plural(n));
	} catch (const std::exception &e) {
		std::string message = e.what();
		// An exception with empty text falls back to a fixed message.
		result.notice = danger(message.empty() ? "Could not import variables" : message);
		result.environment.reset();
		result.saved = false;
	}
	return result;
}

void to_json(json &j, const Notice &n) {
	j = json {{"kind", n.kind}, {"message", n.message}};
	// title and durationMs are left out when absent rather than written as null.
	if (n.title) {
		j["title"] = *n.title;
	}
	if (n.durationMs) {
		j["durationMs"] = *n.durationMs;
	}
}

void to_json(json &j, const VariableActionResult &r) {
	// "notice" is always present, as null when there is none; environment, collection and
	// creatingEnvironmentId appear only when set.
	j = json {{"saved", r.saved}, {"notice", r.notice ? json(*r.notice) : json(nullptr)},
	          {"openVariablesPanel", r.openVariablesPanel}};
	if (r.environment) {
		j["environment"] = *r.environment;
	}
	if (r.collection) {
		j["collection"] = *r.collection;
	}
	if (r.creatingEnvironmentId) {
		j["creatingEnvironmentId"] = *r.creatingEnvironmentId;
	}
}

} // namespace zephra::pipeline
