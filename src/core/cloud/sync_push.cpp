#include "cloud/sync_push.hpp"

#include "cloud/sync_apply.hpp"
#include "cloud/sync_errors.hpp"
#include "cloud/user_data_sync.hpp"

#include <algorithm>

namespace zephra::cloud {

using data::OptString;
using data::Repository;
using data::SyncQueueRow;
using data::TreeTable;

namespace {

// Parent folders nest at most five deep; the bound also stops a cycle in corrupt data.
constexpr int MAX_PARENT_CHAIN = 8;

int tableRank(const std::string &table) {
	if (table == "collections") {
		return 0;
	}
	if (table == "folders") {
		return 1;
	}
	if (table == "requests") {
		return 2;
	}
	return 3;
}

bool isUserTableName(const std::string &table) {
	return table.rfind("user_", 0) == 0;
}

// The workspace of a local tree record: nullopt when the record is missing, "" when it has
// no workspace.
std::optional<std::string> localWorkspace(Repository &repo, TreeTable table, const std::string &id) {
	OptString workspace;
	bool found = false;
	switch (table) {
	case TreeTable::Collections:
		if (auto c = data::getCollectionById(repo, id)) {
			found = true;
			workspace = c->workspaceId;
		}
		break;
	case TreeTable::Folders:
		if (auto f = data::getFolderById(repo, id)) {
			found = true;
			workspace = f->workspaceId;
		}
		break;
	case TreeTable::Requests:
		if (auto r = data::getRequestById(repo, id)) {
			found = true;
			workspace = r->workspaceId;
		}
		break;
	}
	if (!found) {
		return std::nullopt;
	}
	return workspace.value_or("");
}

// Steps 1–3 of the pass: rows of workspaces the user left, of a workspace where the user may
// only view, and upserts of records that are gone or left the cloud.
void dropUnpushable(Repository &repo, const SyncContext &ctx) {
	bool viewer_here = ctx.workspaceId && ctx.role && !data::canEditTree(*ctx.role);
	for (const SyncQueueRow &row : data::listSyncQueue(repo)) {
		auto table = data::treeTableNamed(row.tableName);
		if (!table) {
			continue;
		}
		auto workspace = localWorkspace(repo, *table, row.rowId);
		bool drop = false;
		if (workspace && !workspace->empty() && !ctx.cloudWorkspaceIds.empty() &&
		    std::find(ctx.cloudWorkspaceIds.begin(), ctx.cloudWorkspaceIds.end(), *workspace) ==
		        ctx.cloudWorkspaceIds.end()) {
			drop = true;
		} else if (viewer_here && workspace && *workspace == *ctx.workspaceId) {
			drop = true;
		} else if (row.operation == "upsert" && (!workspace || workspace->empty())) {
			drop = true;
		}
		if (drop) {
			data::deleteSyncQueueRow(repo, row.id);
		}
	}
}

std::string payloadText(const json &payload, const char *key) {
	auto it = payload.find(key);
	return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Pushes a parent that is missing remotely from its local copy (and its own parents first).
OptText ensureRemote(const SyncContext &ctx, TreeTable table, const std::string &table_name, const std::string &id,
                     int depth, std::set<std::string> *confirmed);

OptText ensureParentsAt(const SyncContext &ctx, const std::string &table, const json &payload, int depth,
                        std::set<std::string> *confirmed) {
	std::string collection = payloadText(payload, "collection_id");
	if (collection.find_first_not_of(" \t\r\n") == std::string::npos) {
		return table + " sync payload is missing collection_id";
	}
	if (OptText error = ensureRemote(ctx, TreeTable::Collections, "collections", collection, depth, confirmed)) {
		return error;
	}
	std::string parent = payloadText(payload, table == "folders" ? "parent_folder_id" : "folder_id");
	if ((table == "folders" || table == "requests") && !parent.empty()) {
		return ensureRemote(ctx, TreeTable::Folders, "folders", parent, depth, confirmed);
	}
	return std::nullopt;
}

OptText ensureRemote(const SyncContext &ctx, TreeTable table, const std::string &table_name, const std::string &id,
                     int depth, std::set<std::string> *confirmed) {
	if (depth > MAX_PARENT_CHAIN) {
		return "Local " + table_name + " row is missing or not in a cloud workspace";
	}
	std::string key = table_name + ":" + id;
	if (confirmed && confirmed->count(key)) {
		return std::nullopt;
	}
	RemoteRow remote = getRow(ctx.call, table_name, id);
	if (remote.error) {
		return remote.error;
	}
	if (remote.row) {
		if (confirmed) {
			confirmed->insert(key);
		}
		return std::nullopt;
	}
	auto local = ctx.onData([&](Repository &repo) { return data::localSyncPayload(repo, table, id); });
	if (!local) {
		return "Local " + table_name + " row is missing or not in a cloud workspace";
	}
	if (table == TreeTable::Folders) {
		if (OptText error = ensureParentsAt(ctx, table_name, json(*local), depth + 1, confirmed)) {
			return error;
		}
	}
	data::PayloadCheck check = data::normaliseTreePayload(table_name, json(*local));
	if (!check.ok()) {
		return check.error;
	}
	RemoteUpsert up = upsertRow(ctx.call, table_name, json(check.payload));
	if (up.error) {
		return up.error;
	}
	if (up.updatedAt) {
		ctx.onData([&](Repository &repo) { data::setRowUpdatedAt(repo, table, id, *up.updatedAt); });
	}
	if (confirmed) {
		confirmed->insert(key);
	}
	return std::nullopt;
}

// A push error: an access-policy rejection drops the row without a word (retrying cannot
// help), anything else stays queued with its mapped text and is reported.
void handlePushError(const SyncContext &ctx, const SyncQueueRow &row, const std::string &error, SyncResult &result) {
	if (isAccessPolicyError(error)) {
		ctx.onData([&](Repository &repo) { data::deleteSyncQueueRowIfUnchanged(repo, row); });
		return;
	}
	std::string mapped = mapSyncError(error);
	ctx.onData([&](Repository &repo) { data::setSyncQueueError(repo, row.id, mapped); });
	addFailure(result, SyncFailure {row.tableName, row.rowId, mapped});
}

void recordLocalFailure(const SyncContext &ctx, const SyncQueueRow &row, const std::string &message,
                        SyncResult &result) {
	ctx.onData([&](Repository &repo) { data::setSyncQueueError(repo, row.id, message); });
	addFailure(result, SyncFailure {row.tableName, row.rowId, message});
}

std::string deletionStamp(const json &payload, const SyncQueueRow &row) {
	std::string stamp = payloadText(payload, "deleted_at");
	return stamp.empty() ? row.updatedAt : stamp;
}

} // namespace

OptText ensureParents(const SyncContext &ctx, const std::string &table, const json &payload,
                      std::set<std::string> *confirmed) {
	return ensureParentsAt(ctx, table, payload, 0, confirmed);
}

RoundTotals pushRound(const SyncContext &ctx, SyncResult &result, std::set<std::string> *confirmed) {
	RoundTotals totals;
	if (!ctx.isOnline()) {
		return totals;
	}
	auto queue = ctx.onData([](Repository &repo) { return data::listSyncQueue(repo); });
	std::stable_sort(queue.begin(), queue.end(), [](const SyncQueueRow &a, const SyncQueueRow &b) {
		return tableRank(a.tableName) < tableRank(b.tableName);
	});
	for (const SyncQueueRow &row : queue) {
		if (!ctx.isCurrent()) {
			return totals;
		}
		if (isUserTableName(row.tableName)) {
			continue;
		}
		auto table = data::treeTableNamed(row.tableName);
		if (!table) {
			recordLocalFailure(ctx, row, "Unknown sync table " + row.tableName, result);
			continue;
		}
		json payload = row.payload ? json::parse(*row.payload, nullptr, false) : json(json::value_t::discarded);
		if (payload.is_discarded() || !payload.is_object()) {
			recordLocalFailure(ctx, row, "Queued sync payload is not valid JSON", result);
			continue;
		}
		struct LocalView {
			std::optional<data::Payload> payload;
			OptString stamp;
		};
		LocalView local = ctx.onData([&](Repository &repo) {
			return LocalView {data::localSyncPayload(repo, *table, row.rowId),
			                  data::getLocalUpdatedAt(repo, *table, row.rowId)};
		});
		if (row.operation != "delete" && local.payload) {
			payload = json(*local.payload); // the newest local state goes up, not the queued one
		}
		if (!ctx.workspaceId || payloadText(payload, "workspace_id") != *ctx.workspaceId) {
			continue; // another workspace's change waits until that workspace is open
		}
		OptString local_stamp = local.stamp ? local.stamp : OptString(row.updatedAt);

		RemoteRow remote = getRow(ctx.call, row.tableName, row.rowId);
		if (!ctx.isCurrent()) {
			return totals;
		}
		if (remote.error) {
			handlePushError(ctx, row, *remote.error, result);
			continue;
		}
		if (remote.row) {
			auto stamp_it = remote.row->find("updated_at");
			OptString remote_stamp =
			    stamp_it != remote.row->end() && stamp_it->is_string() ? OptString(stamp_it->get<std::string>()) : std::nullopt;
			if (data::isRemoteNewer(local_stamp, remote_stamp)) {
				ApplyOptions options;
				options.ignorePendingQueue = true;
				ctx.onData([&](Repository &repo) {
					data::inTransaction(repo, [&] {
						applyRemoteRow(repo, *table, *remote.row, options);
						data::deleteSyncQueueRow(repo, row.id);
					});
				});
				++totals.replaced;
				++result.replaced;
				continue;
			}
		}
		if (row.operation == "delete") {
			OptText error = softDelete(ctx.call, row.tableName, row.rowId, deletionStamp(payload, row));
			if (error) {
				handlePushError(ctx, row, *error, result);
				continue;
			}
			ctx.onData([&](Repository &repo) { data::deleteSyncQueueRowIfUnchanged(repo, row); });
			++totals.pushed;
			++result.synced;
			continue;
		}
		if (*table != TreeTable::Collections) {
			if (OptText error = ensureParents(ctx, row.tableName, payload, confirmed)) {
				handlePushError(ctx, row, *error, result);
				continue;
			}
		}
		data::PayloadCheck check = data::normaliseTreePayload(row.tableName, payload);
		if (!check.ok()) {
			recordLocalFailure(ctx, row, check.error, result);
			continue;
		}
		RemoteUpsert up = upsertRow(ctx.call, row.tableName, json(check.payload));
		if (up.error) {
			handlePushError(ctx, row, *up.error, result);
			continue;
		}
		if (confirmed && *table != TreeTable::Requests) {
			confirmed->insert(row.tableName + ":" + row.rowId); // children later in the pass need not ask
		}
		ctx.onData([&](Repository &repo) {
			data::inTransaction(repo, [&] {
				if (up.updatedAt && local.stamp) {
					data::setRowUpdatedAt(repo, *table, row.rowId, *up.updatedAt);
				}
				data::deleteSyncQueueRowIfUnchanged(repo, row);
			});
		});
		++totals.pushed;
		++result.synced;
	}
	return totals;
}

SyncResult pushPass(const SyncContext &ctx) {
	SyncResult result;
	ctx.onData([&](Repository &repo) { data::inTransaction(repo, [&] { dropUnpushable(repo, ctx); }); });
	pushUserRows(ctx, result);
	std::set<std::string> confirmed;
	for (int round = 0; round < MAX_PUSH_ROUNDS && ctx.isCurrent(); ++round) {
		RoundTotals totals = pushRound(ctx, result, &confirmed);
		if (totals.pushed == 0 && totals.replaced == 0) {
			break;
		}
	}
	return result;
}

OptText pushRowNow(const SyncContext &ctx, const std::string &table_name, const std::string &row_id) {
	if (!ctx.isOnline()) {
		return std::string(OFFLINE_TEXT);
	}
	auto table = data::treeTableNamed(table_name);
	std::optional<data::Payload> local;
	if (table) {
		local = ctx.onData([&](Repository &repo) { return data::localSyncPayload(repo, *table, row_id); });
	}
	if (!local) {
		std::string singular = table_name.empty() ? table_name : table_name.substr(0, table_name.size() - 1);
		return "This " + singular + " is not in a cloud workspace and cannot sync.";
	}
	json payload(*local);
	if (*table != TreeTable::Collections) {
		if (OptText error = ensureParents(ctx, table_name, payload)) {
			return mapSyncError(*error);
		}
	}
	data::PayloadCheck check = data::normaliseTreePayload(table_name, payload);
	if (!check.ok()) {
		return check.error;
	}
	RemoteUpsert up = upsertRow(ctx.call, table_name, json(check.payload));
	if (up.error) {
		return mapSyncError(*up.error);
	}
	ctx.onData([&](Repository &repo) {
		data::inTransaction(repo, [&] {
			if (up.updatedAt) {
				data::setRowUpdatedAt(repo, *table, row_id, *up.updatedAt);
			}
			data::deleteSyncQueueForRow(repo, row_id);
		});
	});
	return std::nullopt;
}

} // namespace zephra::cloud
