#pragma once

// Every read and write of the local database. The only code that issues SQL. Each function
// runs on the data executor (see local_data.hpp) and throws DataError on a failed statement
// or keychain call; multi-statement writes are one transaction, so a failure leaves nothing
// half-applied.

#include "data/database.hpp"
#include "data/records.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::secrets {
class SecretStore;
}

namespace zephra::data {

// Installed by whoever owns the signed-in session; read at every write. Until installed,
// pushing is disabled and nothing is queued. Setters may be called from any thread.
class SyncHooks {
public:
	void setSyncPushEnabled(std::function<bool()> predicate); // true while a user is signed in
	void setUserSyncUserId(std::function<OptString()> provider); // the signed-in user's id
	void setSyncQueueListener(std::function<void()> listener); // asks the sync engine to push soon

	bool pushEnabled() const;
	OptString userId() const; // null when unknown or blank
	void runListener() const;

private:
	mutable std::mutex mutex_;
	std::function<bool()> push_enabled_;
	std::function<OptString()> user_id_;
	std::function<void()> listener_;
};

// The open database with what its writes consult. Used only on the data executor.
struct Repository {
	Repository(Database database, secrets::SecretStore *secret_store, const SyncHooks *sync_hooks)
	    : db(std::move(database)), secrets(secret_store), hooks(sync_hooks) {
	}
	Repository(const Repository &) = delete;
	Repository &operator=(const Repository &) = delete;

	Database db;
	secrets::SecretStore *secrets; // needed by the secret-value operations only
	const SyncHooks *hooks;        // null: nothing is ever queued

	bool pushEnabled() const {
		return hooks && hooks->pushEnabled();
	}
	OptString userId() const {
		return hooks ? hooks->userId() : std::nullopt;
	}
	// Runs the queue listener now, or after the outermost transaction commits.
	void notifyQueued();
	bool listener_due = false;
};

struct Snapshot {
	std::vector<Workspace> workspaces;
	std::vector<Collection> collections;
	std::vector<Folder> folders;
	std::vector<RequestRecord> requests;
	std::vector<Environment> environments;
	std::vector<HistoryEntry> history; // newest first
	Globals globals;
	// The history was read without response bodies; each entry says so with "bodyOmitted".
	bool historyBodiesOmitted = false;
};
nlohmann::json snapshotToJson(const Snapshot &snapshot);

// The tree tables that sync and lookups accept by name.
enum class TreeTable { Collections, Folders, Requests };
std::optional<TreeTable> treeTableNamed(std::string_view name);

// ---- snapshot and lookups ------------------------------------------------------------------

// Without `history_bodies`, each history entry's response body is dropped as it is read, so
// the answer stays small however large the stored responses are; getHistoryEntry has them.
Snapshot loadSnapshot(Repository &repo, bool history_bodies = true);
// Collections of no workspace, and their folders and requests of no workspace.
Snapshot filterLocalOnlySnapshot(Snapshot snapshot);
Snapshot filterSnapshotForWorkspace(Snapshot snapshot, const std::string &workspace_id);
// Tombstones are returned too.
// Live (not deleted) rows: every collection; the folders and requests of one collection.
std::vector<Collection> listCollections(Repository &repo);
std::vector<Folder> listFolders(Repository &repo, const std::string &collection_id);
std::vector<RequestRecord> listRequests(Repository &repo, const std::string &collection_id);
Globals loadGlobals(Repository &repo);

std::optional<Collection> getCollectionById(Repository &repo, const std::string &id);
std::optional<Folder> getFolderById(Repository &repo, const std::string &id);
std::optional<RequestRecord> getRequestById(Repository &repo, const std::string &id);
std::optional<HistoryEntry> getHistoryEntry(Repository &repo, const std::string &id);
OptString getLocalUpdatedAt(Repository &repo, TreeTable table, const std::string &id);
// The row's cloud payload, or nullopt when it is missing or in no workspace.
std::optional<Payload> localSyncPayload(Repository &repo, TreeTable table, const std::string &id);
bool hasQueuedSyncForRow(Repository &repo, const std::string &row_id);
bool isMemoryDb(Repository &repo);

// Runs `fn` in one transaction (nested calls join the outer one); the queue listener runs after
// the outermost commit. An exception rolls everything back and propagates.
void inTransaction(Repository &repo, const std::function<void()> &fn);

// ---- tree writes ---------------------------------------------------------------------------
// Write the row; with `enqueue` and a workspace, queue an upsert (or a delete for a
// tombstone) for the hosted backend. The sync engine passes enqueue false for remote rows.

void upsertCollection(Repository &repo, const Collection &collection, bool enqueue = true);
void upsertFolder(Repository &repo, const Folder &folder, bool enqueue = true);
void upsertRequest(Repository &repo, const RequestRecord &request, bool enqueue = true);
// Many requests in one transaction, written in the given order (bulk imports).
void upsertRequests(Repository &repo, const std::vector<const RequestRecord *> &requests, bool enqueue = true);

// ---- other writes --------------------------------------------------------------------------

void upsertWorkspace(Repository &repo, const Workspace &workspace);
void removeWorkspaceRecord(Repository &repo, const std::string &id);
// Without `enqueue` (globals applied from the backend) only the row is written: no queue row
// and no meta stamp.
void saveGlobals(Repository &repo, const Globals &variables, bool enqueue = true);
// Keeps the newest HISTORY_LIMIT entries by createdAt.
void insertHistory(Repository &repo, const HistoryEntry &entry, bool enqueue = true);
// Deletes tree tombstones whose deletedAt is strictly before now − 30 days.
void purgeExpiredTombstones(Repository &repo);
void purgeExpiredTombstones(Repository &repo, std::int64_t now_ms);
// Before saving a request from a tab: it joins its collection's workspace (adopting a
// local-only collection into the target workspace first).
RequestRecord prepareRequestForCloudSave(Repository &repo, RequestRecord request, const OptString &workspace_id,
                                         const OptString &user_id);
void reassignWorkspaceRows(Repository &repo, const std::string &old_workspace_id, const std::string &new_workspace_id,
                           const OptString &user_id);
void backfillOwnership(Repository &repo, const std::string &workspace_id, const OptString &user_id);
void setRowUpdatedAt(Repository &repo, TreeTable table, const std::string &id, const std::string &time);

// ---- environments --------------------------------------------------------------------------

std::vector<Environment> listEnvironments(Repository &repo, const std::string &collection_id);
std::optional<Environment> getEnvironment(Repository &repo, const std::string &id);
// The sync engine passes enqueue false for rows it applies from the backend.
void saveEnvironment(Repository &repo, const Environment &environment, bool enqueue = true);
void removeEnvironment(Repository &repo, const std::string &id, bool enqueue = true);
// With an id: that one active, every other inactive (in the whole database); without: none.
void setActiveEnvironment(Repository &repo, const std::string &collection_id, const OptString &environment_id);
std::optional<Payload> userEnvironmentRemotePayload(Repository &repo, const std::string &environment_id);

// ---- secret variable values ----------------------------------------------------------------

// Keychain key of a secret variable: `{scope}:{owner}:{row id}`.
std::string secretKey(std::string_view scope, std::string_view owner_id, std::string_view row_id);
// Non-empty secret values go to the keychain and come back blank; an empty secret value
// leaves the keychain entry as it was; a non-secret row's entry is deleted.
std::vector<VariableRow> persistSecretValues(Repository &repo, std::string_view scope, const std::string &owner_id,
                                             const std::vector<VariableRow> &variables);
// Each secret row gets its keychain value, or "" when there is none.
std::vector<VariableRow> loadSecretValues(Repository &repo, std::string_view scope, const std::string &owner_id,
                                          std::vector<VariableRow> variables);
// Removes the keychain entries of the secret rows (deleting an environment).
void deleteSecretValues(Repository &repo, std::string_view scope, const std::string &owner_id,
                        const std::vector<VariableRow> &variables);

// ---- sync queue ----------------------------------------------------------------------------

// One pending change per row (the newest); a tree payload that fails validation is queued
// as given with the message in last_error.
void enqueueSync(Repository &repo, std::string_view table, const std::string &row_id, std::string_view operation,
                 const Payload &payload, const OptString &time);

struct SyncQueueRow {
	std::string id;
	std::string tableName;
	std::string rowId;
	std::string operation;
	OptString payload; // JSON text
	std::string updatedAt;
	std::string createdAt;
	OptString lastError;
};
// Oldest first by created_at.
std::vector<SyncQueueRow> listSyncQueue(Repository &repo);
void deleteSyncQueueRow(Repository &repo, const std::string &id);
// Deletes the queue row only while it is still the change that was read: a newer change of the
// same row queued during an upload replaces it and must stay.
void deleteSyncQueueRowIfUnchanged(Repository &repo, const SyncQueueRow &row);
// Every queued change of one row, whatever its queue id.
void deleteSyncQueueForRow(Repository &repo, const std::string &row_id);
void setSyncQueueError(Repository &repo, const std::string &id, const OptString &message);

// ---- meta ----------------------------------------------------------------------------------

OptString getMeta(Repository &repo, const std::string &key);
void setMeta(Repository &repo, const std::string &key, const std::string &value);

} // namespace zephra::data
