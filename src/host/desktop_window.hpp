#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/app_menu_model.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace zephra::app {
struct CoreServices;
}

namespace zephra::host {

// One top-level window with its web view. Owned by GTK (destroyed with the widget).
struct DesktopWindow {
	std::string label;
	GtkWindow *window = nullptr;
	WebKitWebView *view = nullptr;
	GtkBox *box = nullptr;         // menu bar above the web view
	GtkWidget *menubar = nullptr;  // replaced whenever the menu is rebuilt
};

// Everything the desktop keeps for the life of the process; lives on the main thread.
struct Desktop {
	app::CoreServices *core = nullptr;
	std::map<std::string, DesktopWindow *> windows;
	std::atomic<int> next_window_number {1};
	int event_subscription = 0;
	int exit_code = 0; // set by `plugin:process|exit`
	UiZoom zoom;
	UpdateSlot update_slot;
};

// Registers the `zephra` URI scheme that serves the embedded UI (once per process).
void registerAssetScheme();

// Creates a window with the shared setup (title, sizes, page, bridge). `label` is "main" or
// "zephra-{n}".
DesktopWindow *createWindow(Desktop &desktop, const std::string &label);
// Opens another window labelled zephra-1, zephra-2, … from the process-wide counter.
DesktopWindow *openExtraWindow(Desktop &desktop);

// Delivers an event to every window's page. Main thread only.
void emitToWindows(Desktop &desktop, const std::string &event, const nlohmann::json &payload);

// Shows, un-minimises and focuses `main` when it exists.
void presentMain(Desktop &desktop);

} // namespace zephra::host
