/*
 * Syncs the signed-in user's own data (globals, environments and request history) between the
 * local repository and the backend tables user_globals, user_environments and user_history.
 * pullUserData fetches all three tables. If the context is still current, it applies the rows in
 * one transaction through the apply functions, which keep a local row unless the remote timestamp
 * is newer. pushUserRows walks the local sync queue and uploads each user-data row, with
 * environments going through pushEnvironment and the other tables through an upsert. It records
 * errors on the queue row and removes the row only after a successful send. The stamp of the
 * globals is kept in a meta key for each user.
 */
#include "cloud/user_data_sync.hpp"

#include "cloud/sync_errors.hpp"

namespace zephra::cloud {

using data::OptString;
using data::Repository;

namespace {

// A missing key, a non-string value and an empty string all give nullopt, so callers treat "" as
// absent.
OptString textField(const json &row, const char *key) {
	auto it = row.find(key);
	if (it == row.end() || !it->is_string() || it->get<std::string>().empty()) {
		return std::nullopt;
	}
	return it->get<std::string>();
}

std::vector<data::VariableRow> variablesOf(const json &row) {
	auto it = row.find("variables");
	if (it == row.end() || !it->is_array()) {
		return {};
	}
	std::vector<data::VariableRow> out;
	for (const json &item : *it) {
		if (item.is_object()) {
			out.push_back(item.get<data::VariableRow>());
		}
	}
	return out;
}

bool isUserDataTable(const std::string &table) {
	return table == "user_globals" || table == "user_environments" || table == "user_history";
}

} // namespace

std::string globalsMetaKey(const std::string &user_id) {
	return "user_globals_updated:" + user_id;
}

bool applyUserGlobals(Repository &repo, const std::string &user_id, const json &row) {
	if (!row.is_object()) {
		return false;
	}
	OptString remote_stamp = textField(row, "updated_at");
	OptString local_stamp = data::getMeta(repo, globalsMetaKey(user_id));
	// With no local stamp, for example on the first sync, the remote globals are always applied.
	if (local_stamp && !data::isRemoteNewer(local_stamp, remote_stamp)) {
		return false;
	}
	data::inTransaction(repo, [&] {
		data::saveGlobals(repo, variablesOf(row), false);
		// The meta key moves only when the row carries a stamp. A row without one leaves the older
		// stamp in place for the next comparison.
		if (remote_stamp) {
			data::setMeta(repo, globalsMetaKey(user_id), *remote_stamp);
		}
	});
	return true;
}

bool applyUserEnvironment(Repository &repo, const json &row) {
	if (!row.is_object()) {
		return false;
	}
	OptString id = textField(row, "id");
	if (!id) {
		return false;
	}
	bool written = false;
	data::inTransaction(repo, [&] {
		auto local = data::getEnvironment(repo, *id);
		// A tombstoned row removes the local copy if there is one. Otherwise nothing is written
		// and the call returns false.
		if (textField(row, "deleted_at")) {
			if (local) {
				data::removeEnvironment(repo, *id, false);
				written = true;
			}
			return;
		}
		// The queue is checked only when there is no local row. If a delete for this id is queued,
		// the environment was deleted here, and recreating it from the pull would undo that.
		if (!local) {
			for (const auto &queued : data::listSyncQueue(repo)) {
				if (queued.rowId == *id && queued.tableName == "user_environments" && queued.operation == "delete") {
					return; // deleted here while offline; the deletion is on its way up
				}
			}
		}
		OptString remote_stamp = textField(row, "updated_at");
		if (!remote_stamp) {
			// Rows that were never updated are compared by their creation time instead.
			remote_stamp = textField(row, "created_at");
		}
		if (local && !data::isRemoteNewer(local->updatedAt.empty() ? std::nullopt : OptString(local->updatedAt),
		                                  remote_stamp)) {
			return;
		}
		std::string now = data::nowIso();
		data::Environment env;
		env.id = *id;
		// Fields missing from the row keep the local values. A new environment falls back to the
		// name "Environment", an empty collection and the current time.
		env.collectionId = textField(row, "collection_id").value_or(local ? local->collectionId : std::string());
		env.name = textField(row, "name").value_or("Environment");
		env.variables = variablesOf(row);
		auto active = row.find("is_active");
		// is_active is accepted only as a JSON boolean. Otherwise the local flag is kept, which is
		// false for a new environment.
		env.isActive = active != row.end() && active->is_boolean() ? active->get<bool>() : (local && local->isActive);
		env.createdAt = textField(row, "created_at").value_or(local && !local->createdAt.empty() ? local->createdAt : now);
		env.updatedAt = textField(row, "updated_at").value_or(local && !local->updatedAt.empty() ? local->updatedAt : now);
		// Unlike the other fields, the owner is not kept from the local row: a row without user_id
		// leaves cloudUserId empty.
		env.cloudUserId = textField(row, "user_id");
		data::saveEnvironment(repo, env, false);
		written = true;
	});
	return written;
}

bool applyUserHistory(Repository &repo, const json &row) {
	if (!row.is_object()) {
		return false;
	}
	OptString id = textField(row, "id");
	if (!id) {
		return false;
	}
	// This read and the insert below are not wrapped here. pullUserData runs them inside its own
	// transaction.
	auto local = data::getHistoryEntry(repo, *id);
	OptString remote_created = textField(row, "created_at");
	// History entries are compared by creation time only, so a remote entry replaces a local one
	// only when its created_at is newer.
	if (local && !data::isRemoteNewer(local->createdAt.empty() ? std::nullopt : OptString(local->createdAt),
	                                  remote_created)) {
		return false;
	}
	data::HistoryEntry entry;
	entry.id = *id;
	entry.method = data::normaliseMethod(textField(row, "method").value_or(local ? local->method : "GET"));
	entry.url = textField(row, "url").value_or(local ? local->url : std::string());
	auto request = row.find("request_json");
	if (request != row.end() && request->is_object()) {
		entry.request = request->get<data::RequestRecord>();
	} else if (local) {
		entry.request = local->request;
	}
	auto response = row.find("response_json");
	if (response != row.end() && response->is_object()) {
		entry.response = response->get<data::ResponseRecord>();
	} else if (local) {
		entry.response = local->response;
	} else {
		// A new entry with no response object gets an empty response with status 0.
		entry.response = data::emptyResponse();
		entry.response.status = 0;
	}
	entry.createdAt = remote_created.value_or(local ? local->createdAt : data::nowIso());
	data::insertHistory(repo, entry, false);
	return true;
}

bool applyUserRow(Repository &repo, const std::string &table, const std::string &user_id, const json &row) {
	if (table == "user_globals") {
		return applyUserGlobals(repo, user_id, row);
	}
	if (table == "user_environments") {
		return applyUserEnvironment(repo, row);
	}
	if (table == "user_history") {
		return applyUserHistory(repo, row);
	}
	return false;
}

// Returns the raw error text of the first failed fetch. It returns nullopt on success, when no one
// is signed in, and when the context went stale.
OptText pullUserData(const SyncContext &ctx) {
	if (!ctx.userId) {
		return std::nullopt;
	}
	const std::string &user = *ctx.userId;
	RemoteRows globals = selectRows(ctx.call, "user_globals", {{"user_id", "eq." + user}});
	if (globals.error) {
		// Any failed fetch returns before anything is applied, so the local data sees either all
		// three tables or none.
		return globals.error;
	}
	// No user filter: the backend's rules include teammates' environments of shared workspaces.
	RemoteRows environments = selectRows(ctx.call, "user_environments", {{"deleted_at", "is.null"}});
	if (environments.error) {
		return environments.error;
	}
	RemoteRows history =
	    selectRows(ctx.call, "user_history", {{"user_id", "eq." + user}}, "created_at.desc", data::HISTORY_LIMIT);
	if (history.error) {
		return history.error;
	}
	// Checked after the network calls: if the context was superseded meanwhile, the fetched rows
	// are discarded without error.
	if (!ctx.isCurrent()) {
		return std::nullopt;
	}
	ctx.onData([&](Repository &repo) {
		data::inTransaction(repo, [&] {
			if (!globals.rows.empty()) {
				// Only the first globals row is applied, because the fetch already filters by the
				// signed-in user.
				applyUserGlobals(repo, user, globals.rows.front());
			}
			for (const json &row : environments.rows) {
				applyUserEnvironment(repo, row);
			}
			for (const json &row : history.rows) {
				applyUserHistory(repo, row);
			}
		});
	});
	return std::nullopt;
}

namespace {

// Pushes one environment row; null on success, else the raw error. `drop` is set when the
// queue row can never be pushed and goes away silently.
OptText pushEnvironment(const SyncContext &ctx, const data::SyncQueueRow &row, const json &payload, bool &drop) {
	// userId is dereferenced without a check. pushUserRows calls this only after confirming userId
	// is set.
	const std::string &user = *ctx.userId;
	// A delete is sent as a soft delete that sets deleted_at, taken from the payload or else the
	// current time. The local copy is removed only after the update succeeds.
	if (row.operation == "delete") {
		std::string deleted_at = textField(payload, "deleted_at").value_or(data::nowIso());
		RemoteRows updated =
		    updateRows(ctx.call, "user_environments", {{"id", "eq." + row.rowId}}, json {{"deleted_at", deleted_at}});
		if (updated.error) {
			return updated.error;
		}
		ctx.onData([&](Repository &repo) { data::removeEnvironment(repo, row.rowId, false); });
		return std::nullopt;
	}
	// The body is rebuilt from the current local row, not from the queued payload. When none can
	// be built, the queue entry is dropped without error.
	auto rebuilt = ctx.onData([&](Repository &repo) { return data::userEnvironmentRemotePayload(repo, row.rowId); });
	if (!rebuilt) {
		drop = true;
		return std::nullopt;
	}
	json body(*rebuilt);
	// A body without user_id is treated as the signed-in user's own environment and is upserted.
	std::string owner = textField(body, "user_id").value_or(user);
	if (owner == user) {
		RemoteUpsert up = upsertRow(ctx.call, "user_environments", body);
		return up.error;
	}
	// A teammate's environment: update the existing row, never create one in their name.
	OptString workspace = textField(body, "workspace_id");
	if (!workspace) {
		return std::string(TEAMMATE_ENV_NOT_LINKED);
	}
	// Only these fields are sent, so the teammate's user_id and created_at on the backend stay
	// unchanged.
	json patch = {{"collection_id", body["collection_id"]}, {"workspace_id", *workspace},
	              {"name", body["name"]},                   {"variables", body["variables"]},
	              {"is_active", body["is_active"]},         {"updated_at", body["updated_at"]}};
	RemoteRows updated = updateRows(ctx.call, "user_environments", {{"id", "eq." + row.rowId}}, patch);
	if (updated.error) {
		return updated.error;
	}
	// An update that matched no row means the teammate's environment is not on the backend, which
	// is reported as an error rather than created.
	if (updated.rows.empty()) {
		return std::string(TEAMMATE_ENV_NOT_IN_CLOUD);
	}
	return std::nullopt;
}

} // namespace

void pushUserRows(const SyncContext &ctx, SyncResult &result) {
	// Without a caller, a user or a connection this does nothing and leaves result untouched.
	if (!ctx.call || !ctx.userId || !ctx.isOnline()) {
		return;
	}
	// The queue is read once. Rows queued during the loop wait for the next push.
	auto queue = ctx.onData([](Repository &repo) { return data::listSyncQueue(repo); });
	for (const data::SyncQueueRow &row : queue) {
		// Rows of other tables are left for other pushers. Once the context is stale, every
		// remaining row is skipped.
		if (!isUserDataTable(row.tableName) || !ctx.isCurrent()) {
			continue;
		}
		// The payload is parsed with exceptions off. A missing or malformed payload becomes a
		// discarded value.
		json payload = row.payload ? json::parse(*row.payload, nullptr, false) : json(json::value_t::discarded);
		if (payload.is_discarded() || !payload.is_object()) {
			// The row stays queued with its error, and the push moves on to the next row.
			ctx.onData([&](Repository &repo) { data::setSyncQueueError(repo, row.id, std::string("Invalid JSON")); });
			addFailure(result, SyncFailure {row.tableName, row.rowId, "Invalid JSON"});
			continue;
		}
		// Globals and history are always sent with the signed-in user's id. Environments keep a
		// teammate's user_id when the payload has one.
		if (row.tableName != "user_environments" || !textField(payload, "user_id")) {
			payload["user_id"] = *ctx.userId;
		}
		OptText error;
		bool drop = false;
		OptString returned_stamp;
		if (row.tableName == "user_environments") {
			error = pushEnvironment(ctx, row, payload, drop);
		} else {
			RemoteUpsert up = upsertRow(ctx.call, row.tableName, payload);
			error = up.error;
			returned_stamp = up.updatedAt;
		}
		if (error) {
			// The queue row keeps the raw error, while the result gets the mapped text.
			ctx.onData([&](Repository &repo) { data::setSyncQueueError(repo, row.id, *error); });
			addFailure(result, SyncFailure {row.tableName, row.rowId, mapSyncError(*error)});
			continue;
		}
		ctx.onData([&](Repository &repo) {
			data::inTransaction(repo, [&] {
				// The row is deleted only if it is unchanged, so an edit queued during the upload
				// survives for the next push.
				data::deleteSyncQueueRowIfUnchanged(repo, row);
				// Later comparisons use the backend's clock, as for the workspace rows; only when the
				// globals were not saved again meanwhile.
				if (row.tableName == "user_globals" && returned_stamp && !drop) {
					std::string key = globalsMetaKey(*ctx.userId);
					// For example, if the payload and the meta both hold T1, the meta becomes the
					// backend's stamp T2. If the globals were saved again and the meta holds T3,
					// it is left as is.
					if (data::getMeta(repo, key) == textField(payload, "updated_at")) {
						data::setMeta(repo, key, *returned_stamp);
					}
				}
			});
		});
		// A dropped row leaves the queue but is not counted as synced.
		if (!drop) {
			++result.synced;
		}
	}
}

} // namespace zephra::cloud
