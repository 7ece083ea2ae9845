#include "app/core_services.hpp"

#include "app/host_info_commands.hpp"
#include "prefs/preference_commands.hpp"

#include <cstdlib>
#include <stdexcept>

namespace zephra::app {

namespace fs = std::filesystem;

CoreServices::CoreServices(CoreOptions opts)
    : options(std::move(opts)), preferences(options.data_dir / "preferences.json") {
}

fs::path defaultDataDir() {
	if (const char *dir = std::getenv("ZEPHRA_DATA_DIR"); dir && *dir) {
		return fs::path(dir);
	}
	if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
		return fs::path(xdg) / "com.orvane.zephra";
	}
	const char *home = std::getenv("HOME");
	return fs::path(home && *home ? home : ".") / ".local" / "share" / "com.orvane.zephra";
}

std::unique_ptr<CoreServices> startCore(CoreOptions options) {
	std::error_code ec;
	fs::create_directories(options.data_dir, ec);
	if (ec) {
		throw std::runtime_error("cannot create the data folder " + options.data_dir.string() + ": " + ec.message());
	}
	auto core = std::make_unique<CoreServices>(std::move(options));
	if (auto loaded = core->preferences.load(); !loaded.empty()) {
		throw std::runtime_error(loaded);
	}
	prefs::registerPreferenceCommands(core->commands, core->preferences);
	registerHostInfoCommands(*core);
	// Module registrations (http, data, secrets, pipeline…) are added here as modules land.
	return core;
}

} // namespace zephra::app
