/*
 * Registers the desktop host's commands in the core's table: file and message dialogs, opening
 * links externally, process exit and restart, and operations on the calling window. Dialog
 * commands pass through onMainLoop, which queues the work as a GTK idle callback and answers from
 * there; the rest are registered as sync commands. Each window command finds its GtkWindow by the
 * caller's window label and fails when that window is gone. Exit and restart end gtk_main, after
 * which the desktop's run returns Desktop::exit_code.
 */
#include "host/shell_commands.hpp"

#include "app/core_services.hpp"
#include "host/desktop_window.hpp"

#include <cstdio>
#include <unistd.h>

namespace zephra::host {

using bridge::ArgSpec;
using bridge::CallContext;
using bridge::JsonType;
using bridge::Outcome;
using bridge::Reply;
using nlohmann::json;

namespace {

// Runs `fn` on the main loop and answers from there: dialogs are modal GTK work that must not
// run on a worker thread, and must not block the page's other calls while open.
struct MainLoopCall {
	std::function<Outcome()> fn;
	Reply reply;
};

// Takes ownership of the call, answers with the function's outcome, and frees it.
gboolean runOnMain(gpointer data) {
	std::unique_ptr<MainLoopCall> call(static_cast<MainLoopCall *>(data));
	call->reply(call->fn());
	return G_SOURCE_REMOVE;
}

// Arguments and context are copied into the closure because the work runs later, after the
// invoking code has returned.
bridge::CallbackHandler onMainLoop(std::function<Outcome(const json &, const CallContext &)> fn) {
	return [fn = std::move(fn)](const json &args, const CallContext &ctx, Reply reply) {
		auto *call = new MainLoopCall {[fn, args, ctx] { return fn(args, ctx); }, std::move(reply)};
		g_idle_add(runOnMain, call);
	};
}

// Null when the label is unknown: dialogs then open without a parent and window commands fail.
GtkWindow *windowFor(Desktop &desktop, const CallContext &ctx) {
	auto it = desktop.windows.find(ctx.window_label);
	return it == desktop.windows.end() ? nullptr : it->second->window;
}

void addFilters(GtkFileChooser *chooser, const json &args) {
	// A missing or non-array `filters` adds no filters, without an error.
	if (!args.contains("filters") || !args["filters"].is_array()) {
		return;
	}
	for (const auto &f : args["filters"]) {
		GtkFileFilter *filter = gtk_file_filter_new();
		// A filter without `name` gets an empty name.
		gtk_file_filter_set_name(filter, f.value("name", "").c_str());
		for (const auto &ext : f.value("extensions", json::array())) {
			if (ext.is_string()) {
				// An extension "md" becomes the pattern "*.md"; non-string entries are skipped.
				std::string pattern = "*." + ext.get<std::string>();
				gtk_file_filter_add_pattern(filter, pattern.c_str());
			}
		}
		// The chooser takes ownership of the new filter.
		gtk_file_chooser_add_filter(chooser, filter);
	}
}

// Takes ownership of a GLib string and frees it; null gives "".
std::string takeString(char *owned) {
	std::string out = owned ? owned : "";
	g_free(owned);
	return out;
}

Outcome fileDialog(Desktop &desktop, const json &args, const CallContext &ctx, bool save) {
	std::string title = args.value("title", save ? "Save" : "Open");
	bool directory = args.value("directory", false);
	bool multiple = args.value("multiple", false);
	// Saving ignores `directory`; opening picks folders or files by it.
	GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
	                                   : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
	GtkFileChooserNative *native = gtk_file_chooser_native_new(title.c_str(), windowFor(desktop, ctx), action, nullptr, nullptr);
	GtkFileChooser *chooser = GTK_FILE_CHOOSER(native);
	// Several files only when opening; a save dialog always returns one path.
	gtk_file_chooser_set_select_multiple(chooser, !save && multiple);
	gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
	if (args.contains("defaultPath") && args["defaultPath"].is_string()) {
		std::string path = args["defaultPath"].get<std::string>();
		if (save) {
			// "/home/u/notes.txt" gives folder "/home/u" and name "notes.txt"; a bare "notes.txt"
			// has dirname ".", so the folder is left as the dialog's default.
			gchar *dir = g_path_get_dirname(path.c_str());
			gchar *base = g_path_get_basename(path.c_str());
			if (std::string(dir) != ".") {
				gtk_file_chooser_set_current_folder(chooser, dir);
			}
			gtk_file_chooser_set_current_name(chooser, base);
			g_free(dir);
			g_free(base);
		} else {
			// When opening, `defaultPath` is taken as the folder to start in.
			gtk_file_chooser_set_current_folder(chooser, path.c_str());
		}
	}
	addFilters(chooser, args);
	// Blocks in a nested loop until closed, which is why it runs on the main loop.
	gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
	// Stays null on cancel, so the page receives null rather than a failure.
	json result = nullptr;
	if (response == GTK_RESPONSE_ACCEPT) {
		// With `multiple`, the result is always an array, even for one file.
		if (!save && multiple) {
			result = json::array();
			GSList *files = gtk_file_chooser_get_filenames(chooser);
			for (GSList *it = files; it; it = it->next) {
				result.push_back(takeString(static_cast<char *>(it->data)));
			}
			g_slist_free(files);
		} else {
			result = takeString(gtk_file_chooser_get_filename(chooser));
		}
	}
	g_object_unref(native);
	// Always succeeds; a cancelled dialog is told apart only by the null result.
	return Outcome::success(result);
}

Outcome messageDialog(Desktop &desktop, const json &args, const CallContext &ctx, bool confirm) {
	std::string kind = args.value("kind", "info");
	// Any other or missing `kind` gives an info dialog.
	GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
	// A confirm dialog is always a question, whatever `kind` says.
	if (confirm) {
		type = GTK_MESSAGE_QUESTION;
	}
	GtkWidget *box = gtk_message_dialog_new(windowFor(desktop, ctx), GTK_DIALOG_MODAL, type,
	                                        confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
	                                        args["message"].get<std::string>().c_str());
	if (args.contains("title") && args["title"].is_string()) {
		gtk_window_set_title(GTK_WINDOW(box), args["title"].get<std::string>().c_str());
	}
	gint answer = gtk_dialog_run(GTK_DIALOG(box));
	gtk_widget_destroy(box);
	// Confirm answers true only for OK; a plain message answers with no value.
	return confirm ? Outcome::success(answer == GTK_RESPONSE_OK) : Outcome::success();
}

Outcome openExternally(const std::string &target) {
	// Only web, mail and phone links: a page must not be able to open files or run programs.
	if (!(g_str_has_prefix(target.c_str(), "http://") || g_str_has_prefix(target.c_str(), "https://") ||
	      g_str_has_prefix(target.c_str(), "mailto:") || g_str_has_prefix(target.c_str(), "tel:"))) {
		return Outcome::failure("only http, https, mailto and tel links can be opened");
	}
	GError *error = nullptr;
	// The URI is handed to the system's default handler for its scheme.
	if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
		std::string message = error ? error->message : "unknown error";
		g_clear_error(&error);
		return Outcome::failure("Failed to open " + target + ": " + message);
	}
	return Outcome::success();
}

// The executable's path as it was at start. An update replaces the install folder while this
// process runs, after which /proc/self/exe names the removed old copy; restarting must start
// the new executable at the original path.
std::string startPath() {
	char path[4096];
	// readlink adds no terminator, so the returned length bounds the string.
	ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
	// A failed readlink yields "", which restartProcess then refuses.
	return n < 0 ? std::string() : std::string(path, static_cast<size_t>(n));
}

Outcome restartProcess(const std::string &executable) {
	if (executable.empty()) {
		return Outcome::failure("cannot find the running executable");
	}
	std::string path = executable;
	// g_spawn_async takes a non-const argv, hence the local copy of the path.
	gchar *argv[] = {path.data(), nullptr};
	GError *error = nullptr;
	// The new process waits for this one to let go of the single-instance socket by retrying;
	// quitting the loop first releases everything in order.
	if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
		std::string message = error ? error->message : "unknown error";
		g_clear_error(&error);
		return Outcome::failure("Failed to restart: " + message);
	}
	// Quits only after the spawn succeeded; a failed spawn leaves this process running.
	gtk_main_quit();
	return Outcome::success();
}

} // namespace

void registerShellCommands(Desktop &desktop) {
	registerShellCommandsExceptRestart(desktop);
	auto &table = desktop.core->commands;
	// startPath runs here, at registration during start-up, before an update can replace the
	// executable.
	table.add(bridge::syncCommand("plugin:process|restart", {}, [executable = startPath()](const json &, const CallContext &) {
		return restartProcess(executable);
	}));
}

void registerShellCommandsExceptRestart(Desktop &desktop) {
	auto &table = desktop.core->commands;
	Desktop *d = &desktop;
	// Builds a fresh spec list for each dialog command that uses it.
	auto options = [] {
		return std::vector<ArgSpec> {ArgSpec::optional_("title", JsonType::String), ArgSpec::optional_("defaultPath", JsonType::String),
		                             ArgSpec::optional_("filters", JsonType::Array), ArgSpec::optional_("multiple", JsonType::Boolean),
		                             ArgSpec::optional_("directory", JsonType::Boolean)};
	};
	table.add(bridge::callbackCommand("plugin:dialog|open", options(),
	                                  onMainLoop([d](const json &a, const CallContext &c) { return fileDialog(*d, a, c, false); })));
	table.add(bridge::callbackCommand("plugin:dialog|save", options(),
	                                  onMainLoop([d](const json &a, const CallContext &c) { return fileDialog(*d, a, c, true); })));
	std::vector<ArgSpec> message_args {ArgSpec::required_("message", JsonType::String), ArgSpec::optional_("title", JsonType::String),
	                                   ArgSpec::optional_("kind", JsonType::String)};
	table.add(bridge::callbackCommand("plugin:dialog|message", message_args,
	                                  onMainLoop([d](const json &a, const CallContext &c) { return messageDialog(*d, a, c, false); })));
	table.add(bridge::callbackCommand("plugin:dialog|confirm", message_args,
	                                  onMainLoop([d](const json &a, const CallContext &c) { return messageDialog(*d, a, c, true); })));
	table.add(bridge::syncCommand("plugin:shell|open", {ArgSpec::required_("path", JsonType::String)},
	                              [](const json &a, const CallContext &) { return openExternally(a["path"].get<std::string>()); }));
	table.add(bridge::syncCommand("plugin:app|shell_version", {}, [](const json &, const CallContext &) {
		return Outcome::success("WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
		                        std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()));
	}));
	table.add(bridge::syncCommand("plugin:process|exit", {ArgSpec::optional_("code", JsonType::Integer)},
	                              [d](const json &a, const CallContext &) {
		                              // Defaults to 0; run returns this value once gtk_main ends.
		                              d->exit_code = a.value("code", 0);
		                              gtk_main_quit();
		                              return Outcome::success();
	                              }));

	// Wraps a window operation so it fails cleanly when the caller's window no longer exists.
	auto windowOp = [d](std::function<void(GtkWindow *, const json &)> op) {
		return [d, op](const json &args, const CallContext &ctx) {
			GtkWindow *window = windowFor(*d, ctx);
			if (!window) {
				return Outcome::failure("window " + ctx.window_label + " not found");
			}
			op(window, args);
			return Outcome::success();
		};
	};
	table.add(bridge::syncCommand("plugin:window|start_dragging", {}, windowOp([](GtkWindow *w, const json &) {
		                              GdkSeat *seat = gdk_display_get_default_seat(gdk_display_get_default());
		                              gint x = 0, y = 0;
		                              // The pointer's position on the screen, used as the drag's
		                              // start point with button 1.
		                              gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
		                              gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
	                              })));
	// The page's colour theme for the window's own parts (the GTK menu bar), so a dark page is not
	// framed by a light menu bar. Applies to every window, as the theme does. Restyling GTK takes
	// ~30 ms, so it runs once the page's pending calls are answered, and not at all when nothing
	// changes: the page sets its theme first thing at start.
	table.add(bridge::syncCommand("plugin:window|set_theme", {ArgSpec::required_("theme", JsonType::String)},
	                              [](const json &a, const CallContext &) {
		                              auto theme = a["theme"].get<std::string>();
		                              if (theme != "light" && theme != "dark") {
			                              return Outcome::failure("theme must be light or dark");
		                              }
		                              // Low priority, so the page's pending replies are handled
		                              // before the restyle.
		                              g_idle_add_full(
		                                  G_PRIORITY_LOW,
		                                  +[](gpointer dark) {
			                                  gboolean current = FALSE;
			                                  GtkSettings *settings = gtk_settings_get_default();
			                                  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
			                                  // Written only when it differs, so setting the same
			                                  // theme again costs no restyle.
			                                  if (current != GPOINTER_TO_INT(dark)) {
				                                  g_object_set(settings, "gtk-application-prefer-dark-theme", GPOINTER_TO_INT(dark), nullptr);
			                                  }
			                                  return G_SOURCE_REMOVE;
		                                  },
		                                  GINT_TO_POINTER(theme == "dark" ? TRUE : FALSE), nullptr);
		                              return Outcome::success();
	                              }));
	table.add(bridge::syncCommand("plugin:window|minimize", {}, windowOp([](GtkWindow *w, const json &) { gtk_window_iconify(w); })));
	// Show, un-minimise and focus: a deep link (an invitation, a sign-in callback) must not be
	// handled behind other windows or in a minimised one, so the page raises its window first.
	table.add(bridge::syncCommand("plugin:window|show", {},
	                              windowOp([](GtkWindow *w, const json &) { gtk_widget_show(GTK_WIDGET(w)); })));
	table.add(bridge::syncCommand("plugin:window|unminimize", {},
	                              windowOp([](GtkWindow *w, const json &) { gtk_window_deiconify(w); })));
	table.add(
	    bridge::syncCommand("plugin:window|set_focus", {}, windowOp([](GtkWindow *w, const json &) { gtk_window_present(w); })));
	table.add(bridge::syncCommand("plugin:window|toggle_maximize", {}, windowOp([](GtkWindow *w, const json &) {
		                              if (gtk_window_is_maximized(w)) {
			                              gtk_window_unmaximize(w);
		                              } else {
			                              gtk_window_maximize(w);
		                              }
	                              })));
	table.add(bridge::syncCommand("plugin:window|close", {}, windowOp([](GtkWindow *w, const json &) {
		                              // Close after this call has answered: the page is torn down with the window.
		                              g_idle_add(
		                                  +[](gpointer p) {
			                                  // Runs from the idle queue, after the close command
			                                  // has returned.
			                                  gtk_window_close(GTK_WINDOW(p));
			                                  return G_SOURCE_REMOVE;
		                                  },
		                                  w);
	                              })));
	table.add(bridge::syncCommand("plugin:window|set_fullscreen", {ArgSpec::required_("fullscreen", JsonType::Boolean)},
	                              windowOp([](GtkWindow *w, const json &a) {
		                              // `fullscreen` is a required boolean, so it is present here.
		                              if (a["fullscreen"].get<bool>()) {
			                              gtk_window_fullscreen(w);
		                              } else {
			                              gtk_window_unfullscreen(w);
		                              }
	                              })));
}

} // namespace zephra::host
