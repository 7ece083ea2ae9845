/*
 * Registers four bridge commands that share one UpdaterState through a shared_ptr captured by each
 * handler. `check` stores each found update under a fresh numeric id, which `download_and_install`
 * later takes out and installs while sending progress events. `check_previous_update` parks an
 * older release in PendingPrevious for `install_previous_update`. Both install paths go through
 * downloadAndInstall, which downloads without holding the install lock and serialises only the
 * verify-and-swap step.
 */
#include "host/update/update_commands.hpp"

#include "bridge/command_table.hpp"
#include "bridge/event_bus.hpp"
#include "host/update/package_download.hpp"
#include "host/update/package_install.hpp"
#include "host/update/previous_update.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace zephra::update {

using bridge::ArgSpec;
using bridge::CallContext;
using bridge::JsonType;
using bridge::Outcome;
using nlohmann::json;

namespace {

constexpr const char *PROGRESS_EVENT = "updater-download-progress";

struct UpdaterState {
	UpdateSettings settings;
	PendingPrevious pending_previous;
	// Updates found by `plugin:updater|check`, by the id handed to the page, so installing
	// does not check again.
	std::mutex found_mutex;
	// Entries leave only when `download_and_install` takes them, so ids from checks that are never
	// installed stay here.
	std::map<std::string, FoundUpdate> found;
	// Guarded by found_mutex along with `found`. Ids run 1, 2, 3 and so on, one per successful
	// check, even when the version repeats.
	unsigned long long next_rid = 1;
	// One install at a time: two would swap the same folder.
	std::mutex install_mutex;
};

// Order: root and key checks first, then the download into the root's parent folder, then the
// `downloaded` callback, and the install lock last. The downloaded file is held in `file` until
// the function returns, which keeps the package in place through installPackage.
std::optional<std::string> downloadAndInstall(UpdaterState &state, const FoundUpdate &update, const DownloadListener &listener,
                                              const std::function<void()> &downloaded) {
	const auto &root = state.settings.install_root;
	// Refused before downloading: the package could not be used anyway.
	if (root.empty()) {
		return std::string(NOT_AN_INSTALL);
	}
	auto key = parseMinisignPublicKey(state.settings.public_key);
	if (auto *why = std::get_if<std::string>(&key)) {
		return "The update public key of this build is invalid: " + *why;
	}
	auto file = downloadPackage(update.url, root.parent_path(), listener);
	if (auto *why = std::get_if<std::string>(&file)) {
		return *why;
	}
	// Null for the previous-version install, which reports no progress.
	if (downloaded) {
		downloaded();
	}
	// Taken only after the download, so two downloads may run at once while only the swap is
	// serialised.
	std::lock_guard lock(state.install_mutex);
	return installPackage(std::get<OwnedPath>(file).path(), update.signature, std::get<MinisignPublicKey>(key), root);
}

} // namespace

void registerUpdateCommands(bridge::CommandTable &table, bridge::EventBus &events, UpdateSettings settings) {
	// Each command lambda holds a copy of the pointer, so the state outlives this function.
	auto state = std::make_shared<UpdaterState>();
	state->settings = std::move(settings);
	// Only a pointer is kept, so `events` must outlive the registered commands.
	bridge::EventBus *bus = &events;

	table.add(bridge::asyncCommand("plugin:updater|check", {}, [state](const json &, const CallContext &) {
		auto result = checkForUpdate(state->settings, latestManifestUrl(state->settings), VersionRule::StrictlyNewer);
		if (result.error) {
			return Outcome::failure(*result.error);
		}
		if (!result.update) {
			return Outcome::success();
		}
		const FoundUpdate &u = *result.update;
		json answer {{"version", u.version},
		             {"currentVersion", u.current_version},
		             {"date", u.date ? json(*u.date) : json(nullptr)},
		             {"body", u.notes}};
		std::lock_guard lock(state->found_mutex);
		std::string rid = std::to_string(state->next_rid++);
		state->found[rid] = u;
		answer["rid"] = rid;
		return Outcome::success(answer);
	}));

	table.add(bridge::asyncCommand(
	    "plugin:updater|download_and_install", {ArgSpec::required_("rid", JsonType::String)},
	    [state, bus](const json &args, const CallContext &) {
		    std::string rid = args["rid"].get<std::string>();
		    std::optional<FoundUpdate> update;
		    {
			    // Taken out: the same update is never installed twice at once.
			    std::lock_guard lock(state->found_mutex);
			    if (auto it = state->found.find(rid); it != state->found.end()) {
				    update = std::move(it->second);
				    state->found.erase(it);
			    }
		    }
		    if (!update) {
			    return Outcome::failure("No update is available");
		    }
		    // rid is captured by value, so every event names the update it belongs to.
		    auto emit = [bus, rid](const char *event, json data) {
			    // Progress is a courtesy to the window that asked: nobody listening is no failure.
			    bus->emit(PROGRESS_EVENT, json {{"rid", rid}, {"event", event}, {"data", std::move(data)}});
		    };
		    DownloadListener listener;
		    // contentLength is sent only when the server announced a size.
		    listener.started = [emit](std::optional<uint64_t> length) {
			    json data = json::object();
			    if (length) {
				    data["contentLength"] = *length;
			    }
			    emit("Started", data);
		    };
		    listener.progress = [emit](uint64_t chunk) { emit("Progress", json {{"chunkLength", chunk}}); };
		    auto failure = downloadAndInstall(*state, *update, listener, [emit] { emit("Finished", json::object()); });
		    return failure ? Outcome::failure(*failure) : Outcome::success();
	    }));

	table.add(bridge::asyncCommand("check_previous_update", {}, [state](const json &, const CallContext &) {
		auto result = checkForUpdate(state->settings, previousManifestUrl(state->settings), VersionRule::StrictlyOlder);
		if (result.error) {
			// A missing, unreachable or unreadable previous.json means there is nothing to go back to.
			return meansManifestMissing(*result.error) ? Outcome::success() : Outcome::failure(*result.error);
		}
		if (!result.update) {
			return Outcome::success();
		}
		json answer {{"version", result.update->version}, {"notes", result.update->notes}};
		// A newer check replaces any update parked earlier.
		replacePendingPrevious(state->pending_previous, std::move(*result.update));
		return Outcome::success(answer);
	}));

	table.add(bridge::asyncCommand("install_previous_update", {}, [state](const json &, const CallContext &) {
		auto update = takePendingPrevious(state->pending_previous);
		if (!update) {
			return Outcome::failure("No previous version is ready to install");
		}
		// No listener callbacks, so this path sends no progress events.
		auto failure = downloadAndInstall(*state, *update, DownloadListener {}, nullptr);
		return failure ? Outcome::failure(*failure) : Outcome::success();
	}));
}

} // namespace zephra::update
