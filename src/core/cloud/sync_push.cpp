#include "cloud/sync_push.hpp"

#include "cloud/sync_apply.hpp"
#include "cloud/sync_errors.hpp"
#include "cloud/user_data_sync.hpp"

#include <algorithm>
#include <future>
#include <map>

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

namespace {

// One queued change on its way up, with what the local database says about its row.
struct Pending {
	const SyncQueueRow *row = nullptr;
	json payload;
	OptString localStamp;   // the record's stamp, or the queue row's when the record is gone
	bool localExists = false;
};

OptString stampOf(const json &row) {
	auto it = row.find("updated_at");
	return it != row.end() && it->is_string() ? OptString(it->get<std::string>()) : std::nullopt;
}

// Upserts one at a time: what a failed batch falls back to, so each row meets its own error rule.
void upsertEach(const SyncContext &ctx, TreeTable table, const std::vector<std::pair<Pending, json>> &batch,
                SyncResult &result, RoundTotals &totals, std::set<std::string> *confirmed) {
	for (const auto &[item, normalised] : batch) {
		if (!ctx.isCurrent()) {
			return;
		}
		const SyncQueueRow &row = *item.row;
		RemoteUpsert up = upsertRow(ctx.call, row.tableName, normalised);
		if (up.error) {
			handlePushError(ctx, row, *up.error, result);
			continue;
		}
		if (confirmed && table != TreeTable::Requests) {
			confirmed->insert(row.tableName + ":" + row.rowId);
		}
		ctx.onData([&](Repository &repo) {
			data::inTransaction(repo, [&] {
				if (up.updatedAt && item.localExists) {
					data::setRowUpdatedAt(repo, table, row.rowId, *up.updatedAt);
				}
				data::deleteSyncQueueRowIfUnchanged(repo, row);
			});
		});
		++totals.pushed;
		++result.synced;
	}
}

using Batch = std::vector<std::pair<Pending, json>>;

// Up to PUSH_BATCH_ROWS queued changes of one table, up to their upload: the local state read in
// one go, the remote copies fetched in a few requests, newer remote copies applied, deletions sent
// one by one. Returns the upserts still to send (normalised), as one array.
Batch prepareChunk(const SyncContext &ctx, TreeTable table, const std::vector<const SyncQueueRow *> &rows, SyncResult &result,
                   RoundTotals &totals, std::set<std::string> *confirmed) {
	std::vector<Pending> pending;
	std::vector<const SyncQueueRow *> readable;
	std::vector<json> parsed;
	for (const SyncQueueRow *row : rows) {
		json payload = row->payload ? json::parse(*row->payload, nullptr, false) : json(json::value_t::discarded);
		if (payload.is_discarded() || !payload.is_object()) {
			recordLocalFailure(ctx, *row, "Queued sync payload is not valid JSON", result);
			continue;
		}
		readable.push_back(row);
		parsed.push_back(std::move(payload));
	}
	struct LocalView {
		std::optional<data::Payload> payload;
		OptString stamp;
	};
	auto locals = ctx.onData([&](Repository &repo) {
		std::vector<LocalView> out;
		out.reserve(readable.size());
		for (const SyncQueueRow *row : readable) {
			out.push_back(LocalView {data::localSyncPayload(repo, table, row->rowId), data::getLocalUpdatedAt(repo, table, row->rowId)});
		}
		return out;
	});
	for (std::size_t i = 0; i < readable.size(); ++i) {
		Pending item;
		item.row = readable[i];
		item.payload = std::move(parsed[i]);
		if (item.row->operation != "delete" && locals[i].payload) {
			item.payload = json(*locals[i].payload); // the newest local state goes up, not the queued one
		}
		if (!ctx.workspaceId || payloadText(item.payload, "workspace_id") != *ctx.workspaceId) {
			continue; // another workspace's change waits until that workspace is open
		}
		item.localExists = locals[i].stamp.has_value();
		item.localStamp = locals[i].stamp ? locals[i].stamp : OptString(item.row->updatedAt);
		pending.push_back(std::move(item));
	}
	if (pending.empty()) {
		return {};
	}

	std::vector<std::string> ids;
	ids.reserve(pending.size());
	for (const auto &item : pending) {
		ids.push_back(item.row->rowId);
	}
	RemoteRows remote = getRows(ctx.call, pending.front().row->tableName, ids);
	if (!ctx.isCurrent()) {
		return {};
	}
	if (remote.error) {
		for (const auto &item : pending) {
			handlePushError(ctx, *item.row, *remote.error, result);
		}
		return {};
	}
	std::map<std::string, const json *> remote_by_id;
	for (const json &row : remote.rows) {
		auto id = row.find("id");
		if (id != row.end() && id->is_string()) {
			remote_by_id[id->get<std::string>()] = &row;
		}
	}

	std::vector<std::pair<const Pending *, const json *>> replaced;
	Batch batch;
	for (const auto &item : pending) {
		const SyncQueueRow &row = *item.row;
		auto found = remote_by_id.find(row.rowId);
		if (found != remote_by_id.end() && data::isRemoteNewer(item.localStamp, stampOf(*found->second))) {
			replaced.emplace_back(&item, found->second);
			continue;
		}
		if (row.operation == "delete") {
			OptText error = softDelete(ctx.call, row.tableName, row.rowId, deletionStamp(item.payload, row));
			if (error) {
				handlePushError(ctx, row, *error, result);
				continue;
			}
			ctx.onData([&](Repository &repo) { data::deleteSyncQueueRowIfUnchanged(repo, row); });
			++totals.pushed;
			++result.synced;
			continue;
		}
		if (table != TreeTable::Collections) {
			if (OptText error = ensureParents(ctx, row.tableName, item.payload, confirmed)) {
				handlePushError(ctx, row, *error, result);
				continue;
			}
		}
		data::PayloadCheck check = data::normaliseTreePayload(row.tableName, item.payload);
		if (!check.ok()) {
			recordLocalFailure(ctx, row, check.error, result);
			continue;
		}
		batch.emplace_back(item, json(check.payload));
	}
	if (!replaced.empty()) {
		ApplyOptions options;
		options.ignorePendingQueue = true;
		ctx.onData([&](Repository &repo) {
			data::inTransaction(repo, [&] {
				for (const auto &[item, row] : replaced) {
					applyRemoteRow(repo, table, *row, options);
					data::deleteSyncQueueRow(repo, item->row->id);
				}
			});
		});
		totals.replaced += static_cast<int>(replaced.size());
		result.replaced += static_cast<int>(replaced.size());
	}
	if (!ctx.isCurrent()) {
		return {};
	}
	return batch;
}

std::string batchTable(const Batch &batch) {
	return batch.front().first.row->tableName;
}

json batchBody(const Batch &batch) {
	json body = json::array();
	for (const auto &entry : batch) {
		body.push_back(entry.second);
	}
	return body;
}

// After the array upload: stamps written back and queue rows removed (only while unchanged), or,
// when the array was refused, the rows sent one by one so that only the refused row fails (or,
// refused by an access policy, leaves the queue).
void finishBatch(const SyncContext &ctx, TreeTable table, const Batch &batch, const RemoteUpsertMany &up, SyncResult &result,
                 RoundTotals &totals, std::set<std::string> *confirmed) {
	if (up.error) {
		upsertEach(ctx, table, batch, result, totals, confirmed);
		return;
	}
	ctx.onData([&](Repository &repo) {
		data::inTransaction(repo, [&] {
			for (const auto &[item, normalised] : batch) {
				auto stamp = up.updatedAt.find(item.row->rowId);
				if (stamp != up.updatedAt.end() && item.localExists) {
					data::setRowUpdatedAt(repo, table, item.row->rowId, stamp->second);
				}
				data::deleteSyncQueueRowIfUnchanged(repo, *item.row);
			}
		});
	});
	for (const auto &entry : batch) {
		if (confirmed && table != TreeTable::Requests) {
			confirmed->insert(entry.first.row->tableName + ":" + entry.first.row->rowId);
		}
	}
	totals.pushed += static_cast<int>(batch.size());
	result.synced += static_cast<int>(batch.size());
}

// A request array on its way up while the next chunk is prepared. Requests are leaves (nothing
// queued waits on them being remote), so only a chunk that holds one of these rows again has to
// wait for this upload: its local stamp must be the one the upload writes back.
struct InFlight {
	TreeTable table;
	Batch batch;
	std::set<std::string> rowIds;
	std::future<RemoteUpsertMany> reply;
};

} // namespace

RoundTotals pushRound(const SyncContext &ctx, SyncResult &result, std::set<std::string> *confirmed) {
	RoundTotals totals;
	if (!ctx.isOnline()) {
		return totals;
	}
	auto queue = ctx.onData([](Repository &repo) { return data::listSyncQueue(repo); });
	std::stable_sort(queue.begin(), queue.end(), [](const SyncQueueRow &a, const SyncQueueRow &b) {
		return tableRank(a.tableName) < tableRank(b.tableName);
	});
	std::optional<InFlight> in_flight;
	// Waits for the upload in flight and books its outcome (also when the generation moved on
	// meanwhile: the rows are remote by then, so their stamps belong in the local copies).
	auto settle = [&] {
		if (in_flight) {
			RemoteUpsertMany up = in_flight->reply.get();
			finishBatch(ctx, in_flight->table, in_flight->batch, up, result, totals, confirmed);
			in_flight.reset();
		}
	};
	std::size_t i = 0;
	while (i < queue.size()) {
		if (!ctx.isCurrent()) {
			settle();
			return totals;
		}
		const SyncQueueRow &row = queue[i];
		if (isUserTableName(row.tableName)) {
			++i;
			continue;
		}
		auto table = data::treeTableNamed(row.tableName);
		if (!table) {
			recordLocalFailure(ctx, row, "Unknown sync table " + row.tableName, result);
			++i;
			continue;
		}
		// Parents first holds across chunks too: the queue is ordered collections, folders, requests.
		std::vector<const SyncQueueRow *> chunk;
		bool overlaps = false;
		while (i < queue.size() && queue[i].tableName == row.tableName && chunk.size() < PUSH_BATCH_ROWS) {
			overlaps = overlaps || (in_flight && in_flight->rowIds.count(queue[i].rowId));
			chunk.push_back(&queue[i]);
			++i;
		}
		if (overlaps || *table != TreeTable::Requests) {
			settle();
		}
		Batch batch = prepareChunk(ctx, *table, chunk, result, totals, confirmed);
		settle();
		if (batch.empty()) {
			continue;
		}
		if (batch.size() == 1) {
			upsertEach(ctx, *table, batch, result, totals, confirmed);
			continue;
		}
		InFlight next {*table, std::move(batch), {}, {}};
		for (const auto &entry : next.batch) {
			next.rowIds.insert(entry.first.row->rowId);
		}
		// The upload runs beside the chain's thread while the next chunk is read and checked; the
		// transport makes one connection per call.
		next.reply = std::async(std::launch::async, [call = ctx.call, name = batchTable(next.batch),
		                                             body = batchBody(next.batch)] { return upsertRows(call, name, body); });
		in_flight = std::move(next);
		if (*table != TreeTable::Requests) {
			settle(); // parents are confirmed remote before their children are checked
		}
	}
	settle();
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
