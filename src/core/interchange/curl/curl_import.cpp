/*
 * Saves a built cURL import. persistCurlImport runs writeCurlImport inside one repository
 * transaction. writeCurlImport picks or creates the collection, stores the request, then merges
 * the build's variables into the environment named after the host, creating that environment when
 * none matches, and marks it active. Secret values go through persistSecretValues, and the
 * database row is saved with them blanked. writeCurlImport fills new_secrets and env_id as it
 * goes, so when anything throws the caller can delete exactly the secret values it wrote and then
 * rethrow.
 */
#include "interchange/curl/curl_import.hpp"

#include "data/repository.hpp"

#include <algorithm>

namespace zephra::interchange {

using nlohmann::json;

namespace {

// The writes, inside the caller's transaction. `new_secrets` receives the keychain values
// written, so that a failure can take them back.
void writeCurlImport(data::Repository &repo, const CurlBuild &build, const CurlImportTarget &target, SavedCurlImport &saved,
                     std::vector<data::VariableRow> &new_secrets, std::string &env_id) {
	// One timestamp is shared by the collection, the request and the environment, so all three
	// carry the same created and updated time.
	const std::string now = data::nowIso();

	std::string collection_id;
	// A named collection must exist and not be soft-deleted; otherwise DataError is thrown, which
	// ends the whole transaction.
	if (target.collectionId) {
		auto existing = data::getCollectionById(repo, *target.collectionId);
		if (!existing || existing->deletedAt) {
			throw data::DataError("collection " + *target.collectionId + " does not exist");
		}
		collection_id = existing->id;
	} else {
		data::Collection c;
		c.id = data::newUuid();
		c.workspaceId = target.workspaceId;
		c.ownerId = target.ownerId;
		c.createdBy = target.ownerId;
		c.updatedBy = target.ownerId;
		// A build with an empty environmentName still yields a named collection.
		c.name = build.environmentName.empty() ? "Imported cURL" : build.environmentName;
		c.auth = data::defaultCollectionAuth();
		c.sortOrder = target.collectionSortOrder;
		c.createdAt = now;
		c.updatedAt = now;
		data::upsertCollection(repo, c);
		collection_id = c.id;
		saved.createdCollection = std::move(c);
	}

	// Starts from newRequest so that identity fields come from there; only the request's content
	// fields are copied from the build. The request is placed at the collection's top level with
	// no folder.
	data::RequestRecord request = data::newRequest();
	const data::RequestRecord &built = build.request;
	request.name = built.name;
	request.method = built.method;
	request.url = built.url;
	request.headers = built.headers;
	request.queryParams = built.queryParams;
	request.body = built.body;
	request.auth = built.auth;
	request.settings = built.settings;
	request.scripts = built.scripts;
	request.collectionId = collection_id;
	request.folderId.reset();
	request.workspaceId = target.workspaceId;
	request.ownerId = target.ownerId;
	request.createdBy = target.ownerId;
	request.updatedBy = target.ownerId;
	request.sortOrder = target.requestSortOrder;
	request.createdAt = now;
	request.updatedAt = now;
	data::upsertRequest(repo, request);
	saved.request = request;

	// The environment named after the host: existing values are never overwritten.
	std::optional<data::Environment> env;
	// Matches by exact name, and the first environment with that name is used.
	for (auto &candidate : data::listEnvironments(repo, collection_id)) {
		if (candidate.name == build.environmentName) {
			env = std::move(candidate);
			break;
		}
	}
	std::vector<data::VariableRow> added;
	if (env) {
		// Merges per key: a build variable whose key the environment already has is dropped.
		// Example: the environment has baseUrl and the build brings baseUrl and token, so only
		// token is added and the stored baseUrl keeps its value.
		for (const auto &v : build.variables) {
			bool present = std::any_of(env->variables.begin(), env->variables.end(), [&](const data::VariableRow &row) { return row.key == v.key; });
			if (!present) {
				added.push_back(v);
			}
		}
		// Stored rows hold blanked secrets; loading the real values first keeps them in the
		// returned environment, which must have real values.
		env->variables = data::loadSecretValues(repo, "env", env->id, env->variables);
		env->variables.insert(env->variables.end(), added.begin(), added.end());
	} else {
		env.emplace();
		env->id = data::newUuid();
		env->collectionId = collection_id;
		env->name = build.environmentName;
		env->variables = build.variables;
		env->createdAt = now;
		// For a new environment every build variable counts as added, so all of its secrets are
		// written.
		added = build.variables;
		saved.environmentCreated = true;
	}
	env->isActive = true;
	env->updatedAt = now;

	// Only the new secret values go to the keychain; existing entries stay as they are.
	env_id = env->id;
	// Only added secret rows with a non-empty value are written. new_secrets is filled before the
	// write, so the cleanup path knows what to delete even if persisting fails partway.
	for (const auto &v : added) {
		if (v.secret && !v.value.empty()) {
			new_secrets.push_back(v);
		}
	}
	data::persistSecretValues(repo, "env", env->id, new_secrets);
	// The database copy has secret values blanked, while env keeps the real ones for the caller.
	data::Environment stored = *env;
	stored.variables = data::blankSecretValues(stored.variables);
	data::saveEnvironment(repo, stored);
	data::setActiveEnvironment(repo, collection_id, env->id);
	saved.environment = std::move(*env);
}

} // namespace

SavedCurlImport persistCurlImport(data::Repository &repo, const CurlBuild &build, const CurlImportTarget &target) {
	SavedCurlImport saved;
	std::vector<data::VariableRow> new_secrets;
	// env_id stays empty if the failure comes before an environment is chosen; new_secrets is
	// empty then too.
	std::string env_id;
	try {
		data::inTransaction(repo, [&] { writeCurlImport(repo, build, target, saved, new_secrets, env_id); });
	} catch (...) {
		// A failing cleanup is swallowed so that the rethrow below carries the original error.
		try {
			data::deleteSecretValues(repo, "env", env_id, new_secrets);
		} catch (...) {
			// The import failed already; a value left behind names a row that does not exist.
		}
		throw;
	}
	// n counts every build variable, including those skipped because the key already existed.
	// Example: 3 gives "… · 3 env variables", and 1 gives the singular.
	size_t n = build.variables.size();
	saved.message = "Imported " + saved.request.method + " \xE2\x80\x9C" + saved.request.name + "\xE2\x80\x9D \xC2\xB7 " +
	                std::to_string(n) + " env variable" + (n == 1 ? "" : "s");
	return saved;
}

json savedCurlImportToJson(const SavedCurlImport &saved) {
	// collection is null when the import went into an existing collection.
	return json {{"collection", saved.createdCollection ? json(*saved.createdCollection) : json(nullptr)},
	             {"request", saved.request},
	             {"environment", saved.environment},
	             {"environmentCreated", saved.environmentCreated},
	             {"message", saved.message}};
}

} // namespace zephra::interchange
