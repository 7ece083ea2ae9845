/*
 * Builds one GTK menu bar per window from the menu model and carries out the choices made in it.
 * Program items (entries with an id) go through handleMenuChoice, which acts on the active window
 * and otherwise on "main", depending on menuActionFor. Standard items run WebKit editing commands
 * or window calls directly on the window whose bar holds them. Each connected handler owns a
 * heap-allocated choice that its destroy notify frees, so rebuilding a bar frees the old choices.
 * Bridge commands queue their work on the main loop with g_idle_add.
 */
#include "host/app_menu.hpp"

#include "app/core_services.hpp"
#include "host/app_menu_model.hpp"
#include "host/desktop_window.hpp"

#include <cstdio>

namespace zephra::host {

using bridge::ArgSpec;
using bridge::CallContext;
using bridge::JsonType;
using bridge::Outcome;
using nlohmann::json;

namespace {

// Allocated once per program item and owned by that item's signal connection. The Desktop must
// outlive the menu.
struct ItemChoice {
	Desktop *desktop;
	std::string id;
};

// Works through handleMenuChoice, so the action goes to targetWindow and not to the item's own
// window.
void onProgramItem(GtkMenuItem *, gpointer data) {
	auto *choice = static_cast<ItemChoice *>(data);
	handleMenuChoice(*choice->desktop, choice->id);
}

// The destroy notify passed to g_signal_connect_data. It runs when the connection goes away, for
// example when the bar is destroyed.
void freeChoice(gpointer data, GClosure *) {
	delete static_cast<ItemChoice *>(data);
}

// Binds a standard item to the window that was being built, so edits go to that window's web view.
struct StandardChoice {
	DesktopWindow *window;
	StandardItem which;
};

void onStandardItem(GtkMenuItem *, gpointer data) {
	auto *choice = static_cast<StandardChoice *>(data);
	WebKitWebView *view = choice->window->view;
	switch (choice->which) {
	case StandardItem::Undo:
		webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
		break;
	case StandardItem::Redo:
		webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
		break;
	case StandardItem::Cut:
		webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
		break;
	case StandardItem::Copy:
		webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
		break;
	case StandardItem::Paste:
		webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
		break;
	case StandardItem::SelectAll:
		webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
		break;
	case StandardItem::Hide:
		gtk_window_iconify(choice->window->window);
		break;
	case StandardItem::Quit:
		gtk_main_quit();
		break;
	// The remaining kinds do nothing here; buildMenuBar filters some of them out with shownHere.
	default:
		break;
	}
}

void freeStandard(gpointer data, GClosure *) {
	delete static_cast<StandardChoice *>(data);
}

// macOS-only items with nothing to do on this desktop are left out of the bar.
bool shownHere(StandardItem which) {
	return which != StandardItem::Services && which != StandardItem::HideOthers && which != StandardItem::ShowAll;
}

GtkWidget *buildMenuBar(Desktop &desktop, DesktopWindow &window) {
	GtkWidget *bar = gtk_menu_bar_new();
	for (const auto &submenu : buildMenuModel(updateLabel(desktop.update_slot))) {
		GtkWidget *top = gtk_menu_item_new_with_label(submenu.title.c_str());
		GtkWidget *menu = gtk_menu_new();
		// Starting at true drops a leading separator and any run of separators. In the first menu,
		// for example, the separator before Services is kept. Services is skipped, and the
		// separator after it is then dropped.
		bool last_was_separator = true;
		for (const auto &entry : submenu.entries) {
			if (entry.separator) {
				if (!last_was_separator) {
					gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
				}
				last_was_separator = true;
				continue;
			}
			if (entry.standard != StandardItem::None && !shownHere(entry.standard)) {
				continue;
			}
			GtkWidget *item = gtk_menu_item_new_with_label(entry.label.c_str());
			// Shown only: the keys reach the page (or its editing) as they always did.
			if (std::string accel = menuAccelerator(entry); !accel.empty()) {
				guint key = 0;
				GdkModifierType mods {};
				// On a string it cannot parse, the key stays 0, and the check below skips it.
				gtk_accelerator_parse(accel.c_str(), &key, &mods);
				// A label item's child is a GtkAccelLabel. The check keeps an unexpected child
				// from being cast.
				if (GtkWidget *label = gtk_bin_get_child(GTK_BIN(item)); key != 0 && label && GTK_IS_ACCEL_LABEL(label)) {
					gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
				}
			}
			// Entries with an id are program actions. Entries with an empty id are the standard
			// items.
			if (!entry.id.empty()) {
				gtk_widget_set_name(item, entry.id.c_str());
				g_signal_connect_data(item, "activate", G_CALLBACK(onProgramItem), new ItemChoice {&desktop, entry.id}, freeChoice,
				                      GConnectFlags(0));
			} else {
				g_signal_connect_data(item, "activate", G_CALLBACK(onStandardItem), new StandardChoice {&window, entry.standard},
				                      freeStandard, GConnectFlags(0));
			}
			gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
			last_was_separator = false;
		}
		gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
		gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
	}
	// Shows the bar and every submenu so the bar appears once it is packed.
	gtk_widget_show_all(bar);
	return bar;
}

// Returns the first active window in the map's iteration order. With none active it falls back to
// "main", and if that is missing too it returns null.
DesktopWindow *targetWindow(Desktop &desktop) {
	for (const auto &[label, win] : desktop.windows) {
		if (gtk_window_is_active(win->window)) {
			return win;
		}
	}
	auto it = desktop.windows.find("main");
	return it == desktop.windows.end() ? nullptr : it->second;
}

// `known` is false while the widget has no GdkWindow (not realized). The caller then leaves the
// state alone instead of guessing.
bool isFullscreen(DesktopWindow &win, bool &known) {
	GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(win.window));
	known = gdk != nullptr;
	return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
}

void applyZoom(DesktopWindow &win, double factor) {
	webkit_web_view_set_zoom_level(win.view, factor);
}

void onDataCleared(GObject *source, GAsyncResult *result, gpointer data) {
	GError *error = nullptr;
	if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
		std::fprintf(stderr, "zephra: clearing browsing data failed: %s\n", error ? error->message : "unknown error");
		g_clear_error(&error);
	}
	// Reload also when clearing failed. The view is kept alive by the reference taken below.
	auto *view = WEBKIT_WEB_VIEW(data);
	// The reference taken when clearing started is released only after the reload is requested.
	webkit_web_view_reload_bypass_cache(view);
	g_object_unref(view);
}

} // namespace

void installMenu(Desktop &desktop) {
	for (auto &[label, win] : desktop.windows) {
		installMenuInto(desktop, *win);
	}
}

// Destroying the old bar also frees its choices through the destroy notifies. Reordering to index
// 0 puts the bar above the children the box already holds.
void installMenuInto(Desktop &desktop, DesktopWindow &window) {
	if (window.menubar) {
		gtk_widget_destroy(window.menubar);
	}
	window.menubar = buildMenuBar(desktop, window);
	gtk_box_pack_start(window.box, window.menubar, FALSE, FALSE, 0);
	gtk_box_reorder_child(window.box, window.menubar, 0);
}

void handleMenuChoice(Desktop &desktop, const std::string &id) {
	DesktopWindow *target = targetWindow(desktop);
	if (!target) {
		return;
	}
	// Ids with no mapped action are ignored.
	switch (menuActionFor(id)) {
	case MenuAction::None:
		return;
	case MenuAction::EmitToUi:
		// Only the id is sent. The UI side decides what the event does.
		desktop.core->events.emit("app-menu", id);
		return;
	case MenuAction::NewWindow:
		openExtraWindow(desktop);
		return;
	case MenuAction::CloseWindow:
		gtk_window_close(target->window);
		return;
	case MenuAction::ToggleFullscreen: {
		bool known = false;
		bool full = isFullscreen(*target, known);
		if (!known) {
			return;
		}
		if (full) {
			gtk_window_unfullscreen(target->window);
		} else {
			gtk_window_fullscreen(target->window);
		}
		return;
	}
	case MenuAction::ToggleNormalScreen:
		gtk_window_unfullscreen(target->window);
		if (gtk_window_is_maximized(target->window)) {
			gtk_window_unmaximize(target->window);
		}
		return;
	case MenuAction::ZoomIn:
	case MenuAction::ZoomOut: {
		// The action is looked up again to tell Zoom In from Zoom Out within this shared case.
		double delta = menuActionFor(id) == MenuAction::ZoomIn ? ZOOM_STEP : -ZOOM_STEP;
		// The zoom factor is shared by all windows but is applied only to the target's view. A
		// busy zoom mutex makes changeZoom return nothing, so that press is dropped.
		if (auto factor = changeZoom(desktop.zoom, delta)) {
			applyZoom(*target, *factor);
		}
		return;
	}
	case MenuAction::ResetZoom:
		applyZoom(*target, resetZoom(desktop.zoom));
		return;
	case MenuAction::ClearCacheReload: {
		WebKitWebsiteDataManager *manager = webkit_web_view_get_website_data_manager(target->view);
		// A timespan of 0 clears all stored website data regardless of age. The extra reference
		// keeps the view alive until onDataCleared runs.
		webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, onDataCleared, g_object_ref(target->view));
		return;
	}
	}
}

void registerMenuCommands(Desktop &desktop) {
	Desktop *d = &desktop;
	auto &table = desktop.core->commands;
	table.add(bridge::syncCommand("set_update_menu", {ArgSpec::required_("version", JsonType::String).orNull()},
	                              [d](const json &args, const CallContext &) {
		                              // A null version leaves the optional empty, which clears the
		                              // update label.
		                              std::optional<std::string> version;
		                              if (args["version"].is_string()) {
			                              version = args["version"].get<std::string>();
		                              }
		                              setAvailableUpdate(d->update_slot, version);
		                              // Rebuilds every window's bar so both Check for Updates
		                              // entries show the new label.
		                              installMenu(*d);
		                              return Outcome::success();
	                              }));
	table.add(bridge::syncCommand("menu_action", {ArgSpec::required_("id", JsonType::String)}, [d](const json &args, const CallContext &) {
		// Answer first: the action may close the calling window.
		auto *choice = new ItemChoice {d, args["id"].get<std::string>()};
		g_idle_add(
		    +[](gpointer data) {
			    // The unique_ptr frees the choice that the command allocated, once the idle
			    // callback has run on the main loop.
			    std::unique_ptr<ItemChoice> c(static_cast<ItemChoice *>(data));
			    handleMenuChoice(*c->desktop, c->id);
			    return G_SOURCE_REMOVE;
		    },
		    choice);
		return Outcome::success();
	}));
}

} // namespace zephra::host
