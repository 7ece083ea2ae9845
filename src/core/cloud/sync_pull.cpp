/*
 * Brings remote tree rows into the local repository. pullWorkspace lists collections, folders and
 * requests in that order, so parents are stored before their children. It applies each table's
 * rows inside one transaction through ctx.onData, and keeps only the last listing error, mapped to
 * user text. applyRowEvent turns one realtime event into a single applied row, preferring a fresh
 * copy fetched by id.
 */
#include "cloud/sync_pull.hpp"

#include "cloud/sync_errors.hpp"

namespace zephra::cloud {

using data::Repository;
using data::TreeTable;

OptText pullWorkspace(const SyncContext &ctx, const std::string &workspace_id, ApplyOptions options) {
	// `options` is a by-value copy, so setting the session user here leaves the caller's options
	// untouched.
	options.sessionUserId = ctx.userId;
	OptText last_error;
	const std::pair<const char *, TreeTable> tables[] = {
	    {"collections", TreeTable::Collections}, {"folders", TreeTable::Folders}, {"requests", TreeTable::Requests}};
	for (const auto &[name, table] : tables) {
		RemoteRows listed = listWorkspace(ctx.call, name, workspace_id);
		// If the context stopped being current during the listing, nothing more is applied and the
		// errors so far are returned.
		if (!ctx.isCurrent()) {
			return last_error;
		}
		if (listed.error) {
			last_error = mapSyncError(*listed.error);
			// A failed table does not stop the later ones. If folders fail and requests succeed,
			// the result is still the folders error.
			continue;
		}
		// One transaction per table: a first pull of thousands of rows is one write, not thousands.
		ctx.onData([&, table = table](Repository &repo) {
			data::inTransaction(repo, [&] {
				for (const json &row : listed.rows) {
					applyRemoteRow(repo, table, row, options);
				}
			});
		});
	}
	return last_error;
}

bool applyRowEvent(const SyncContext &ctx, const RowEvent &event) {
	auto table = data::treeTableNamed(event.table);
	if (!table) {
		return false;
	}
	json row = event.row();
	auto id = row.is_object() ? row.find("id") : row.end();
	// The row needs a non-empty string id; a row that is not an object, or has a missing,
	// non-string or empty id, is skipped and reports no reload.
	if (!row.is_object() || id == row.end() || !id->is_string() || id->get<std::string>().empty()) {
		return false;
	}
	RemoteRow fetched = getRow(ctx.call, event.table, id->get<std::string>());
	// A fetch error, or no row found, is not fatal: the event's own row is applied instead.
	if (fetched.row) {
		row = std::move(*fetched.row);
	}
	if (!ctx.isCurrent()) {
		return false;
	}
	ApplyOptions options;
	options.sessionUserId = ctx.userId;
	ctx.onData([&](Repository &repo) { applyRemoteRow(repo, *table, row, options); });
	return true;
}

} // namespace zephra::cloud
