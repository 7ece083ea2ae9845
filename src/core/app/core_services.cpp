/*
 * Builds the process's CoreServices and wires every command module into its command table.
 * startCore creates the data folder and restricts it to its owner, takes the folder lock, and
 * constructs the services. It then loads preferences, opens the local database and starts its
 * background integrity check, registers the command groups, and finally starts the account and
 * cloud sync. startAccount adapts LocalData, the event bus and stderr into the callbacks the
 * account service expects; each database callback blocks until the data thread answers. Failures
 * that make the core unusable throw, while a database that fails to open is only logged.
 */
#include "app/core_services.hpp"

#include "app/host_info_commands.hpp"
#include "cloud/account_commands.hpp"
#include "cloud/team_commands.hpp"
#include "data/data_commands.hpp"
#include "data/repository.hpp"
#include "http/http_commands.hpp"
#include "interchange/commands/curl_postman_commands.hpp"
#include "interchange/commands/openapi_snippet_commands.hpp"
#include "interchange/openapi/openapi_fetch.hpp"
#include "pipeline/network_profile.hpp"
#include "pipeline/pipeline_commands.hpp"
#include "pipeline/script_worker.hpp"
#include "pipeline/send_cycle.hpp"
#include "pipeline/workspace_cookies.hpp"
#include "prefs/preference_commands.hpp"
#include "secrets/secret_commands.hpp"
#include "tree/tree_commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zephra::app {

namespace fs = std::filesystem;

// Members initialize in declaration order, so options is set before preferences reads its
// data_dir, and secrets exists before data receives it.
CoreServices::CoreServices(DataFolderLock lock, CoreOptions opts)
    : folder_lock(std::move(lock)), options(std::move(opts)), preferences(options.data_dir / "preferences.json"),
      secrets(options.secrets == SecretsMode::Memory ? secrets::Backend::Memory : secrets::Backend::Keychain),
      data(options.data_dir / data::DATABASE_FILE_NAME, secrets) {
}

namespace {

void startAccount(CoreServices &core) {
	// The empty callback slots are filled in below, before the service is created.
	cloud::AccountDeps deps{core.secrets, &core.preferences, {}, {}, {}, {}};
	data::LocalData *local = &core.data;
	// Runs on the data thread and waits for it with get(); nullopt when no installation id is
	// stored yet.
	deps.meta.read = [local]() -> std::optional<std::string> {
		auto value = local->run([](data::Repository &repo) { return data::getMeta(repo, cloud::INSTALLATION_META); }).get();
		return value ? std::optional<std::string>(*value) : std::nullopt;
	};
	deps.meta.write = [local](const std::string &id) {
		local->run([id](data::Repository &repo) {
			data::setMeta(repo, cloud::INSTALLATION_META, id);
			return 0;
		}).get();
	};
	// Counts the collections that have no workspace id.
	deps.workspaceless_collections = [local]() -> size_t {
		return local->run([](data::Repository &repo) {
			size_t n = 0;
			for (const auto &c : data::listCollections(repo))
				if (!c.workspaceId) ++n;
			return n;
		}).get();
	};
	bridge::EventBus *events = &core.events;
	deps.emit = [events](const std::string &event, const nlohmann::json &payload) { events->emit(event, payload); };
	deps.log = [](const std::string &line) { std::fprintf(stderr, "zephra: %s\n", line.c_str()); };
	// The account service must exist before the team commands and the sync are set up, since both
	// take references to it.
	core.account = std::make_unique<cloud::AccountService>(cloud::loadBackendConfig(), std::move(deps));
	cloud::registerAccountCommands(core.commands, *core.account);
	cloud::registerTeamCommands(core.commands, *core.account, core.preferences, core.secrets);
	core.sync = cloud::startCloudSync(*core.account, core.data, core.events, core.commands);
}

} // namespace

std::unique_ptr<CoreServices> startCore(CoreOptions options) {
	std::error_code ec;
	// Succeeds without error when the folder already exists.
	fs::create_directories(options.data_dir, ec);
	if (ec) {
		throw std::runtime_error("cannot create the data folder " + options.data_dir.string() + ": " + ec.message());
	}
	// History keeps resolved values of secret variables: the folder and the database are the
	// user's alone, also when an older build made them with the umask's modes.
	fs::permissions(options.data_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
	// The lock is taken before preferences or the database are read, so a second process stops
	// here without touching them.
	auto lock = lockDataFolder(options.data_dir);
	if (!lock.error.empty()) {
		throw std::runtime_error(lock.error);
	}
	// Ownership of the lock moves into CoreServices, which holds it until it is destroyed.
	auto core = std::make_unique<CoreServices>(std::move(lock.lock), std::move(options));
	// A non-empty result is the load error message.
	if (auto loaded = core->preferences.load(); !loaded.empty()) {
		throw std::runtime_error(loaded);
	}
	prefs::registerPreferenceCommands(core->commands, core->preferences);
	registerHostInfoCommands(*core);
	// Opened at start in every mode so a bad file is reported at once; the UI stays usable and
	// its data commands answer "Failed to load local data: …".
	if (auto failed = core->data.open(); !failed.empty()) {
		// Logged, not thrown; the integrity check starts only when the database opened.
		std::fprintf(stderr, "zephra: %s%s\n", std::string(data::LOAD_FAILURE_PREFIX).c_str(), failed.c_str());
	} else {
		CoreServices *services = core.get();
		// The callback captures a raw pointer to the services and reacts only to the failed state,
		// logging it and emitting local-data-check.
		core->integrity.start(core->data.databaseFile(), [services](const nlohmann::json &status) {
			if (status["state"] == "failed") {
				std::fprintf(stderr, "zephra: the local data check failed: %s\n", status["message"].get<std::string>().c_str());
				services->events.emit("local-data-check", status);
			}
		});
	}
	// Registered whether or not the database opened, so the UI can always ask for the check's
	// status.
	core->commands.add(bridge::syncCommand("local_data_check", {}, [services = core.get()](const nlohmann::json &, const bridge::CallContext &) {
		return bridge::Outcome::success(services->integrity.status());
	}));
	data::registerDataCommands(core->commands, core->data);
	secrets::registerSecretCommands(core->commands, core->secrets);
	http::registerHttpCommands(core->commands, core->http);
	// Set before the pipeline commands are registered.
	pipeline::setScriptWorkerExecutable(core->options.script_worker);
	pipeline::registerPipelineCommands(core->commands, core->data);
	tree::registerTreeCommands(core->commands, core->data);
	pipeline::registerSendCommands(core->commands, core->data, core->http);
	pipeline::registerCookieCommands(core->commands, core->data);
	pipeline::registerNetworkCommands(core->commands, core->data);
	interchange::registerInterchangeOpenApiSnippetCommands(core->commands, interchange::engineDocumentFetcher(core->http),
	                                                       core->preferences, &core->secrets);
	interchange::registerInterchangeCurlPostmanCommands(core->commands, core->data);
	// Runs last, after data, preferences and secrets are set up and their commands registered.
	startAccount(*core);
	// Module registrations (http, data, secrets, pipeline…) are added here as modules land.
	return core;
}

} // namespace zephra::app
