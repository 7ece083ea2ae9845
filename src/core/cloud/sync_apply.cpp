/*
 * Decides, inside one transaction, whether a remote row of collections, folders or requests
 * replaces the local record, and writes it without queueing it for upload. applyRemoteRow reads
 * the row's id, stamp, deletion and editor, then reads the local record's state through
 * localState. It weighs the pending sync queue and the options, and writes through writeRow, which
 * passes the row to the table's mapping and upsert functions.
 */
#include "cloud/sync_apply.hpp"

namespace zephra::cloud {

using data::OptString;
using data::TreeTable;
using nlohmann::json;

namespace {

// An empty string counts as absent, so an empty id rejects the row and an empty deleted_at does
// not mark it deleted.
OptString textField(const json &row, const char *key) {
	auto it = row.find(key);
	if (it == row.end() || !it->is_string() || it->get<std::string>().empty()) {
		return std::nullopt;
	}
	return it->get<std::string>();
}

// The parts of a local record the conflict rule looks at.
struct LocalState {
	bool exists = false;
	OptString updatedAt;
	bool deleted = false;
	OptString updatedBy;
};

template <typename Record>
LocalState stateOf(const std::optional<Record> &record) {
	if (!record) {
		return {};
	}
	// An empty local updatedAt becomes none, just like a missing remote stamp, before
	// isRemoteNewer compares the two.
	return LocalState {true, record->updatedAt.empty() ? std::nullopt : OptString(record->updatedAt),
	                   record->deletedAt.has_value(), record->updatedBy};
}

// Maps and writes the row over its local record without queueing it. False when the row lacks
// the ids it needs.
template <typename Record, typename FromRemote, typename Write>
bool writeMapped(data::Repository &repo, const json &row, const std::optional<Record> &local, FromRemote from_remote,
                 Write write) {
	// The mapper gets the local record, or null, along with the row; a null result writes nothing.
	auto mapped = from_remote(row, local ? &*local : nullptr);
	if (!mapped) {
		return false;
	}
	// false is the queue flag, so a row that came from the server is not queued to be sent back
	// up.
	write(repo, *mapped, false);
	return true;
}

bool writeRow(data::Repository &repo, TreeTable table, const json &row) {
	// id is known to be a non-empty string here, because applyRemoteRow checked it first.
	std::string id = row["id"].get<std::string>();
	switch (table) {
	case TreeTable::Collections:
		return writeMapped(repo, row, data::getCollectionById(repo, id), data::collectionFromRemote,
		                   [](data::Repository &r, const data::Collection &c, bool q) { data::upsertCollection(r, c, q); });
	case TreeTable::Folders:
		return writeMapped(repo, row, data::getFolderById(repo, id), data::folderFromRemote,
		                   [](data::Repository &r, const data::Folder &f, bool q) { data::upsertFolder(r, f, q); });
	case TreeTable::Requests:
		return writeMapped(repo, row, data::getRequestById(repo, id), data::requestFromRemote,
		                   [](data::Repository &r, const data::RequestRecord &q2, bool q) { data::upsertRequest(r, q2, q); });
	}
	return false;
}

LocalState localState(data::Repository &repo, TreeTable table, const std::string &id) {
	switch (table) {
	case TreeTable::Collections:
		return stateOf(data::getCollectionById(repo, id));
	case TreeTable::Folders:
		return stateOf(data::getFolderById(repo, id));
	case TreeTable::Requests:
		return stateOf(data::getRequestById(repo, id));
	}
	return {};
}

} // namespace

bool applyRemoteRow(data::Repository &repo, TreeTable table, const json &row, const ApplyOptions &options) {
	if (!row.is_object()) {
		return false;
	}
	OptString id = textField(row, "id");
	if (!id) {
		return false;
	}
	OptString remote_stamp = textField(row, "updated_at");
	bool remote_deleted = textField(row, "deleted_at").has_value();
	OptString editor = textField(row, "updated_by");

	// Another user's edit counts only when both the session user and the row's updated_by are
	// known and differ; it then applies whatever the stamps say.
	bool changed_by_other = options.sessionUserId && editor && *editor != *options.sessionUserId;
	bool force = options.forceApply || changed_by_other;

	bool applied = false;
	data::inTransaction(repo, [&] {
		LocalState local = localState(repo, table, *id);
		bool apply = false;
		if (force) {
			if (!options.ignorePendingQueue) {
				data::deleteSyncQueueForRow(repo, *id);
			}
			// A forced remote deletion is written only with reconcileGuestDeletes; otherwise the
			// local row is left as it is.
			apply = !remote_deleted || options.reconcileGuestDeletes;
		} else {
			bool queued = !options.ignorePendingQueue && data::hasQueuedSyncForRow(repo, *id);
			if (queued) {
				// With a local change queued, the remote row must be strictly newer. In that case
				// the queued change is dropped and the rules below decide.
				if (!data::isRemoteNewer(local.updatedAt, remote_stamp)) {
					return; // the local change is newer or equal: it goes up, not the other way
				}
				data::deleteSyncQueueForRow(repo, *id);
				queued = false;
			}
			if (options.reconcileGuestDeletes && local.exists && local.deleted && !remote_deleted && !queued) {
				apply = true;
			} else if (options.reconcileGuestLocal && local.exists && !remote_deleted && !local.updatedBy) {
				apply = true;
			} else {
				apply = data::isRemoteNewer(local.updatedAt, remote_stamp);
			}
		}
		if (!apply) {
			return;
		}
		applied = writeRow(repo, table, row);
		// For requests edited by someone else, the queue entry is deleted again after the write.
		// This also covers the forced path when ignorePendingQueue left it in place.
		if (applied && changed_by_other && table == TreeTable::Requests) {
			data::deleteSyncQueueForRow(repo, *id);
		}
	});
	return applied;
}

} // namespace zephra::cloud
