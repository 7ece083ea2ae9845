/*
 * Persists the data records in the local SQLite database and keeps the sync queue beside them,
 * converting records with the row and cloud forms from records.hpp. Reads of collections and
 * requests put auth secrets back from the secret store, and writes move them there first. Folder
 * descriptions live in `meta` under a prefixed key rather than in the folders table. Writes run
 * through inTransaction and can add a sync_queue row through enqueueSync. The SyncHooks listener
 * is deferred until the outermost transaction commits, and skipped when it rolls back. The hook
 * callbacks are copied under a mutex and invoked outside it.
 */
#include "data/repository.hpp"

#include "data/auth_secrets.hpp"
#include "secrets/secret_store.hpp"

#include <cstdio>
#include <exception>
#include <future>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace zephra::data {

using nlohmann::json;

namespace {

// Each list gives its table's columns in bind order. statementFor caches by the list's address, so
// each list must stay a namespace-level object used with a single table name.
const std::vector<const char *> WORKSPACE_COLUMNS = {"id", "name", "is_personal", "created_by", "created_at"};
const std::vector<const char *> COLLECTION_COLUMNS = {
    "id",       "workspace_id", "owner_id",   "name",       "description", "auth",       "variables",
    "sort_order", "favorite",   "created_by", "updated_by", "created_at",  "updated_at", "deleted_at"};
const std::vector<const char *> FOLDER_COLUMNS = {"id",         "workspace_id", "owner_id",   "collection_id",
                                                  "parent_folder_id", "name",   "sort_order", "created_by",
                                                  "updated_by", "created_at",   "updated_at", "deleted_at"};
// requestRowValues pushes values in exactly this order, so a column added or moved here must be
// added or moved there as well.
const std::vector<const char *> REQUEST_COLUMNS = {
    "id",      "workspace_id", "owner_id", "collection_id", "folder_id",  "name",       "method",
    "url",     "headers",      "query_params", "body",      "auth",       "settings",   "scripts",
    "sort_order", "created_by", "updated_by",  "created_at", "updated_at", "deleted_at"};
const std::vector<const char *> ENVIRONMENT_COLUMNS = {"id",        "collection_id", "name",       "variables",
                                                       "is_active", "cloud_user_id", "created_at", "updated_at"};
const std::vector<const char *> HISTORY_COLUMNS = {"id", "method", "url", "request_json", "response_json", "created_at"};

// `INSERT OR REPLACE INTO {table} (…) VALUES (?, …)`. Table and column names are the fixed
// ones above; every value is bound.
std::string replaceStatement(const char *table, const std::vector<const char *> &columns) {
	// For WORKSPACE_COLUMNS this builds `INSERT OR REPLACE INTO workspaces (id, name, is_personal,
	// created_by, created_at) VALUES (?, ?, ?, ?, ?)`.
	std::string sql = std::string("INSERT OR REPLACE INTO ") + table + " (";
	std::string marks;
	for (size_t i = 0; i < columns.size(); ++i) {
		sql += (i ? ", " : "") + std::string(columns[i]);
		marks += i ? ", ?" : "?";
	}
	return sql + ") VALUES (" + marks + ")";
}

// Writes a row in column form. The row is taken by value so its texts move into the
// parameters instead of being copied: bulk imports write hundreds of thousands of rows.
// One statement text per table, made once: the statement cache is keyed by it.
const std::string &statementFor(const char *table, const std::vector<const char *> &columns) {
	// The mutex is a function-local static, shared by every caller on every thread, and guards the
	// map of statement texts.
	static std::mutex statements_mutex;
	static std::unordered_map<const void *, std::string> statements;
	std::lock_guard lock(statements_mutex);
	// The key is the address of the column list, not the table name, so the text is built once per
	// list. The returned reference stays valid later because unordered_map elements keep their
	// address across rehashing.
	auto [it, inserted] = statements.try_emplace(&columns);
	if (inserted) {
		it->second = replaceStatement(table, columns);
	}
	return it->second;
}

// Writes a row in column form. The row is taken by value so its texts move into the
// parameters instead of being copied.
void replaceRow(Database &db, const char *table, const std::vector<const char *> &columns, json row) {
	// Parameters follow the column list, not the row's key order. A column absent from the row
	// binds NULL, and extra keys in the row are ignored.
	SqlParams params;
	params.reserve(columns.size());
	for (const char *column : columns) {
		auto it = row.find(column);
		if (it == row.end()) {
			params.emplace_back(nullptr);
		} else if (it->is_string()) {
			// Moving out of `row` is possible because the row was taken by value, so only this
			// local copy is emptied.
			params.emplace_back(std::move(it->get_ref<std::string &>()));
		} else {
			params.push_back(sqlValueOf(*it));
		}
	}
	db.exec(statementFor(table, columns), params);
}

// Folder descriptions are kept in `meta` under this prefix and the folder id, not in a column
// of `folders`: the table keeps the columns every build and the cloud's copy know, so older
// builds open and write the file as before (a folder they rewrite keeps its description).
const std::string FOLDER_DESCRIPTION_KEY = "folder_description:";
// Every folder read goes through this join, so a record always comes with its description.
const std::string FOLDER_SELECT = "SELECT folders.*, meta.value AS description FROM folders LEFT JOIN meta ON meta.key = '" +
                                  FOLDER_DESCRIPTION_KEY + "' || folders.id";

// The meta key is the prefix followed by the folder id, for example `folder_description:` + `f1`.
// An empty description deletes the key instead of storing an empty text, so the join in
// FOLDER_SELECT finds no meta row.
void storeFolderDescription(Database &db, const Folder &f) {
	if (f.description.empty()) {
		db.exec("DELETE FROM meta WHERE key = ?", {FOLDER_DESCRIPTION_KEY + f.id});
	} else {
		db.exec("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)", {FOLDER_DESCRIPTION_KEY + f.id, f.description});
	}
}

const char *tableName(TreeTable table) {
	switch (table) {
	case TreeTable::Collections:
		return "collections";
	case TreeTable::Folders:
		return "folders";
	case TreeTable::Requests:
		return "requests";
	}
	// This is reached only by a value outside the three enumerators; such a value falls back to
	// the collections table.
	return "collections";
}

bool hasText(const OptString &s) {
	return s && !s->empty();
}

} // namespace

// The Transaction nests on the same database, and the depth checks tell whether this call is the
// outermost one. A queued-row notification raised inside is only recorded in listener_due, and
// runs once when everything has committed.
void inTransaction(Repository &repo, const std::function<void()> &fn) {
	{
		Transaction tx(repo.db);
		try {
			fn();
		} catch (...) {
			// A depth of 1 or less means this call's transaction is the outermost and is about to
			// roll back. The notification is then dropped, because the queued rows it announced
			// are being discarded.
			if (repo.db.transactionDepth() <= 1) {
				repo.listener_due = false;
			}
			throw;
		}
		tx.commit();
	}
	// Checked after `tx` is destroyed, so depth 0 means the outermost commit has completed.
	// listener_due is cleared before notifying, so a listener that writes again starts from a
	// clean flag.
	if (repo.db.transactionDepth() == 0 && repo.listener_due) {
		repo.listener_due = false;
		repo.notifyQueued();
	}
}

namespace {

// Used where secret values cannot be handled any other way. Without a store this throws DataError
// instead of writing secret values elsewhere.
secrets::SecretStore &secretStore(Repository &repo) {
	if (!repo.secrets) {
		throw DataError("no secret store is configured");
	}
	return *repo.secrets;
}

// A collection that is missing, or whose workspace_id is NULL, gives nullopt; a caller then treats
// it as local-only.
OptString collectionWorkspace(Repository &repo, const std::string &collection_id) {
	json ws = repo.db.selectValue("SELECT workspace_id FROM collections WHERE id = ?", {collection_id});
	return ws.is_string() ? OptString(ws.get<std::string>()) : std::nullopt;
}

// Reads put the keychain's auth secrets back into the record; without a secret store
// (tools that open the database alone) nothing was ever moved there, so nothing is filled.
void fillAuth(Repository &repo, std::string_view scope, const std::string &owner_id, AuthConfig &auth) {
	// A load error from the keychain throws DataError, so the read fails as a whole rather than
	// returning a record with some secrets missing.
	if (!repo.secrets) {
		return;
	}
	if (std::string error = loadAuthSecretsFromKeychain(*repo.secrets, scope, owner_id, auth); !error.empty()) {
		throw DataError(error);
	}
}

// The block as it is written: its secrets moved into the keychain first.
AuthConfig storedAuth(Repository &repo, std::string_view scope, const std::string &owner_id, AuthConfig auth) {
	// Without a store, a block carrying any secret field, even one holding an empty string, is
	// refused. A block without secrets passes through unchanged.
	if (!repo.secrets) {
		for (const auto &field : authSecretFields()) {
			if (auth.*field.member) {
				throw DataError("no secret store is configured");
			}
		}
		return auth;
	}
	// moveAuthSecretsToKeychain works on this by-value copy, so the caller's record is left as it
	// was. The copy as it returns from that call is what gets written and queued.
	if (std::string error = moveAuthSecretsToKeychain(secretStore(repo), scope, owner_id, auth); !error.empty()) {
		throw DataError(error);
	}
	return auth;
}

// These queue tables are keyed by the signed-in user rather than a workspace. enqueueSync
// therefore skips tree-payload normalisation for them and requires a user id.
bool isUserTable(std::string_view table) {
	return table == "user_globals" || table == "user_environments" || table == "user_history";
}

} // namespace

// ---- hooks ---------------------------------------------------------------------------------

void SyncHooks::setSyncPushEnabled(std::function<bool()> predicate) {
	// The setters only swap the stored callback under the lock. They can be called at any time,
	// including while another thread is running the previous callback.
	std::lock_guard lock(mutex_);
	push_enabled_ = std::move(predicate);
}

void SyncHooks::setUserSyncUserId(std::function<OptString()> provider) {
	std::lock_guard lock(mutex_);
	user_id_ = std::move(provider);
}

void SyncHooks::setSyncQueueListener(std::function<void()> listener) {
	std::lock_guard lock(mutex_);
	listener_ = std::move(listener);
}

// The predicate is copied out and called without the lock held. A predicate that calls a setter
// would otherwise deadlock on the non-recursive mutex. No predicate set counts as push disabled.
bool SyncHooks::pushEnabled() const {
	std::function<bool()> predicate;
	{
		std::lock_guard lock(mutex_);
		predicate = push_enabled_;
	}
	return predicate && predicate();
}

// A provider returning an empty string counts the same as no user, so callers only ever see a
// non-blank id or nullopt.
OptString SyncHooks::userId() const {
	std::function<OptString()> provider;
	{
		std::lock_guard lock(mutex_);
		provider = user_id_;
	}
	if (!provider) {
		return std::nullopt;
	}
	OptString id = provider();
	return hasText(id) ? id : std::nullopt;
}

// Like pushEnabled, the listener is copied and run outside the lock.
void SyncHooks::runListener() const {
	std::function<void()> listener;
	{
		std::lock_guard lock(mutex_);
		listener = listener_;
	}
	if (!listener) {
		return;
	}
	try {
		listener();
	} catch (const std::exception &e) {
		// The row is queued either way; the next push picks it up.
		std::fprintf(stderr, "zephra: sync queue listener failed: %s\n", e.what());
	}
}

// Inside a transaction this only sets listener_due, and inTransaction runs the hook after the
// outermost commit. Outside a transaction it runs at once, when hooks are attached.
void Repository::notifyQueued() {
	if (db.transactionDepth() > 0) {
		listener_due = true;
		return;
	}
	if (hooks) {
		hooks->runListener();
	}
}

// ---- snapshot and lookups ------------------------------------------------------------------

json snapshotToJson(const Snapshot &s) {
	// When bodies were left out of the snapshot, each history entry is flagged `bodyOmitted`. A
	// reader can then tell a dropped body from a response that really had an empty one.
	json history = s.history;
	if (s.historyBodiesOmitted) {
		for (json &entry : history) {
			entry["bodyOmitted"] = true;
		}
	}
	return json {{"workspaces", s.workspaces},   {"collections", s.collections},   {"folders", s.folders},
	             {"requests", s.requests},       {"environments", s.environments}, {"history", std::move(history)},
	             {"globals", s.globals}};
}

// Returns nullopt for any name other than the three tree tables, including user_* queue tables.
std::optional<TreeTable> treeTableNamed(std::string_view name) {
	if (name == "collections") {
		return TreeTable::Collections;
	}
	if (name == "folders") {
		return TreeTable::Folders;
	}
	if (name == "requests") {
		return TreeTable::Requests;
	}
	return std::nullopt;
}

// Tombstones are left out. Auth is filled only after the statement has finished stepping, so
// keychain reads do not run while rows are being read.
std::vector<Collection> listCollections(Repository &repo) {
	std::vector<Collection> out;
	repo.db.each("SELECT * FROM collections WHERE deleted_at IS NULL", {}, [&](const RowView &row) { out.push_back(collectionFromRow(row)); });
	for (auto &c : out) {
		fillAuth(repo, COLLECTION_AUTH_SCOPE, c.id, c.auth);
	}
	return out;
}

// Folders carry no auth block, so nothing is filled from the secret store. Descriptions come from
// the FOLDER_SELECT join.
std::vector<Folder> listFolders(Repository &repo, const std::string &collection_id) {
	std::vector<Folder> out;
	repo.db.each(FOLDER_SELECT + " WHERE deleted_at IS NULL AND collection_id = ?", {collection_id},
	             [&](const RowView &row) { out.push_back(folderFromRow(row)); });
	return out;
}

std::vector<RequestRecord> listRequests(Repository &repo, const std::string &collection_id) {
	std::vector<RequestRecord> out;
	repo.db.each("SELECT * FROM requests WHERE deleted_at IS NULL AND collection_id = ?", {collection_id},
	             [&](const RowView &row) { out.push_back(requestFromRow(row)); });
	for (auto &r : out) {
		fillAuth(repo, REQUEST_AUTH_SCOPE, r.id, r.auth);
	}
	return out;
}

// A missing globals row reads as an empty list.
Globals loadGlobals(Repository &repo) {
	json globals = repo.db.selectValue("SELECT variables FROM globals WHERE id = ?", {std::string(GLOBALS_ROW_ID)});
	return globals.is_null() ? Globals {} : globalsFromColumn(globals);
}

// The history bodies flag only affects what is kept in memory. Every history row is still read in
// full and then released when bodies are not wanted.
Snapshot loadSnapshot(Repository &repo, bool history_bodies) {
	Snapshot s;
	s.historyBodiesOmitted = !history_bodies;
	Database &db = repo.db;
	db.each("SELECT * FROM workspaces", {}, [&](const RowView &row) { s.workspaces.push_back(workspaceFromRow(row)); });
	db.each("SELECT * FROM collections WHERE deleted_at IS NULL", {},
	        [&](const RowView &row) { s.collections.push_back(collectionFromRow(row)); });
	db.each(FOLDER_SELECT + " WHERE deleted_at IS NULL", {},
	        [&](const RowView &row) { s.folders.push_back(folderFromRow(row)); });
	// Requests are turned into records on a helper thread while this one reads the history:
	// the two are the bulk of the work and need nothing from each other.
	auto requests = std::async(std::launch::async, [rows = db.copyRows("SELECT * FROM requests WHERE deleted_at IS NULL")] {
		std::vector<RequestRecord> out;
		out.reserve(rows.rows.size());
		rows.forEach([&out](const RowView &row) { out.push_back(requestFromRow(row)); });
		return out;
	});
	db.each("SELECT * FROM environments", {}, [&](const RowView &row) { s.environments.push_back(environmentFromRow(row)); });
	// The newest entries by created_at. Sorting whole history rows would drag every response
	// through SQLite's sorter, so only the row ids are sorted and the rows read one by one.
	std::vector<std::int64_t> newest;
	newest.reserve(HISTORY_LIMIT);
	// Ordered by created_at text, newest first, and capped at HISTORY_LIMIT (500) row ids.
	db.each("SELECT rowid FROM history ORDER BY created_at DESC LIMIT ?", {std::int64_t {HISTORY_LIMIT}},
	        [&](const RowView &row) { newest.push_back(row.values->front().integer); });
	s.history.reserve(newest.size());
	for (std::int64_t rowid : newest) {
		db.each("SELECT * FROM history WHERE rowid = ?", {rowid},
		        [&](const RowView &row) {
			        s.history.push_back(historyFromRow(row));
			        if (!history_bodies) {
				        // Swapping with an empty string frees the buffer; clear() would keep its
				        // capacity.
				        std::string().swap(s.history.back().response.body); // release it, not just empty it
			        }
		        });
	}
	json globals = db.selectValue("SELECT variables FROM globals WHERE id = ?", {std::string(GLOBALS_ROW_ID)});
	s.globals = globals.is_null() ? Globals {} : globalsFromColumn(globals);
	// get() waits for the helper thread and rethrows any exception it raised. Auth is filled only
	// after this point, on this thread.
	s.requests = requests.get();
	for (auto &c : s.collections) {
		fillAuth(repo, COLLECTION_AUTH_SCOPE, c.id, c.auth);
	}
	for (auto &r : s.requests) {
		fillAuth(repo, REQUEST_AUTH_SCOPE, r.id, r.auth);
	}
	return s;
}

namespace {
// A workspace id of nullopt keeps only local-only collections. Folders and requests must match the
// workspace themselves and also belong to a kept collection. For example, a folder in workspace
// `w1` whose collection is in `w2` is dropped.
Snapshot filterTree(Snapshot s, const OptString &workspace_id) {
	std::unordered_set<std::string> kept;
	std::vector<Collection> collections;
	for (auto &c : s.collections) {
		if (c.workspaceId == workspace_id) {
			kept.insert(c.id);
			collections.push_back(std::move(c));
		}
	}
	s.collections = std::move(collections);
	std::erase_if(s.folders, [&](const Folder &f) { return f.workspaceId != workspace_id || !kept.count(f.collectionId); });
	std::erase_if(s.requests,
	              [&](const RequestRecord &r) { return r.workspaceId != workspace_id || !kept.count(r.collectionId); });
	return s;
}
} // namespace

Snapshot filterLocalOnlySnapshot(Snapshot snapshot) {
	return filterTree(std::move(snapshot), std::nullopt);
}

Snapshot filterSnapshotForWorkspace(Snapshot snapshot, const std::string &workspace_id) {
	return filterTree(std::move(snapshot), workspace_id);
}

// Unlike listCollections, this has no deleted_at filter, so a tombstone is returned as well.
std::optional<Collection> getCollectionById(Repository &repo, const std::string &id) {
	auto rows = repo.db.select("SELECT * FROM collections WHERE id = ?", {id});
	if (rows.empty()) {
		return std::nullopt;
	}
	Collection c = collectionFromRow(rows.front());
	fillAuth(repo, COLLECTION_AUTH_SCOPE, c.id, c.auth);
	return c;
}

// No auth is filled for a folder, and tombstones are returned too.
std::optional<Folder> getFolderById(Repository &repo, const std::string &id) {
	auto rows = repo.db.select(FOLDER_SELECT + " WHERE id = ?", {id});
	return rows.empty() ? std::nullopt : std::optional<Folder>(folderFromRow(rows.front()));
}

std::optional<RequestRecord> getRequestById(Repository &repo, const std::string &id) {
	auto rows = repo.db.select("SELECT * FROM requests WHERE id = ?", {id});
	if (rows.empty()) {
		return std::nullopt;
	}
	RequestRecord r = requestFromRow(rows.front());
	fillAuth(repo, REQUEST_AUTH_SCOPE, r.id, r.auth);
	return r;
}

// Reads the full response body, whatever a snapshot may have omitted.
std::optional<HistoryEntry> getHistoryEntry(Repository &repo, const std::string &id) {
	std::optional<HistoryEntry> out;
	repo.db.each("SELECT * FROM history WHERE id = ?", {id}, [&](const RowView &row) { out = historyFromRow(row); });
	return out;
}

// Returns nullopt when the row is missing or its updated_at is not text. Tombstones still report
// their stamp.
OptString getLocalUpdatedAt(Repository &repo, TreeTable table, const std::string &id) {
	json value = repo.db.selectValue(std::string("SELECT updated_at FROM ") + tableName(table) + " WHERE id = ?", {id});
	return value.is_string() ? OptString(value.get<std::string>()) : std::nullopt;
}

// Only rows that already belong to a workspace produce a payload, and tombstones are included.
// Auth secrets are stripped before conversion to the cloud form, so keychain contents never reach
// the payload.
std::optional<Payload> localSyncPayload(Repository &repo, TreeTable table, const std::string &id) {
	switch (table) {
	case TreeTable::Collections:
		if (auto c = getCollectionById(repo, id); c && hasText(c->workspaceId)) {
			c->auth = withoutAuthSecrets(std::move(c->auth));
			return collectionToCloud(*c);
		}
		break;
	case TreeTable::Folders:
		if (auto f = getFolderById(repo, id); f && hasText(f->workspaceId)) {
			return folderToCloud(*f);
		}
		break;
	case TreeTable::Requests:
		if (auto r = getRequestById(repo, id); r && hasText(r->workspaceId)) {
			r->auth = withoutAuthSecrets(std::move(r->auth));
			return requestToCloud(*r);
		}
		break;
	}
	return std::nullopt;
}

bool hasQueuedSyncForRow(Repository &repo, const std::string &row_id) {
	return !repo.db.selectValue("SELECT 1 FROM sync_queue WHERE row_id = ? LIMIT 1", {row_id}).is_null();
}

bool isMemoryDb(Repository &repo) {
	return repo.db.isMemory();
}

// ---- tree writes ---------------------------------------------------------------------------

void upsertCollection(Repository &repo, const Collection &given, bool enqueue) {
	// The keychain is written before the transaction opens. Both the row and the queued payload
	// carry the auth block as storedAuth returned it. A set deletedAt queues a `delete` instead of
	// an `upsert`.
	Collection c = given;
	c.auth = storedAuth(repo, COLLECTION_AUTH_SCOPE, c.id, std::move(c.auth));
	inTransaction(repo, [&] {
		replaceRow(repo.db, "collections", COLLECTION_COLUMNS, collectionToRow(c));
		if (enqueue && hasText(c.workspaceId)) {
			enqueueSync(repo, "collections", c.id, c.deletedAt ? "delete" : "upsert", collectionToCloud(c), c.updatedAt);
		}
	});
}

void upsertFolder(Repository &repo, const Folder &f, bool enqueue) {
	// The folder row and its meta description are written in the same transaction, so both are
	// committed together.
	inTransaction(repo, [&] {
		replaceRow(repo.db, "folders", FOLDER_COLUMNS, folderToRow(f));
		storeFolderDescription(repo.db, f);
		if (enqueue && hasText(f.workspaceId)) {
			enqueueSync(repo, "folders", f.id, f.deletedAt ? "delete" : "upsert", folderToCloud(f), f.updatedAt);
		}
	});
}

namespace {

// An engaged optional counts as holding a secret even when its text is empty.
bool holdsAuthSecrets(const AuthConfig &auth) {
	for (const auto &field : authSecretFields()) {
		if (auth.*field.member) {
			return true;
		}
	}
	return false;
}

SqlValue optValue(const OptString &text) {
	return text ? SqlValue(*text) : SqlValue(nullptr);
}

// A request's row, in the order of REQUEST_COLUMNS, bound straight from the record: a JSON
// object per row only to read its members back cost more than the insert itself in bulk imports.
SqlParams requestRowValues(const RequestRecord &v) {
	// Values are pushed in REQUEST_COLUMNS order, and the statement from statementFor binds them
	// by position. The JSON-valued columns are bound as their dumped text.
	SqlParams row;
	row.reserve(REQUEST_COLUMNS.size());
	row.emplace_back(v.id);
	row.push_back(optValue(v.workspaceId));
	row.push_back(optValue(v.ownerId));
	row.emplace_back(v.collectionId);
	row.push_back(optValue(v.folderId));
	row.emplace_back(v.name);
	row.emplace_back(v.method);
	row.emplace_back(v.url);
	row.emplace_back(json(v.headers).dump());
	row.emplace_back(json(v.queryParams).dump());
	row.emplace_back(json(v.body).dump());
	row.emplace_back(json(v.auth).dump());
	row.emplace_back(json(v.settings).dump());
	row.emplace_back(json(v.scripts).dump());
	// The sort order goes through numberJson, so a whole value such as 3.0 binds as it is written
	// in JSON text, as an integer.
	row.push_back(sqlValueOf(numberJson(v.sortOrder)));
	row.push_back(optValue(v.createdBy));
	row.push_back(optValue(v.updatedBy));
	row.emplace_back(v.createdAt);
	row.emplace_back(v.updatedAt);
	row.push_back(optValue(v.deletedAt));
	return row;
}

// Writes one request row inside the caller's transaction. The record is copied only when its
// auth holds secrets to move into the keychain; most records have none.
void writeRequest(Repository &repo, const RequestRecord &given, bool enqueue) {
	// A request with no auth secret is neither copied nor sent through storedAuth.
	std::optional<RequestRecord> stored;
	if (holdsAuthSecrets(given.auth)) {
		stored = given;
		stored->auth = storedAuth(repo, REQUEST_AUTH_SCOPE, stored->id, std::move(stored->auth));
	}
	const RequestRecord &r = stored ? *stored : given;
	// This shares the cached statement text for REQUEST_COLUMNS, so it must bind exactly one value
	// per column in that list.
	repo.db.exec(statementFor("requests", REQUEST_COLUMNS), requestRowValues(r));
	if (enqueue && hasText(r.workspaceId)) {
		enqueueSync(repo, "requests", r.id, r.deletedAt ? "delete" : "upsert", requestToCloud(r), r.updatedAt);
	}
}

} // namespace

void upsertRequest(Repository &repo, const RequestRecord &given, bool enqueue) {
	inTransaction(repo, [&] { writeRequest(repo, given, enqueue); });
}

// Every request is written in one transaction, so either all are committed or none. The queue
// listener runs once at the end, not once per request. The pointers must not be null.
void upsertRequests(Repository &repo, const std::vector<const RequestRecord *> &requests, bool enqueue) {
	inTransaction(repo, [&] {
		for (const RequestRecord *request : requests) {
			writeRequest(repo, *request, enqueue);
		}
	});
}

// ---- other writes --------------------------------------------------------------------------

void upsertWorkspace(Repository &repo, const Workspace &workspace) {
	// Runs without a transaction of its own and queues nothing for sync.
	replaceRow(repo.db, "workspaces", WORKSPACE_COLUMNS, workspaceToRow(workspace));
}

void removeWorkspaceRecord(Repository &repo, const std::string &id) {
	repo.db.exec("DELETE FROM workspaces WHERE id = ?", {id});
}

// The stored row holds the variables with secret values blanked. With a user, the meta key
// `user_globals_updated:<user>` and the queued payload share the same `now` stamp.
void saveGlobals(Repository &repo, const Globals &variables, bool enqueue) {
	inTransaction(repo, [&] {
		repo.db.exec("INSERT OR REPLACE INTO globals (id, variables) VALUES (?, ?)",
		             {std::string(GLOBALS_ROW_ID), json(blankSecretValues(variables)).dump()});
		if (OptString user = enqueue ? repo.userId() : std::nullopt) {
			std::string now = nowIso();
			setMeta(repo, "user_globals_updated:" + *user, now);
			enqueueSync(repo, "user_globals", *user, "upsert", globalsToCloud(*user, variables, now), now);
		}
	});
}

void insertHistory(Repository &repo, const HistoryEntry &given, bool enqueue) {
	// The history keeps what was sent, not the keys it was signed or logged in with.
	HistoryEntry entry = given;
	// Only the copy is stripped; the caller's entry keeps its auth.
	entry.request.auth = withoutAuthSecrets(std::move(entry.request.auth));
	inTransaction(repo, [&] {
		replaceRow(repo.db, "history", HISTORY_COLUMNS, historyToRow(entry));
		// `LIMIT -1 OFFSET 500` selects every row past the 500 newest by created_at. With 501
		// entries after the insert, the single oldest one is deleted.
		repo.db.exec("DELETE FROM history WHERE id IN (SELECT id FROM history ORDER BY created_at DESC LIMIT -1 OFFSET ?)",
		             {std::int64_t {HISTORY_LIMIT}});
		if (OptString user = enqueue ? repo.userId() : std::nullopt) {
			enqueueSync(repo, "user_history", entry.id, "upsert", historyToCloud(entry, *user), entry.createdAt);
		}
	});
}

void purgeExpiredTombstones(Repository &repo, std::int64_t now_ms) {
	// The cutoff is 30 days before `now_ms`, that is 30 × 86 400 000 = 2 592 000 000 ms earlier.
	// deleted_at is compared with it as text, which orders correctly when both use the same
	// fixed-width UTC form that formatIso writes.
	std::string cutoff = formatIso(now_ms - std::int64_t {TOMBSTONE_RETENTION_DAYS} * 24 * 3600 * 1000);
	inTransaction(repo, [&] {
		repo.db.exec("DELETE FROM collections WHERE deleted_at IS NOT NULL AND deleted_at < ?", {cutoff});
		repo.db.exec("DELETE FROM folders WHERE deleted_at IS NOT NULL AND deleted_at < ?", {cutoff});
		// Runs after the folder purge and removes every description whose folder id is gone. With
		// the 19-character prefix `folder_description:`, substr(key, 1, 19) must equal the prefix,
		// and substr(key, 20) is the folder id.
		repo.db.exec("DELETE FROM meta WHERE substr(key, 1, ?) = ? AND substr(key, ?) NOT IN (SELECT id FROM folders)",
		             {static_cast<std::int64_t>(FOLDER_DESCRIPTION_KEY.size()), FOLDER_DESCRIPTION_KEY,
		              static_cast<std::int64_t>(FOLDER_DESCRIPTION_KEY.size() + 1)});
		repo.db.exec("DELETE FROM requests WHERE deleted_at IS NOT NULL AND deleted_at < ?", {cutoff});
	});
}

void purgeExpiredTombstones(Repository &repo) {
	purgeExpiredTombstones(repo, nowEpochMs());
}

// The target workspace is the collection's, else the request's own, else the one passed in. With
// no collection id, or no target at all, the request is returned unchanged.
RequestRecord prepareRequestForCloudSave(Repository &repo, RequestRecord request, const OptString &workspace_id,
                                         const OptString &user_id) {
	if (request.collectionId.empty()) {
		return request;
	}
	std::optional<Collection> collection = getCollectionById(repo, request.collectionId);
	OptString target;
	if (collection && hasText(collection->workspaceId)) {
		target = collection->workspaceId;
	} else if (hasText(request.workspaceId)) {
		target = request.workspaceId;
	} else if (hasText(workspace_id)) {
		target = workspace_id;
	}
	// A local-only collection with a target is moved into that workspace and saved with enqueue.
	// It is stamped as updated now, and gets the user as owner when it had none.
	if (collection && target && !hasText(collection->workspaceId)) {
		collection->workspaceId = target;
		if (!hasText(collection->ownerId)) {
			collection->ownerId = user_id;
		}
		collection->updatedBy = user_id;
		collection->updatedAt = nowIso();
		upsertCollection(repo, *collection, true);
	}
	if (!target) {
		return request;
	}
	request.workspaceId = target;
	if (!hasText(request.ownerId)) {
		request.ownerId = user_id;
	}
	return request;
}

namespace {

// Moves every tree row matching `where` (tombstones included) to `workspace_id`, owned and
// updated by the user, and saves each again so that it is queued.
void adoptRows(Repository &repo, const std::string &where, const SqlParams &where_params, const std::string &workspace_id,
               const OptString &user_id, const OptString &remove_workspace) {
	// Rows are read before the UPDATE, because the `where` clause, for example `workspace_id = ?`
	// with the old id, no longer matches afterwards. The nested upserts join this transaction, and
	// their queue notifications wait for its commit.
	inTransaction(repo, [&] {
		auto collections = repo.db.select("SELECT * FROM collections WHERE " + where, where_params);
		auto folders = repo.db.select(FOLDER_SELECT + " WHERE " + where, where_params);
		auto requests = repo.db.select("SELECT * FROM requests WHERE " + where, where_params);
		SqlValue user = user_id ? SqlValue(*user_id) : SqlValue(nullptr);
		for (const char *table : {"collections", "folders", "requests"}) {
			SqlParams params = {workspace_id, user, user};
			params.insert(params.end(), where_params.begin(), where_params.end());
			repo.db.exec(std::string("UPDATE ") + table + " SET workspace_id = ?, owner_id = ?, updated_by = ? WHERE " + where,
			             params);
		}
		// The old workspace record is deleted in the same transaction as the rows that leave it.
		if (remove_workspace) {
			removeWorkspaceRecord(repo, *remove_workspace);
		}
		for (const auto &row : collections) {
			Collection c = collectionFromRow(row);
			c.workspaceId = workspace_id;
			c.ownerId = user_id;
			c.updatedBy = user_id;
			// updatedAt is left as it was, so the queued entry carries the row's original stamp.
			upsertCollection(repo, c, true);
		}
		for (const auto &row : folders) {
			Folder f = folderFromRow(row);
			f.workspaceId = workspace_id;
			f.ownerId = user_id;
			f.updatedBy = user_id;
			upsertFolder(repo, f, true);
		}
		for (const auto &row : requests) {
			RequestRecord r = requestFromRow(row);
			r.workspaceId = workspace_id;
			r.ownerId = user_id;
			r.updatedBy = user_id;
			upsertRequest(repo, r, true);
		}
	});
}

} // namespace

void reassignWorkspaceRows(Repository &repo, const std::string &old_workspace_id, const std::string &new_workspace_id,
                           const OptString &user_id) {
	// Moving to the same id would select nothing after the update and then delete the workspace,
	// so this case returns early.
	if (old_workspace_id == new_workspace_id) {
		return;
	}
	adoptRows(repo, "workspace_id = ?", {old_workspace_id}, new_workspace_id, user_id, old_workspace_id);
}

void backfillOwnership(Repository &repo, const std::string &workspace_id, const OptString &user_id) {
	// Every local-only row, tombstones included, is adopted into `workspace_id`, and no workspace
	// record is removed.
	adoptRows(repo, "workspace_id IS NULL", {}, workspace_id, user_id, std::nullopt);
}

void setRowUpdatedAt(Repository &repo, TreeTable table, const std::string &id, const std::string &time) {
	// Updates the stamp only; no sync entry is queued.
	repo.db.exec(std::string("UPDATE ") + tableName(table) + " SET updated_at = ? WHERE id = ?", {time, id});
}

// ---- environments --------------------------------------------------------------------------

std::vector<Environment> listEnvironments(Repository &repo, const std::string &collection_id) {
	std::vector<Environment> out;
	// Unlike loadSnapshot, this reads only the environments of one collection.
	for (const auto &row : repo.db.select("SELECT * FROM environments WHERE collection_id = ?", {collection_id})) {
		out.push_back(environmentFromRow(row));
	}
	return out;
}

std::optional<Environment> getEnvironment(Repository &repo, const std::string &id) {
	auto rows = repo.db.select("SELECT * FROM environments WHERE id = ?", {id});
	return rows.empty() ? std::nullopt : std::optional<Environment>(environmentFromRow(rows.front()));
}

// The queued payload carries the workspace of the environment's collection, or none when that
// collection is local-only or missing.
void saveEnvironment(Repository &repo, const Environment &environment, bool enqueue) {
	inTransaction(repo, [&] {
		replaceRow(repo.db, "environments", ENVIRONMENT_COLUMNS, environmentToRow(environment));
		if (OptString user = enqueue ? repo.userId() : std::nullopt) {
			OptString workspace = collectionWorkspace(repo, environment.collectionId);
			enqueueSync(repo, "user_environments", environment.id, "upsert",
			            environmentToCloud(environment, *user, workspace), environment.updatedAt);
		}
	});
}

void removeEnvironment(Repository &repo, const std::string &id, bool enqueue) {
	inTransaction(repo, [&] {
		// The record is read before the delete so the payload can be built. Its deleted_at and
		// queue time share the same `now`. With no user, or no such environment, only the local
		// row is removed.
		if (OptString user = enqueue ? repo.userId() : std::nullopt) {
			if (auto existing = getEnvironment(repo, id)) {
				std::string now = nowIso();
				OptString workspace = collectionWorkspace(repo, existing->collectionId);
				enqueueSync(repo, "user_environments", id, "delete", environmentToCloud(*existing, *user, workspace, now),
				            now);
			}
		}
		repo.db.exec("DELETE FROM environments WHERE id = ?", {id});
	});
}

void setActiveEnvironment(Repository &repo, const std::string &collection_id, const OptString &environment_id) {
	(void)collection_id; // at most one environment is active in the whole database
	if (environment_id) {
		// One UPDATE sets the chosen row to 1 and every other environment in the database to 0,
		// whatever collection each belongs to. A nullopt id clears them all.
		repo.db.exec("UPDATE environments SET is_active = CASE WHEN id = ? THEN 1 ELSE 0 END", {*environment_id});
	} else {
		repo.db.exec("UPDATE environments SET is_active = 0");
	}
}

std::optional<Payload> userEnvironmentRemotePayload(Repository &repo, const std::string &environment_id) {
	OptString user = repo.userId();
	if (!user) {
		return std::nullopt;
	}
	auto environment = getEnvironment(repo, environment_id);
	if (!environment) {
		return std::nullopt;
	}
	OptString workspace = collectionWorkspace(repo, environment->collectionId);
	// An environment created under another cloud user is pushed only when its collection is in a
	// workspace. A personal environment of someone else gives nullopt.
	if (hasText(environment->cloudUserId) && *environment->cloudUserId != *user && !hasText(workspace)) {
		return std::nullopt;
	}
	return environmentToCloud(*environment, *user, workspace);
}

// ---- secret variable values ----------------------------------------------------------------

std::string secretKey(std::string_view scope, std::string_view owner_id, std::string_view row_id) {
	// For scope `s`, owner `o` and row `r` the key is `s:o:r`. The reserve adds room for the two
	// separators.
	std::string key;
	key.reserve(scope.size() + owner_id.size() + row_id.size() + 2);
	key.append(scope).append(":").append(owner_id).append(":").append(row_id);
	return key;
}

// A secret row with a value stores it and comes back blanked. A secret row with an empty value
// leaves the stored entry untouched. A non-secret row removes any stored entry, so a variable
// switched off secret no longer leaves its value in the store. The first store error throws
// DataError.
std::vector<VariableRow> persistSecretValues(Repository &repo, std::string_view scope, const std::string &owner_id,
                                             const std::vector<VariableRow> &variables) {
	secrets::SecretStore &store = secretStore(repo);
	std::vector<VariableRow> stored = variables;
	for (auto &row : stored) {
		std::string key = secretKey(scope, owner_id, row.id);
		if (row.secret) {
			if (!row.value.empty()) {
				if (std::string error = store.set(key, row.value); !error.empty()) {
					throw DataError(error);
				}
			}
			row.value.clear();
		} else if (std::string error = store.remove(key); !error.empty()) {
			throw DataError(error);
		}
	}
	return stored;
}

// Only secret rows are filled. A key with no stored value reads as an empty string, and a store
// error throws DataError.
std::vector<VariableRow> loadSecretValues(Repository &repo, std::string_view scope, const std::string &owner_id,
                                          std::vector<VariableRow> variables) {
	secrets::SecretStore &store = secretStore(repo);
	for (auto &row : variables) {
		if (!row.secret) {
			continue;
		}
		secrets::SecretRead read = store.get(secretKey(scope, owner_id, row.id));
		if (!read.ok()) {
			throw DataError(read.error);
		}
		row.value = read.value.value_or("");
	}
	return variables;
}

// Removes the stored values of the secret rows only; non-secret rows are skipped.
void deleteSecretValues(Repository &repo, std::string_view scope, const std::string &owner_id,
                        const std::vector<VariableRow> &variables) {
	secrets::SecretStore &store = secretStore(repo);
	for (const auto &row : variables) {
		if (row.secret) {
			if (std::string error = store.remove(secretKey(scope, owner_id, row.id)); !error.empty()) {
				throw DataError(error);
			}
		}
	}
}

// ---- sync queue ----------------------------------------------------------------------------

void enqueueSync(Repository &repo, std::string_view table, const std::string &row_id, std::string_view operation,
                 const Payload &payload, const OptString &time) {
	// With push disabled nothing is recorded at all, so those changes are not queued later either.
	if (!repo.pushEnabled()) {
		return;
	}
	Payload queued = payload;
	OptString last_error;
	if (isUserTable(table)) {
		if (!repo.userId()) {
			return;
		}
	} else {
		// A tree payload that fails normalisation is still queued in its original form, with the
		// message saved as last_error.
		PayloadCheck check = normaliseTreePayload(table, json(payload));
		if (check.ok()) {
			queued = std::move(check.payload);
		} else {
			last_error = check.error;
		}
	}
	// Globals entries get the id `user_globals:<user>`; every other entry uses the row id as its
	// queue id.
	std::string id = table == "user_globals" ? "user_globals:" + row_id : row_id;
	// The given record time becomes both updated_at and created_at, so listSyncQueue orders
	// entries by record time. A blank or missing time uses now.
	std::string stamp = hasText(time) ? *time : nowIso();
	inTransaction(repo, [&] {
		// Deleting by row_id first keeps at most one entry per row. A later `delete` therefore
		// replaces an earlier `upsert` instead of queuing behind it.
		repo.db.exec("DELETE FROM sync_queue WHERE row_id = ?", {row_id});
		repo.db.exec("INSERT OR REPLACE INTO sync_queue (id, table_name, row_id, operation, payload, updated_at, "
		             "created_at, last_error) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
		             {id, std::string(table), row_id, std::string(operation), queued.dump(), stamp, stamp,
		              last_error ? SqlValue(*last_error) : SqlValue(nullptr)});
		// Inside this transaction the notification is only marked due. It runs after the outermost
		// commit.
		repo.notifyQueued();
	});
}

std::vector<SyncQueueRow> listSyncQueue(Repository &repo) {
	std::vector<SyncQueueRow> out;
	// Oldest created_at first. A column that is not text reads as an empty string, or as nullopt
	// for payload and last_error.
	for (const auto &row : repo.db.select("SELECT * FROM sync_queue ORDER BY created_at ASC")) {
		auto text = [&row](const char *key) {
			auto it = row.find(key);
			return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
		};
		auto optText = [&row](const char *key) {
			auto it = row.find(key);
			return it != row.end() && it->is_string() ? OptString(it->get<std::string>()) : std::nullopt;
		};
		out.push_back(SyncQueueRow {text("id"), text("table_name"), text("row_id"), text("operation"), optText("payload"),
		                            text("updated_at"), text("created_at"), optText("last_error")});
	}
	return out;
}

void deleteSyncQueueRow(Repository &repo, const std::string &id) {
	repo.db.exec("DELETE FROM sync_queue WHERE id = ?", {id});
}

// The delete happens only while created_at and operation are still those of the entry that was
// read. An entry re-queued in the meantime with a new stamp or operation stays in the queue.
void deleteSyncQueueRowIfUnchanged(Repository &repo, const SyncQueueRow &row) {
	repo.db.exec("DELETE FROM sync_queue WHERE id = ? AND created_at = ? AND operation = ?",
	             {row.id, row.createdAt, row.operation});
}

void deleteSyncQueueForRow(Repository &repo, const std::string &row_id) {
	repo.db.exec("DELETE FROM sync_queue WHERE row_id = ?", {row_id});
}

// nullopt stores NULL and so clears the error.
void setSyncQueueError(Repository &repo, const std::string &id, const OptString &message) {
	repo.db.exec("UPDATE sync_queue SET last_error = ? WHERE id = ?",
	             {message ? SqlValue(*message) : SqlValue(nullptr), id});
}

// ---- meta ----------------------------------------------------------------------------------

OptString getMeta(Repository &repo, const std::string &key) {
	// A missing key, or a value that is not text, gives nullopt.
	json value = repo.db.selectValue("SELECT value FROM meta WHERE key = ?", {key});
	return value.is_string() ? OptString(value.get<std::string>()) : std::nullopt;
}

// Overwrites any earlier value stored under the same key.
void setMeta(Repository &repo, const std::string &key, const std::string &value) {
	repo.db.exec("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)", {key, value});
}

} // namespace zephra::data
