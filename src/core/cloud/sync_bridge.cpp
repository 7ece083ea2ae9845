/*
 * Exposes the sync engine to the bridge as commands and relays its callbacks as bus events. The
 * start commands first store the workspace id, role and workspace list in the shared
 * SyncStoreState. They then hand the engine adapters whose getters read that state under its
 * mutex, so later commands change what a running sync sees. syncResultJson shapes results for both
 * events and command replies. The bus and the engine are captured by reference, so both must
 * outlive the registered commands and adapters.
 */
#include "cloud/sync_bridge.hpp"

#include "cloud/command_args.hpp"

#include <chrono>

namespace zephra::cloud {

namespace {

// The sign-out push waits at most this long; the queue stays for the next sign-in.
constexpr auto PUSH_PENDING_LIMIT = std::chrono::milliseconds(5000);

// Only keys present in args are changed; a present but non-string workspaceId or role, such as
// null, clears the stored value.
void remember(SyncStoreState &state, const json &args) {
	std::lock_guard lock(state.mutex);
	if (args.contains("workspaceId")) {
		state.workspaceId = args["workspaceId"].is_string() ? OptText(args["workspaceId"].get<std::string>()) : std::nullopt;
	}
	if (args.contains("role")) {
		state.role = args["role"].is_string() ? std::optional<data::Role>(data::parseRole(args["role"].get<std::string>()))
		                                      : std::nullopt;
	}
	if (args.contains("workspaceIds")) {
		state.workspaceIds = textListArg(args, "workspaceIds");
	}
}

WorkspaceAdapter workspaceAdapter(bridge::EventBus &bus, const std::shared_ptr<SyncStoreState> &state,
                                  const std::function<OptText()> &user_id) {
	WorkspaceAdapter adapter;
	// Gives no workspace while no user is signed in, or when no user_id function was given, even
	// if a workspace was remembered.
	adapter.workspaceId = [state, user_id] {
		std::lock_guard lock(state->mutex);
		return user_id && user_id() ? state->workspaceId : std::nullopt;
	};
	adapter.userId = user_id;
	adapter.role = [state] {
		std::lock_guard lock(state->mutex);
		return state->role;
	};
	adapter.cloudWorkspaceIds = [state] {
		std::lock_guard lock(state->mutex);
		return state->workspaceIds;
	};
	// Each callback becomes one bus event; the workspace-level changes share
	// "sync-workspace-event" and differ by kind.
	adapter.applied = [&bus] { bus.emit("sync-applied", json {{"scope", "workspace"}}); };
	adapter.report = [&bus](const SyncResult &result) { bus.emit("sync-result", syncResultJson(result)); };
	adapter.onMembershipChange = [&bus] { bus.emit("sync-workspace-event", json {{"kind", "membership"}}); };
	adapter.onInvitationsChange = [&bus] { bus.emit("sync-workspace-event", json {{"kind", "invitations"}}); };
	adapter.onSecretsChange = [&bus] { bus.emit("sync-workspace-event", json {{"kind", "secrets"}}); };
	adapter.onWorkspaceListChange = [&bus] { bus.emit("sync-workspace-event", json {{"kind", "workspaceList"}}); };
	adapter.onWorkspaceMetaChange = [&bus](const std::string &event, const json &row) {
		bus.emit("sync-workspace-event", json {{"kind", "workspaceMeta"}, {"event", event}, {"row", row}});
	};
	return adapter;
}

} // namespace

std::function<void(const SyncNotice &)> noticeEmitter(bridge::EventBus &bus) {
	return [&bus](const SyncNotice &notice) {
		bus.emit("sync-notice", json {{"kind", notice.kind}, {"message", notice.message}, {"durationMs", notice.durationMs}});
	};
}

// The shape is synced, replaced, and failed as a list of objects with table, rowId and message.
json syncResultJson(const SyncResult &result) {
	json failed = json::array();
	for (const auto &f : result.failed) {
		failed.push_back({{"table", f.table}, {"rowId", f.rowId}, {"message", f.message}});
	}
	return json {{"synced", result.synced}, {"failed", failed}, {"replaced", result.replaced}};
}

void registerSyncCommands(bridge::CommandTable &table, bridge::EventBus &bus, SyncEngine &engine,
                          std::shared_ptr<SyncStoreState> state, std::function<OptText()> user_id) {
	table.add(bridge::asyncCommand(
	    "sync_start_workspace",
	    {ArgSpec::required_("workspaceId", JsonType::String), ArgSpec::optional_("role", JsonType::String).orNull(),
	     ArgSpec::optional_("workspaceIds", JsonType::Array)},
	    [&bus, &engine, state, user_id](const json &args, const bridge::CallContext &) {
		    // Refuses before touching the state, so a signed-out call leaves the remembered
		    // workspace unchanged.
		    if (!user_id || !user_id()) {
			    return Outcome::failure("Sign in to sync this workspace.", bridge::error_code::SIGNED_OUT);
		    }
		    // The state is updated before the engine starts, so the adapter's first reads see the
		    // new workspace and role.
		    remember(*state, args);
		    engine.startWorkspaceSync(args["workspaceId"].get<std::string>(), workspaceAdapter(bus, state, user_id));
		    return Outcome::success();
	    }));
	table.add(bridge::asyncCommand("sync_stop_workspace", {}, [&engine](const json &, const bridge::CallContext &) {
		engine.stopWorkspaceSync();
		return Outcome::success();
	}));
	table.add(bridge::asyncCommand(
	    "sync_start_user", {ArgSpec::optional_("workspaceIds", JsonType::Array)},
	    [&bus, &engine, state, user_id](const json &args, const bridge::CallContext &) {
		    // Unlike the workspace start, this does not check for a signed-in user.
		    remember(*state, args);
		    UserAdapter adapter;
		    adapter.userId = user_id;
		    adapter.workspaceIds = [state] {
			    std::lock_guard lock(state->mutex);
			    return state->workspaceIds;
		    };
		    adapter.applied = [&bus] { bus.emit("sync-applied", json {{"scope", "user"}}); };
		    engine.startUserSync(std::move(adapter));
		    return Outcome::success();
	    }));
	table.add(bridge::asyncCommand("sync_stop_user", {}, [&engine](const json &, const bridge::CallContext &) {
		engine.stopUserSync();
		return Outcome::success();
	}));
	table.add(bridge::syncCommand("sync_schedule_push", {}, [&engine](const json &, const bridge::CallContext &) {
		engine.schedulePush();
		return Outcome::success();
	}));
	table.add(bridge::asyncCommand("sync_push_pending", {}, [&engine](const json &, const bridge::CallContext &) {
		auto future = engine.pushPending();
		// Waits at most five seconds; past that, the reply says timedOut true and carries no
		// counts.
		if (future.wait_for(PUSH_PENDING_LIMIT) != std::future_status::ready) {
			return Outcome::success(json {{"timedOut", true}});
		}
		json out = syncResultJson(future.get());
		out["timedOut"] = false;
		return Outcome::success(out);
	}));
	table.add(bridge::asyncCommand(
	    "sync_push_row_now",
	    {ArgSpec::required_("table", JsonType::String), ArgSpec::required_("rowId", JsonType::String)},
	    [&engine](const json &args, const bridge::CallContext &) {
		    // The row is pushed directly, then a general push is scheduled whatever the outcome;
		    // error is null when the push reported none.
		    OptText error = engine.pushRowNow(args["table"].get<std::string>(), args["rowId"].get<std::string>());
		    engine.schedulePush();
		    return Outcome::success(json {{"error", error ? json(*error) : json(nullptr)}});
	    }));
	table.add(bridge::asyncCommand(
	    "sync_pull_workspace",
	    {ArgSpec::required_("workspaceId", JsonType::String), ArgSpec::optional_("reconcileGuestLocal", JsonType::Boolean),
	     ArgSpec::optional_("reconcileGuestDeletes", JsonType::Boolean)},
	    [&engine](const json &args, const bridge::CallContext &) {
		    // Only the two reconcile flags come from the caller; forceApply, ignorePendingQueue
		    // and sessionUserId keep their defaults.
		    ApplyOptions options;
		    options.reconcileGuestLocal = args.value("reconcileGuestLocal", false);
		    options.reconcileGuestDeletes = args.value("reconcileGuestDeletes", false);
		    OptText error = engine.pullWorkspace(args["workspaceId"].get<std::string>(), options);
		    return Outcome::success(json {{"error", error ? json(*error) : json(nullptr)}});
	    }));
	table.add(bridge::syncCommand("sync_set_online", {ArgSpec::required_("online", JsonType::Boolean)},
	                              [&engine](const json &args, const bridge::CallContext &) {
		                              engine.setOnline(args["online"].get<bool>());
		                              return Outcome::success();
	                              }));
	table.add(bridge::syncCommand("sync_wake", {}, [&engine](const json &, const bridge::CallContext &) {
		engine.wake();
		return Outcome::success();
	}));
	table.add(bridge::syncCommand("sync_note_request_saved", {}, [&engine](const json &, const bridge::CallContext &) {
		engine.noteRequestSaved();
		return Outcome::success();
	}));
}

} // namespace zephra::cloud
