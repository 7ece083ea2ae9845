/*
 * Registers the bridge commands that read and write local data. Each one is built by dataCommand:
 * the bridge checks its arguments against the ArgSpecs, and the job runs on the data executor
 * through LocalData::post. The job's JSON result becomes a success reply, and an error string
 * becomes a failure reply. Save commands for collections, environments and globals pass variables
 * through persistSecretValues before the row is written. Deleting an environment reads it first so
 * that its secret values can be removed too.
 */
#include "data/data_commands.hpp"

#include "bridge/command_table.hpp"
#include "data/local_data.hpp"

namespace zephra::data {

using bridge::ArgSpec;
using bridge::JsonType;
using bridge::Outcome;
using nlohmann::json;

namespace {

using Job = std::function<json(Repository &, const json &args)>;

// A command whose work is one job on the data executor; the reply comes from there.
bridge::Command dataCommand(LocalData &data, std::string name, std::vector<ArgSpec> args, Job job,
                            std::string failure_prefix = {}) {
	// `data` is captured by reference, so the LocalData must outlive every registered command.
	return bridge::callbackCommand(
	    std::move(name), std::move(args),
	    [&data, job = std::move(job), failure_prefix = std::move(failure_prefix)](
	        const json &call_args, const bridge::CallContext &, bridge::Reply reply) {
		    // Both the success and the failure handler need the reply, so it is moved into one
		    // shared object that both copies point to.
		    auto shared_reply = std::make_shared<bridge::Reply>(std::move(reply));
		    data.post([job, call_args, shared_reply](Repository &repo) { (*shared_reply)(Outcome::success(job(repo, call_args))); },
		              [shared_reply, failure_prefix](const std::string &error) {
			              // rfind at position 0 is a starts-with test. Errors already carrying
			              // LOAD_FAILURE_PREFIX pass through as they are; others get this
			              // command's prefix (empty by default).
			              bool prefixed = error.rfind(LOAD_FAILURE_PREFIX, 0) == 0;
			              (*shared_reply)(Outcome::failure(prefixed ? error : failure_prefix + error));
		              });
	    });
}

ArgSpec recordArg(const char *key, std::vector<ArgSpec> fields) {
	// The listed fields are checked as required members of the object; other members are not
	// constrained here.
	return ArgSpec::required_(key, JsonType::Object).withFields(std::move(fields));
}

ArgSpec idField() {
	return ArgSpec::required_("id", JsonType::String);
}

bool enqueueFlag(const json &args) {
	auto it = args.find("enqueue");
	// Enqueuing is on unless `enqueue` is explicitly false; an absent or non-boolean value counts
	// as true.
	return it == args.end() || !it->is_boolean() || it->get<bool>();
}

template <typename T>
json orNull(const std::optional<T> &value) {
	// An absent lookup result is answered with JSON null rather than an error.
	return value ? json(*value) : json(nullptr);
}

// The scopes of secret variable keys.
std::string checkedScope(const json &args) {
	std::string scope = args["scope"].get<std::string>();
	// Any other scope is refused by throwing before any keychain or database work.
	if (scope != "env" && scope != "col" && scope != "global") {
		throw DataError("unknown secret scope " + scope + " (expected env, col or global)");
	}
	return scope;
}

std::vector<VariableRow> variablesOf(const json &list) {
	// Converts each element with VariableRow's JSON conversion, which throws on a malformed
	// element.
	return list.get<std::vector<VariableRow>>();
}

ArgSpec variablesArg() {
	// Only requires each element to be an object; its fields are left to the conversion.
	return ArgSpec::required_("variables", JsonType::Array).ofElements(ArgSpec::required_("", JsonType::Object));
}

} // namespace

void registerDataCommands(bridge::CommandTable &table, LocalData &data) {
	// ---- snapshot ----
	table.add(dataCommand(
	    data, "load_snapshot",
	    {ArgSpec::optional_("purgeTombstones", JsonType::Boolean), ArgSpec::optional_("workspaceId", JsonType::String).orNull(),
	     ArgSpec::optional_("historyBodies", JsonType::Boolean)},
	    [](Repository &repo, const json &args) {
		    // Purging runs before the load, so the reply already lacks the purged tombstones.
		    if (args.value("purgeTombstones", false)) {
			    purgeExpiredTombstones(repo);
		    }
		    // History bodies are included unless the caller passes false.
		    Snapshot snapshot = loadSnapshot(repo, args.value("historyBodies", true));
		    // Three cases: a string id filters to that workspace, null keeps only local-only data,
		    // and an absent key returns everything.
		    if (auto it = args.find("workspaceId"); it != args.end()) {
			    snapshot = it->is_string() ? filterSnapshotForWorkspace(std::move(snapshot), it->get<std::string>())
			                               : filterLocalOnlySnapshot(std::move(snapshot));
		    }
		    return snapshotToJson(snapshot);
	    },
	    std::string(LOAD_FAILURE_PREFIX)));
	table.add(dataCommand(data, "purge_expired_tombstones", {}, [](Repository &repo, const json &) {
		purgeExpiredTombstones(repo);
		return json(nullptr);
	}));

	// ---- tree lookups and saves ----
	table.add(dataCommand(data, "get_collection", {idField()},
	                      [](Repository &repo, const json &args) { return orNull(getCollectionById(repo, args["id"])); }));
	table.add(dataCommand(data, "get_folder", {idField()},
	                      [](Repository &repo, const json &args) { return orNull(getFolderById(repo, args["id"])); }));
	table.add(dataCommand(data, "get_request", {idField()},
	                      [](Repository &repo, const json &args) { return orNull(getRequestById(repo, args["id"])); }));

	table.add(dataCommand(data, "save_collection",
	                      {recordArg("collection", {idField()}), ArgSpec::optional_("enqueue", JsonType::Boolean)},
	                      [](Repository &repo, const json &args) {
		                      Collection collection = args["collection"].get<Collection>();
		                      // Secret values travel to the keychain before the row (with blanks) is written.
		                      collection.variables = persistSecretValues(repo, "col", collection.id, collection.variables);
		                      // Enqueue defaults to true, see enqueueFlag; the variables stored
		                      // are the ones returned by persistSecretValues.
		                      upsertCollection(repo, collection, enqueueFlag(args));
		                      return json(nullptr);
	                      }));
	table.add(dataCommand(
	    data, "save_folder",
	    {recordArg("folder", {idField(), ArgSpec::required_("collectionId", JsonType::String)}),
	     ArgSpec::optional_("enqueue", JsonType::Boolean)},
	    [](Repository &repo, const json &args) {
		    upsertFolder(repo, args["folder"].get<Folder>(), enqueueFlag(args));
		    return json(nullptr);
	    }));
	table.add(dataCommand(
	    data, "save_request",
	    {recordArg("request", {idField(), ArgSpec::required_("collectionId", JsonType::String)}),
	     ArgSpec::optional_("enqueue", JsonType::Boolean)},
	    [](Repository &repo, const json &args) {
		    upsertRequest(repo, args["request"].get<RequestRecord>(), enqueueFlag(args));
		    return json(nullptr);
	    }));
	table.add(dataCommand(data, "prepare_request_for_cloud_save",
	                      {recordArg("request", {idField()}), ArgSpec::optional_("workspaceId", JsonType::String).orNull(),
	                       ArgSpec::optional_("userId", JsonType::String).orNull()},
	                      [](Repository &repo, const json &args) {
		                      // Absent or null workspace and user ids are passed on as empty
		                      // optionals.
		                      return json(prepareRequestForCloudSave(repo, args["request"].get<RequestRecord>(),
		                                                             bridge::optionalString(args, "workspaceId"),
		                                                             bridge::optionalString(args, "userId")));
	                      }));

	// ---- workspaces ----
	table.add(dataCommand(data, "save_workspace",
	                      {recordArg("workspace", {idField(), ArgSpec::required_("name", JsonType::String)})},
	                      [](Repository &repo, const json &args) {
		                      // Workspace saves take no enqueue flag.
		                      upsertWorkspace(repo, args["workspace"].get<Workspace>());
		                      return json(nullptr);
	                      }));
	table.add(dataCommand(data, "remove_workspace", {idField()}, [](Repository &repo, const json &args) {
		removeWorkspaceRecord(repo, args["id"]);
		return json(nullptr);
	}));

	// ---- environments ----
	table.add(dataCommand(data, "list_environments", {ArgSpec::required_("collectionId", JsonType::String)},
	                      [](Repository &repo, const json &args) {
		                      return json(listEnvironments(repo, args["collectionId"]));
	                      }));
	table.add(dataCommand(data, "get_environment", {idField()},
	                      [](Repository &repo, const json &args) { return orNull(getEnvironment(repo, args["id"])); }));
	table.add(dataCommand(
	    data, "save_environment",
	    {recordArg("environment", {idField(), ArgSpec::required_("collectionId", JsonType::String)})},
	    [](Repository &repo, const json &args) {
		    Environment environment = args["environment"].get<Environment>();
		    // As with collections, scope "env" with the environment's id as owner.
		    environment.variables = persistSecretValues(repo, "env", environment.id, environment.variables);
		    saveEnvironment(repo, environment);
		    return json(nullptr);
	    }));
	table.add(dataCommand(data, "delete_environment", {idField()}, [](Repository &repo, const json &args) {
		std::string id = args["id"];
		// The environment is read before removal because its variables name the secret values to
		// delete. An id with no environment deletes no secrets.
		std::optional<Environment> existing = getEnvironment(repo, id);
		removeEnvironment(repo, id);
		if (existing) {
			deleteSecretValues(repo, "env", id, existing->variables);
		}
		return json(nullptr);
	}));
	table.add(dataCommand(data, "set_active_environment",
	                      {ArgSpec::optional_("collectionId", JsonType::String).orNull(),
	                       ArgSpec::required_("environmentId", JsonType::String).orNull()},
	                      [](Repository &repo, const json &args) {
		                      // A missing collection id is passed as "", while the environment id
		                      // is forwarded as an optional.
		                      setActiveEnvironment(repo, bridge::optionalString(args, "collectionId").value_or(""),
		                                           bridge::optionalString(args, "environmentId"));
		                      return json(nullptr);
	                      }));

	// ---- globals and history ----
	table.add(dataCommand(data, "save_globals", {variablesArg()}, [](Repository &repo, const json &args) {
		// Globals have no record id of their own, so GLOBALS_ROW_ID serves as the owner under
		// scope "global".
		Globals stored = persistSecretValues(repo, "global", std::string(GLOBALS_ROW_ID), variablesOf(args["variables"]));
		saveGlobals(repo, stored);
		return json(nullptr);
	}));
	table.add(dataCommand(data, "get_history_entry", {idField()},
	                      [](Repository &repo, const json &args) { return orNull(getHistoryEntry(repo, args["id"])); }));
	table.add(dataCommand(data, "insert_history", {recordArg("entry", {idField()})}, [](Repository &repo, const json &args) {
		insertHistory(repo, args["entry"].get<HistoryEntry>());
		return json(nullptr);
	}));

	// ---- secret variable values ----
	table.add(dataCommand(data, "load_secret_values",
	                      {ArgSpec::required_("scope", JsonType::String), ArgSpec::required_("ownerId", JsonType::String),
	                       variablesArg()},
	                      [](Repository &repo, const json &args) {
		                      // The scope is checked before loading, and the reply is the variable
		                      // list with its secret values filled.
		                      return json(loadSecretValues(repo, checkedScope(args), args["ownerId"],
		                                                   variablesOf(args["variables"])));
	                      }));
}

} // namespace zephra::data
