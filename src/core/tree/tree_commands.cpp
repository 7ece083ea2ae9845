/*
 * Registers the tree_* bridge commands. Each one appends the actor arguments to its own argument
 * specs and runs its tree operation as a job on LocalData's executor through onData. onData waits
 * for the result and turns a thrown exception into a failure. Every operation returns a Change,
 * which answer maps to an Outcome: a refusal becomes a depth-limit failure, no value becomes an
 * empty success, TreeRows becomes an object of three arrays, and anything else is serialised as
 * JSON.
 */
#include "tree/tree_commands.hpp"

#include "bridge/command_table.hpp"
#include "data/local_data.hpp"
#include "tree/tree_operations.hpp"

namespace zephra::tree {

using bridge::ArgSpec;
using bridge::CallContext;
using bridge::JsonType;
using bridge::Outcome;
using nlohmann::json;

namespace {

// userId and workspaceId go through optionalString because their specs let them be absent or null.
Actor actorFrom(const json &args) {
	return Actor {data::parseRole(bridge::optionalString(args, "role")), bridge::optionalString(args, "userId"), bridge::optionalString(args, "workspaceId")};
}

// Appended after each command's own specs, so every tree command requires `role`.
std::vector<ArgSpec> withActor(std::vector<ArgSpec> specs) {
	specs.push_back(ArgSpec::required_("role", JsonType::String));
	specs.push_back(ArgSpec::optional_("userId", JsonType::String).orNull());
	specs.push_back(ArgSpec::optional_("workspaceId", JsonType::String).orNull());
	return specs;
}

json rowsJson(const TreeRows &rows) {
	return json {{"collections", rows.collections}, {"folders", rows.folders}, {"requests", rows.requests}};
}

template <typename T>
Outcome answer(const Change<T> &change) {
	// Checked before the value, so a refused change never returns a payload.
	if (!change.refused.empty()) {
		// The only refusal a tree operation makes is the nesting limit.
		return Outcome::failure(change.refused, bridge::error_code::DEPTH_LIMIT);
	}
	if (!change.value) {
		return Outcome::success();
	}
	if constexpr (std::is_same_v<T, TreeRows>) {
		return Outcome::success(rowsJson(*change.value));
	} else {
		return Outcome::success(json(*change.value));
	}
}

std::vector<std::string> idList(const json &args, const char *key) {
	std::vector<std::string> out;
	// An absent key gives an empty list. get<std::string> throws on a non-string element, and
	// onData turns that into a failure.
	if (args.contains(key)) {
		for (const auto &id : args[key]) {
			out.push_back(id.get<std::string>());
		}
	}
	return out;
}

// Runs an operation on the data executor and waits there for nothing else: the pool thread
// that runs this command blocks only on the database job.
template <typename F>
Outcome onData(data::LocalData &local, F fn) {
	try {
		// get() blocks this pool thread until the database job returns its Outcome. Exceptions
		// from the job or the wait become failures here.
		return local.run([fn = std::move(fn)](data::Repository &repo) { return fn(repo); }).get();
	} catch (const std::exception &e) {
		return Outcome::failure(e.what());
	}
}

} // namespace

void registerTreeCommands(bridge::CommandTable &table, data::LocalData &local) {
	// `local` is captured by reference, so it must outlive the table's commands. `op` and `args`
	// are copied into each command and job.
	auto add = [&](const char *name, std::vector<ArgSpec> specs, std::function<Outcome(data::Repository &, const json &)> op) {
		table.add(bridge::asyncCommand(name, withActor(std::move(specs)), [&local, op](const json &args, const CallContext &) {
			return onData(local, [op, args](data::Repository &repo) { return op(repo, args); });
		}));
	};
	// Used only for required string arguments, which the specs have checked before the handler
	// runs.
	auto str = [](const json &args, const char *key) { return args[key].get<std::string>(); };
	const auto id = ArgSpec::required_("id", JsonType::String);
	const auto name = ArgSpec::required_("name", JsonType::String);

	// sortOrder arrives as a JSON number and is read as a double.
	add("tree_create_collection", {ArgSpec::required_("sortOrder", JsonType::Number)}, [](data::Repository &repo, const json &a) {
		return answer(createCollection(repo, actorFrom(a), a["sortOrder"].get<double>()));
	});
	add("tree_rename_collection", {id, name}, [str](data::Repository &repo, const json &a) {
		return answer(renameCollection(repo, actorFrom(a), str(a, "id"), str(a, "name")));
	});
	add("tree_toggle_favorite_collection", {id}, [str](data::Repository &repo, const json &a) {
		return answer(toggleFavoriteCollection(repo, actorFrom(a), str(a, "id")));
	});
	add("tree_create_folder",
	    {ArgSpec::required_("collectionId", JsonType::String), ArgSpec::required_("parentFolderId", JsonType::String).orNull()},
	    [str](data::Repository &repo, const json &a) {
		    return answer(createFolder(repo, actorFrom(a), str(a, "collectionId"), bridge::optionalString(a, "parentFolderId")));
	    });
	add("tree_rename_folder", {id, name}, [str](data::Repository &repo, const json &a) {
		return answer(renameFolder(repo, actorFrom(a), str(a, "id"), str(a, "name")));
	});
	add("tree_create_request",
	    {ArgSpec::required_("collectionId", JsonType::String), ArgSpec::required_("folderId", JsonType::String).orNull()},
	    [str](data::Repository &repo, const json &a) {
		    return answer(createRequest(repo, actorFrom(a), str(a, "collectionId"), bridge::optionalString(a, "folderId")));
	    });
	add("tree_duplicate_request", {id}, [str](data::Repository &repo, const json &a) {
		return answer(duplicateRequest(repo, actorFrom(a), str(a, "id")));
	});
	add("tree_rename_request", {id, name}, [str](data::Repository &repo, const json &a) {
		return answer(renameRequest(repo, actorFrom(a), str(a, "id"), str(a, "name")));
	});
	add("tree_reparent",
	    {ArgSpec::required_("kind", JsonType::String), id, ArgSpec::required_("targetCollectionId", JsonType::String),
	     ArgSpec::required_("targetFolderId", JsonType::String).orNull()},
	    [str](data::Repository &repo, const json &a) {
		    // Checked here, so a bad kind fails with a plain message and no DEPTH_LIMIT code, and
		    // no tree operation runs.
		    std::string kind = str(a, "kind");
		    if (kind != "folder" && kind != "request") {
			    return Outcome::failure("kind must be folder or request");
		    }
		    return answer(reparent(repo, actorFrom(a), kind == "folder" ? NodeKind::Folder : NodeKind::Request, str(a, "id"),
		                           str(a, "targetCollectionId"), bridge::optionalString(a, "targetFolderId")));
	    });
	add("tree_delete_request", {id}, [str](data::Repository &repo, const json &a) {
		return answer(deleteRequest(repo, actorFrom(a), str(a, "id")));
	});
	add("tree_delete_folder", {id}, [str](data::Repository &repo, const json &a) {
		return answer(deleteFolder(repo, actorFrom(a), str(a, "id")));
	});
	add("tree_delete_collection", {id}, [str](data::Repository &repo, const json &a) {
		return answer(deleteCollection(repo, actorFrom(a), str(a, "id")));
	});
	// All three id lists are optional; omitted ones reach restoreRows as empty vectors through
	// idList.
	auto ids = ArgSpec::optional_("collections", JsonType::Array).ofElements(ArgSpec::required_("", JsonType::String));
	auto fids = ArgSpec::optional_("folders", JsonType::Array).ofElements(ArgSpec::required_("", JsonType::String));
	auto rids = ArgSpec::optional_("requests", JsonType::Array).ofElements(ArgSpec::required_("", JsonType::String));
	add("tree_restore", {ids, fids, rids}, [](data::Repository &repo, const json &a) {
		return answer(restoreRows(repo, actorFrom(a), idList(a, "collections"), idList(a, "folders"), idList(a, "requests")));
	});
}

} // namespace zephra::tree
