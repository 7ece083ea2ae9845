/*
 * Registers two bridge commands: one loads the user's workspace list and settles which workspace
 * to open, the other runs the cloud pulls of a workspace switch. Both ask `deps.userId` for the
 * signed-in user on each call and fail with a sign-in message when it returns none. The
 * dependencies are moved into one shared_ptr captured by both lambdas, and the references inside
 * it must outlive the table.
 */
#include "cloud/workspace_commands.hpp"

#include "cloud/command_args.hpp"
#include "cloud/workspace_switch.hpp"

namespace zephra::cloud {

namespace {

constexpr const char *SIGN_IN_FIRST = "Sign in to load your workspaces.";

// Missing, null or non-object arguments, and workspaces with an empty id, all give nullopt, so
// callers can rely on a non-empty id.
std::optional<data::Workspace> workspaceArg(const json &args, const char *key) {
	auto it = args.find(key);
	if (it == args.end() || !it->is_object()) return std::nullopt;
	data::Workspace w = it->get<data::Workspace>();
	if (w.id.empty()) return std::nullopt;
	return w;
}

} // namespace

void registerWorkspaceCommands(bridge::CommandTable &table, WorkspaceCommandDeps deps) {
	auto shared = std::make_shared<WorkspaceCommandDeps>(std::move(deps));
	table.add(bridge::asyncCommand(
	    "workspaces_load",
	    {ArgSpec::optional_("preferredId", JsonType::String).orNull(), ArgSpec::optional_("storedId", JsonType::String).orNull(),
	     ArgSpec::optional_("current", JsonType::Object).orNull()},
	    [shared](const json &args, const bridge::CallContext &) {
		    auto user = shared->userId();
		    if (!user) return Outcome::failure(SIGN_IN_FIRST);
		    LoadWorkspacesInput input;
		    input.userId = *user;
		    input.preferredId = optTextArg(args, "preferredId");
		    input.storedId = optTextArg(args, "storedId");
		    input.current = workspaceArg(args, "current");
		    // The backend list is fetched on every call, and its result, error included, is handed
		    // to settleWorkspaces together with the local data and the page's hints.
		    auto outcome = settleWorkspaces(shared->local, input, loadWorkspaceList(shared->client, *user));
		    json out = workspaceListJson(outcome.list);
		    // `chosenId` is null when no workspace was chosen, so the page always receives the
		    // key.
		    out["chosenId"] = outcome.chosen ? json(outcome.chosen->id) : json(nullptr);
		    out["notices"] = noticesJson(outcome.notices);
		    return Outcome::success(out);
	    }));
	table.add(bridge::asyncCommand(
	    "workspace_switch_pull", {ArgSpec::required_("workspace", JsonType::Object)},
	    [shared](const json &args, const bridge::CallContext &) {
		    auto user = shared->userId();
		    if (!user) return Outcome::failure(SIGN_IN_FIRST);
		    auto workspace = workspaceArg(args, "workspace");
		    // A missing or malformed workspace argument fails here, before any backend call.
		    if (!workspace) return Outcome::failure("Workspace not found.");
		    auto outcome = switchPull(shared->client, shared->local, shared->engine, SwitchPullInput {*workspace, *user});
		    // `role` is null when the switch could not determine the user's role.
		    return Outcome::success(json {{"role", outcome.role ? json(std::string(data::roleName(*outcome.role))) : json(nullptr)},
		                                  {"notices", noticesJson(outcome.notices)}});
	    }));
}

} // namespace zephra::cloud
