/*
 * Registers small synchronous commands that tell the UI about the running program: its executable
 * path, its version and its launch links. They also include a ui-ready notification and a command
 * that does nothing.
 */
#include "app/host_info_commands.hpp"

#include "app/core_services.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace zephra::app {

using bridge::CallContext;
using bridge::Outcome;
using nlohmann::json;

namespace {

// readlink does not terminate the buffer, so the string is built from the returned length n.
Outcome executablePath() {
	char buffer[PATH_MAX + 1];
	ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
	if (n < 0) {
		return Outcome::failure(std::strerror(errno));
	}
	std::string path(buffer, static_cast<size_t>(n));
	// File names are bytes; the UI gets text with anything undecodable replaced.
	return Outcome::success(json::parse(json(path).dump(-1, ' ', false, json::error_handler_t::replace)));
}

} // namespace

void registerHostInfoCommands(CoreServices &core) {
	auto &table = core.commands;
	table.add(bridge::syncCommand("executable_path", {}, [](const json &, const CallContext &) { return executablePath(); }));
	// Accepted and answered with success without any action.
	table.add(bridge::syncCommand("reposition_traffic_lights", {},
	                              [](const json &, const CallContext &) { return Outcome::success(); }));
	table.add(bridge::syncCommand("plugin:app|version", {}, [&core](const json &, const CallContext &) {
		return Outcome::success(core.options.version);
	}));
	table.add(bridge::syncCommand("plugin:deep-link|get_current", {}, [&core](const json &, const CallContext &) {
		std::lock_guard lock(core.launch_links_mutex);
		// With no links it answers a plain success rather than an empty list.
		if (core.launch_links.empty()) {
			return Outcome::success();
		}
		return Outcome::success(core.launch_links);
	}));
	// Turns the call into a ui-ready event tagged with the calling window's label.
	table.add(bridge::syncCommand("ui_ready", {}, [&core](const json &, const CallContext &ctx) {
		core.events.emit("ui-ready", json {{"window", ctx.window_label}});
		return Outcome::success();
	}));
}

} // namespace zephra::app
