#include "host/desktop_app.hpp"

#include "app/core_services.hpp"
#include "host/app_menu.hpp"
#include "host/desktop_window.hpp"
#include "host/launch_links.hpp"
#include "host/shell_commands.hpp"
#include "host/single_instance.hpp"
#include "host/update/update_commands.hpp"

#include <glib-unix.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace zephra::host {

using nlohmann::json;

namespace {

// Links found among the launch arguments reach the page after it had time to load.
constexpr auto LAUNCH_LINK_DELAY = std::chrono::milliseconds(900);

struct EventOnMain {
	Desktop *desktop;
	std::string event;
	json payload;
};

gboolean deliverEvent(gpointer data) {
	std::unique_ptr<EventOnMain> e(static_cast<EventOnMain *>(data));
	emitToWindows(*e->desktop, e->event, e->payload);
	return G_SOURCE_REMOVE;
}

struct HandoverWatch {
	Desktop *desktop;
	SingleInstance *instance;
};

// A second launch: forward its links at once, then bring `main` to the front either way.
gboolean onHandover(gint, GIOCondition, gpointer data) {
	auto *watch = static_cast<HandoverWatch *>(data);
	if (auto handover = watch->instance->acceptOne()) {
		auto links = filterLaunchLinks(handover->args);
		if (!links.empty()) {
			if (watch->desktop->core->events.emit("deep-link-received", links) == 0) {
				std::fprintf(stderr, "zephra: no window to receive deep links\n");
			}
		}
		presentMain(*watch->desktop);
	}
	return G_SOURCE_CONTINUE;
}

std::vector<std::string> argList(int argc, char **argv) {
	return std::vector<std::string>(argv, argv + argc);
}

std::string currentDir() {
	char buffer[4096];
	return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

bool hasDisplay() {
	const char *x11 = std::getenv("DISPLAY");
	const char *wayland = std::getenv("WAYLAND_DISPLAY");
	return (x11 && *x11) || (wayland && *wayland);
}

int run(int argc, char **argv) {
	app::CoreOptions options;
	options.data_dir = app::defaultDataDir();
	options.script_worker = "/proc/self/exe"; // this executable answers `script-worker`

	// Hand over to a running instance before touching any data: the second process never
	// opens the database nor a window.
	SingleInstance instance(SingleInstance::socketPathFor(options.data_dir));
	std::string claim_error;
	auto role = instance.claim(Handover {argList(argc, argv), currentDir()}, claim_error);
	if (role == SingleInstance::Role::Forwarded) {
		return 0;
	}
	if (role == SingleInstance::Role::Failed) {
		// Still usable alone; only the hand-over is lost.
		std::fprintf(stderr, "zephra: single-instance check failed: %s\n", claim_error.c_str());
	}

	if (!hasDisplay() || !gtk_init_check(&argc, &argv)) {
		std::fprintf(stderr, "Zephra needs a display for its window, and none was found.\n"
		                     "On a machine without one, run `zephra serve` and open the address it prints in a browser.\n");
		return 1;
	}

	std::unique_ptr<app::CoreServices> core;
	try {
		core = app::startCore(options);
	} catch (const std::exception &e) {
		// Said on the terminal and in a dialog: a window started from the desktop has no terminal.
		std::fprintf(stderr, "zephra: %s\n", e.what());
		GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
		                                           "Zephra cannot start");
		gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", e.what());
		gtk_dialog_run(GTK_DIALOG(dialog));
		gtk_widget_destroy(dialog);
		return 1;
	}
	Desktop desktop;
	desktop.core = core.get();
	auto launch_links = filterLaunchLinks(argList(argc, argv));
	{
		std::lock_guard lock(core->launch_links_mutex);
		core->launch_links = launch_links;
	}
	// ZEPHRA_TRACE=1 reports the page's first render and every event sent to the windows on
	// standard error: what the start-up measurements and the desktop smoke test watch for.
	bool trace = std::getenv("ZEPHRA_TRACE") != nullptr;
	// Events may be emitted from any thread; pages are only touched on the main loop.
	desktop.event_subscription = core->events.subscribe([&desktop, trace](const std::string &event, const json &payload) {
		if (trace) {
			std::fprintf(stderr, "zephra: event %s %s\n", event.c_str(), payload.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
			std::fflush(stderr);
		}
		g_main_context_invoke(nullptr, deliverEvent, new EventOnMain {&desktop, event, payload});
	});
	registerShellCommands(desktop);
	registerMenuCommands(desktop);
	update::registerUpdateCommands(core->commands, core->events, update::buildUpdateSettings());

	registerAssetScheme();
	createWindow(desktop, "main");

	// Setup step.
	if (!launch_links.empty()) {
		app::CoreServices *c = core.get();
		std::thread([c, launch_links] {
			std::this_thread::sleep_for(LAUNCH_LINK_DELAY);
			c->events.emit("deep-link-received", launch_links);
		}).detach();
	}
	HandoverWatch watch {&desktop, &instance};
	if (role == SingleInstance::Role::Primary) {
		g_unix_fd_add(instance.listeningFd(), G_IO_IN, onHandover, &watch);
	}

	gtk_main();
	core->events.unsubscribe(desktop.event_subscription);
	return desktop.exit_code;
}

} // namespace

int runDesktop(int argc, char **argv) {
	try {
		return run(argc, argv);
	} catch (const std::exception &e) {
		std::fprintf(stderr, "error while running Zephra: %s\n", e.what());
	} catch (...) {
		std::fprintf(stderr, "error while running Zephra: unknown failure\n");
	}
	return 1;
}

} // namespace zephra::host
