/*
 * Builds the Notice values (tone, optional title, message and display time in milliseconds) for
 * workspace and team events, and turns them into JSON for the bridge. Most failures go through
 * danger(), which fixes the tone and leaves the title empty unless one is passed.
 * workspaceListChange compares a refreshed workspace list with the current workspace and the ids
 * already seen. It decides whether the user lost access to the current shared workspace or gained
 * new ones, and it picks the single notice to show.
 */
#include "cloud/team_notices.hpp"

#include <algorithm>

namespace zephra::cloud {

namespace {

// Wraps a name in curly double quotes, so Team becomes “Team”.
std::string quoted(const std::string &name) {
	return "\u201c" + name + "\u201d";
}

// The title defaults to empty, which makes a one-line notice.
Notice danger(const std::string &message, int ms, const std::string &title = {}) {
	return {"danger", title, message, ms};
}

} // namespace

nlohmann::json noticeToJson(const Notice &n) {
	return {{"tone", n.tone}, {"title", n.title}, {"message", n.message}, {"durationMs", n.duration_ms}};
}

Notice workspacesLoadFailed(const std::string &error) {
	return danger("Could not load workspaces: " + error, 8000);
}

Notice noWorkspaceForAccount() {
	// This notice stays longest among the danger notices, at 12 seconds, because it carries setup
	// steps to follow.
	return danger("No workspace in Supabase for this account. Run supabase/migrations/20260902144514_init in the SQL "
	              "Editor (auth trigger creates Personal workspace on signup), then sign in again.",
	              12000);
}

Notice workspaceNotFound() {
	return danger("Workspace not found.", 8000);
}

Notice cloudPullFailed(const std::string &error) {
	return danger("Cloud pull failed: " + error, 8000);
}

Notice sharedCollectionsUnreadable(const std::string &error) {
	return danger("Could not read shared collections: " + error, 8000);
}

Notice collectionsStayOnPersonal(const std::string &workspace) {
	return {"info", "",
	        "Collections on Personal stay on Personal. Create or import while " + quoted(workspace) +
	            " is selected to share them with the team.",
	        12000};
}

Notice enterWorkspaceName() {
	return danger("Enter a workspace name.", 5000);
}

Notice signInToCreateWorkspace() {
	return danger("Sign in to create a shared workspace.", 5000);
}

Notice createWorkspaceFailed(const std::string &error) {
	// Backend errors are shown as they come. Only an empty error falls back to the generic text.
	return danger(error.empty() ? "Could not create workspace." : error, 8000);
}

Notice workspaceCreated(const std::string &name) {
	return {"success", "", "Created " + quoted(name) + ".", 5000};
}

Notice cannotRenameWorkspace() {
	// This is the only danger notice here that passes a title, so the refusal shows as a titled
	// notice.
	return danger("Only owners and admins can rename a shared workspace.", 8000, "Can't rename workspace");
}

Notice renameFailed(const std::string &error) {
	return danger(error, 8000);
}

Notice workspaceUpdated(const std::string &name) {
	return {"success", "Workspace updated",
	        "This workspace is now " + quoted(name) + ". Everyone on the team will see the new name.", 8000};
}

Notice onlyOwnerCanDelete() {
	return danger("Only the workspace owner can delete it.", 8000);
}

Notice deleteFailed(const std::string &error) {
	return danger(error, 10000);
}

Notice workspaceDeleted(const std::string &name, const std::string &current) {
	return {"success", "Workspace deleted",
	        quoted(name) + " was removed for everyone. You\u2019re now on " +
	            quoted(current.empty() ? "Personal" : current) + " \u2014 switch workspaces anytime from the title bar.",
	        10000};
}

Notice removedFromWorkspace(const std::string &name) {
	return {"danger", "Removed from workspace", "You no longer have access to " + quoted(name) + ".", 10000};
}

Notice roleUpdated(const std::string &name, Role role) {
	return {"info", "Role updated", "Your role in " + quoted(name) + " is now " + std::string(roleName(role)) + ".", 9000};
}

Notice newWorkspaces(const std::vector<std::string> &names) {
	// Exactly one name is shown quoted. Any other count uses the numeric form, and an empty vector
	// would read "0 shared workspaces". workspaceListChange only calls this with at least one
	// name.
	if (names.size() == 1)
		return {"info", "New workspace",
		        "You were added to " + quoted(names[0]) + ". Use the workspace menu in the title bar to switch.", 10000};
	return {"info", "New workspaces",
	        "You were added to " + std::to_string(names.size()) +
	            " shared workspaces. Use the workspace menu to switch.",
	        10000};
}

Notice workspaceRenamed(const std::string &name) {
	return {"info", "Workspace renamed", "This workspace is now " + quoted(name) + ".", 7000};
}

Notice teamLoadFailed(const std::string &error) {
	return danger(error, 8000);
}

Notice roleChangeFailed(const std::string &error) {
	return danger(error, 8000);
}

Notice memberRemoved() {
	return {"success", "", "Member removed from this workspace.", 4000};
}

// The caller supplies the current workspace, the ids it has already announced and the freshly
// listed workspaces. The result tells it whether to leave the current workspace, which notice to
// show and which ids are new.
ListChange workspaceListChange(const std::optional<data::Workspace> &current, const std::set<std::string> &seen_ids,
                               const std::vector<data::Workspace> &listed) {
	ListChange change;
	auto listedId = [&](const std::string &id) {
		return std::any_of(listed.begin(), listed.end(), [&](const auto &w) { return w.id == id; });
	};
	// Removal is checked first and returns at once. A refresh that both drops the current
	// workspace and adds others therefore reports only the removal, and new_shared stays empty. A
	// Personal workspace is never reported as removed.
	if (current && !current->isPersonal && !listedId(current->id)) {
		change.removed = true;
		change.notice = removedFromWorkspace(current->name);
		return change;
	}
	std::vector<std::string> names;
	for (const auto &w : listed) {
		// Personal workspaces and already-seen ids are skipped. seen_ids is only read, so a
		// workspace is reported as new on every call until the caller's set holds its id.
		if (w.isPersonal || seen_ids.count(w.id))
			continue;
		change.new_shared.push_back(w.id);
		names.push_back(w.name);
	}
	// For example, two unseen shared workspaces give new_shared with both ids and a "New
	// workspaces" notice that says 2.
	if (!names.empty()) change.notice = newWorkspaces(names);
	return change;
}

} // namespace zephra::cloud
