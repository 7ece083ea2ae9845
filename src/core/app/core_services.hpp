#pragma once

#include "app/data_folder_lock.hpp"
#include "app/data_location.hpp"

#include "bridge/command_table.hpp"
#include "bridge/event_bus.hpp"
#include "cloud/account_service.hpp"
#include "cloud/sync_wiring.hpp"
#include "data/integrity_check.hpp"
#include "data/local_data.hpp"
#include "http/http_engine.hpp"
#include "prefs/preference_store.hpp"
#include "secrets/secret_store.hpp"
#include "zephra_version.hpp"

#include <filesystem>
#include <mutex>
#include <vector>
#include <memory>
#include <string>

namespace zephra::app {

// Where secret values are kept: the platform keychain, or process memory (tests and
// throw-away serve sessions).
enum class SecretsMode { System, Memory };

struct CoreOptions {
	std::filesystem::path data_dir;
	SecretsMode secrets = SecretsMode::System;
	// The executable that answers `script-worker`: scripts then run in helper processes, so a
	// crash of the engine ends one run, not the program. Empty runs them in this process
	// (tests that link the core without the `zephra` entry point).
	std::string script_worker;
	// Name the running program reports as its version.
	std::string version = ZEPHRA_VERSION;
};

// Every long-lived core object of one process, and the command table that exposes them.
// Created once at start by the entry point; transports borrow it.
struct CoreServices {
	// Taken before anything in the folder is read; released last.
	DataFolderLock folder_lock;
	CoreOptions options;
	bridge::EventBus events;
	prefs::PreferenceStore preferences;
	// Links the program was launched with (answered by `plugin:deep-link|get_current`).
	std::mutex launch_links_mutex;
	std::vector<std::string> launch_links;
	// The keychain (or the in-memory store), then the local database that keeps secret values in it.
	secrets::SecretStore secrets;
	data::LocalData data;
	// Sends the user's requests on its own I/O thread; spill files under $TMPDIR.
	http::HttpEngine http;
	// The database file checked in the background after start (answered by `local_data_check`).
	data::IntegrityCheck integrity;
	// The account and the cloud client's worker thread (cloud features off when no anonymous key is set).
	std::unique_ptr<cloud::AccountService> account;
	// The sync engine once cloud is on (null otherwise); goes before the account it borrows.
	std::unique_ptr<cloud::CloudSync> sync;
	// Declared last so it is destroyed first: its workers may still reference the objects above.
	bridge::CommandTable commands;

	CoreServices(DataFolderLock lock, CoreOptions opts);
};


// Builds the services and registers every core command. Throws std::runtime_error with a
// readable message when something that must work at start does not (an unusable data folder,
// or one that another process is already using). The folder is kept private (0700): the
// database holds history with resolved secret values.
std::unique_ptr<CoreServices> startCore(CoreOptions options);

} // namespace zephra::app
