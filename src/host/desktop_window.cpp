/*
 * Serves the built-in UI to WebKit through the `zephra` URI scheme, builds each top-level window
 * around one web view, and carries the bridge between page and core. A page call arrives as a
 * script message, is parsed and handed to the core's command table, and its answer, which may come
 * from any thread, is moved to the main loop and resolved in the page by call id. Windows live in
 * the Desktop's label map: createWindow adds them, the destroy handler removes and frees them and
 * quits the GTK loop once the map is empty. Navigation away from the app's own pages is refused,
 * and user-clicked web, mail and phone links go to the system's handler.
 */
#include "host/desktop_window.hpp"

#include "bridge/bridge_message.hpp"

#include "app/core_services.hpp"
#include "assets/embedded_assets.hpp"
#include "host/app_menu.hpp"
#include "host/host_script.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace zephra::host {

using nlohmann::json;

namespace {

constexpr const char *SCHEME = "zephra";
constexpr const char *START_URL = "zephra://app/index.html";
constexpr const char *HANDLER_NAME = "zephra";

// The UI built into the program, or (for development) a Vite output folder named by
// ZEPHRA_UI_DIR, read once. A folder that cannot be read falls back to the built-in UI.
const std::vector<assets::Asset> &builtIn() {
	// Static beside `all` so the folder that the served assets were loaded from stays alive for
	// the whole process.
	static assets::AssetFolder folder;
	// Filled on the first request only, under C++'s thread-safe static initialisation; the
	// environment variable is read just then, so changing it later has no effect.
	static const std::vector<assets::Asset> all = [] {
		if (const char *dir = std::getenv("ZEPHRA_UI_DIR"); dir && *dir) {
			// An empty error text means the folder loaded.
			if (auto error = assets::loadAssetFolder(dir, folder); error.empty()) {
				return folder.assets;
			} else {
				std::fprintf(stderr, "zephra: ZEPHRA_UI_DIR not used: %s\n", error.c_str());
			}
		}
		// Reached both when the variable is unset or empty and when the folder failed to load.
		return assets::builtAssets();
	}();
	return all;
}

void serveAsset(WebKitURISchemeRequest *request, gpointer) {
	std::string path = webkit_uri_scheme_request_get_path(request);
	if (path.empty() || path == "/") {
		path = "/index.html";
	}
	// Null when nothing matches; the request is then finished with a not-found error, so the page
	// sees a failed load.
	const assets::Asset *asset = assets::findAsset(builtIn(), path);
	if (!asset) {
		GError *error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no built-in asset %s", path.c_str());
		webkit_uri_scheme_request_finish_error(request, error);
		g_error_free(error);
		return;
	}
	// The bytes live in the executable for the whole process: no copy, nothing to free.
	GInputStream *stream = g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
	std::string mime = assets::mimeTypeFor(asset->path);
	webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->bytes.size()), mime.c_str());
	g_object_unref(stream);
}

// One-line JSON (indent -1) with non-ASCII kept as UTF-8; invalid UTF-8 is replaced instead of
// throwing, so odd strings cannot abort an emit or reply.
std::string dumpForScript(const json &value) {
	return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// No cancellable and no callback: the script's result and any error are discarded.
void evaluate(WebKitWebView *view, const std::string &script) {
	webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
	                                    nullptr, nullptr);
}

// A reply crossing from a worker thread to the main loop.
struct PendingReply {
	Desktop *desktop;
	std::string label;
	// The page's call id, which `__resolve` matches to its pending promise.
	long long id;
	std::string answer; // the wire text, built on the worker thread
};

// Takes ownership of the reply and frees it on every path; the window is looked up by label
// because its DesktopWindow may already be deleted.
gboolean deliverReply(gpointer data) {
	std::unique_ptr<PendingReply> reply(static_cast<PendingReply *>(data));
	auto it = reply->desktop->windows.find(reply->label);
	if (it == reply->desktop->windows.end()) {
		return G_SOURCE_REMOVE; // the window closed while the command ran
	}
	// The answer text is spliced in as script unchanged, so it must already be a JSON expression.
	evaluate(it->second->view,
	         "window.__ZEPHRA_HOST__.__resolve(" + std::to_string(reply->id) + "," + reply->answer + ")");
	return G_SOURCE_REMOVE;
}

// Checks the view's current URI, so a view that navigated elsewhere loses bridge access although
// the handler stays connected.
bool fromOurPage(WebKitWebView *view) {
	const char *uri = webkit_web_view_get_uri(view);
	return uri && g_str_has_prefix(uri, "zephra://app/");
}

void onScriptMessage(WebKitUserContentManager *, WebKitJavascriptResult *result, gpointer data) {
	auto *win = static_cast<DesktopWindow *>(data);
	// Set on the window by createWindow under "zephra-desktop".
	Desktop *desktop = static_cast<Desktop *>(g_object_get_data(G_OBJECT(win->window), "zephra-desktop"));
	// Only our own page may call commands; anything else that got loaded is ignored.
	if (!desktop || !fromOurPage(win->view)) {
		std::fprintf(stderr, "zephra: bridge call from a foreign page ignored\n");
		return;
	}
	JSCValue *value = webkit_javascript_result_get_js_value(result);
	// Owned string, freed just below; a null result is read as empty text.
	char *text = jsc_value_to_string(value);
	auto read = bridge::readBridgeMessage(text ? text : "");
	g_free(text);
	// A message without an id could never be answered, so it is dropped rather than run.
	if (!read.message || !read.message->id) {
		std::fprintf(stderr, "zephra: malformed bridge message ignored\n");
		return;
	}
	long long id = *read.message->id;
	// Copied for the reply closure: `win` may be deleted before the command answers.
	std::string label = win->label;
	bridge::CallContext ctx {label};
	desktop->core->commands.invoke(read.message->command, read.message->args, ctx,
	                               [desktop, label, id](bridge::Outcome outcome) {
		                               // The wire text is built on whichever thread answers,
		                               // keeping that work off the main loop.
		                               auto *reply = new PendingReply {desktop, label, id, bridge::answerText(std::move(outcome))};
		                               // Runs at once when already on the main thread.
		                               g_main_context_invoke(nullptr, deliverReply, reply);
	                               });
}

bool isExternalLink(const char *uri) {
	return uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "mailto:") ||
	               g_str_has_prefix(uri, "tel:"));
}

// Returning FALSE leaves the decision to WebKit; TRUE means it was handled here.
gboolean onDecidePolicy(WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type, gpointer) {
	if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
		return FALSE;
	}
	WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
	WebKitURIRequest *request = webkit_navigation_action_get_request(action);
	const char *uri = webkit_uri_request_get_uri(request);
	// Only in-view navigations pass: a new-window request for a blob: or app URL never matches, so
	// it always ends in the ignore below.
	if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
	    (g_str_has_prefix(uri, "zephra://app/") || g_str_has_prefix(uri, "about:") || g_str_has_prefix(uri, "blob:") ||
	     g_str_has_prefix(uri, "data:"))) {
		return FALSE; // our own pages and sandboxed previews
	}
	// The app window never leaves its own UI: outside links go to the system's handler.
	if (isExternalLink(uri) && webkit_navigation_action_is_user_gesture(action)) {
		GError *error = nullptr;
		if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
			std::fprintf(stderr, "zephra: cannot open %s: %s\n", uri, error ? error->message : "unknown error");
			g_clear_error(&error);
		}
	}
	// Every case that reaches here is ignored in the view, whether or not the system opened the
	// link.
	webkit_policy_decision_ignore(decision);
	return TRUE;
}

// The page's alert() and confirm() as native dialogs.
gboolean onScriptDialog(WebKitWebView *view, WebKitScriptDialog *dialog, gpointer) {
	auto type = webkit_script_dialog_get_dialog_type(dialog);
	// Prompts and other dialog types return FALSE, leaving them to WebKit's own handling.
	if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) {
		return FALSE;
	}
	GtkWidget *top = gtk_widget_get_toplevel(GTK_WIDGET(view));
	bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
	GtkWidget *box = gtk_message_dialog_new(GTK_WINDOW(top), GTK_DIALOG_MODAL, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
	                                        confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
	                                        webkit_script_dialog_get_message(dialog));
	// Runs a nested main loop; the page's script stays blocked until the dialog is answered.
	gint answer = gtk_dialog_run(GTK_DIALOG(box));
	gtk_widget_destroy(box);
	if (confirm) {
		// Only OK confirms; closing the dialog any other way counts as cancel.
		webkit_script_dialog_confirm_set_confirmed(dialog, answer == GTK_RESPONSE_OK);
	}
	return TRUE;
}

// Deletes the DesktopWindow made by createWindow; the last window's removal quits gtk_main, so
// run() returns.
void onWindowDestroyed(GtkWidget *, gpointer data) {
	auto *win = static_cast<DesktopWindow *>(data);
	auto *desktop = static_cast<Desktop *>(g_object_get_data(G_OBJECT(win->window), "zephra-desktop"));
	if (desktop) {
		desktop->windows.erase(win->label);
		if (desktop->windows.empty()) {
			gtk_main_quit();
		}
	}
	delete win;
}

// The window came to the front: the page pulls the open workspace (a teammate may have changed
// it while the user was elsewhere).
gboolean onWindowFocusIn(GtkWidget *widget, GdkEvent *, gpointer) {
	auto *desktop = static_cast<Desktop *>(g_object_get_data(G_OBJECT(widget), "zephra-desktop"));
	if (desktop && desktop->core) {
		// Sent through the core's events, so every window's page receives it, not only the focused
		// one.
		desktop->core->events.emit("window-focused", nlohmann::json::object());
	}
	// FALSE lets GTK's default focus handling continue.
	return FALSE;
}

} // namespace

void registerAssetScheme() {
	// The default context is shared by every view, so the scheme and cache model apply to all
	// windows.
	WebKitWebContext *context = webkit_web_context_get_default();
	// One local page with no browsing history to go back to: the web and page caches of a
	// browser would only cost memory.
	webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
	webkit_web_context_register_uri_scheme(context, SCHEME, serveAsset, nullptr, nullptr);
	WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
	// Secure so pages on the scheme count as a secure context, CORS-enabled so they may make
	// cross-origin requests from it.
	webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
	webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
}

DesktopWindow *createWindow(Desktop &desktop, const std::string &label) {
	// Allocated here and deleted only in onWindowDestroyed.
	auto *win = new DesktopWindow {label, nullptr, nullptr};
	WebKitUserContentManager *content = webkit_user_content_manager_new();
	// Top frame only, at document start, so `window.__ZEPHRA_HOST__` exists before the page's own
	// scripts run.
	WebKitUserScript *script = webkit_user_script_new(HOST_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
	                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
	webkit_user_content_manager_add_script(content, script);
	webkit_user_script_unref(script);
	// The signal detail must match the handler name the host script posts to,
	// `window.webkit.messageHandlers.zephra`.
	std::string signal = std::string("script-message-received::") + HANDLER_NAME;
	g_signal_connect(content, signal.c_str(), G_CALLBACK(onScriptMessage), win);
	webkit_user_content_manager_register_script_message_handler(content, HANDLER_NAME);

	// The view holds its own reference to the content manager, so this one is released.
	win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
	g_object_unref(content);
	WebKitSettings *settings = webkit_web_view_get_settings(win->view);
	// Any value of ZEPHRA_DEVTOOLS, even empty, turns developer tools on.
	webkit_settings_set_enable_developer_extras(settings, std::getenv("ZEPHRA_DEVTOOLS") != nullptr);
	webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
	// Text screens gain nothing from GPU compositing, and without it the web process needs
	// about 70 MB less (measured under Xvfb with software GL).
	webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
	g_signal_connect(win->view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
	g_signal_connect(win->view, "script-dialog", G_CALLBACK(onScriptDialog), nullptr);

	win->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
	// Attached before the handlers that read it are connected.
	g_object_set_data(G_OBJECT(win->window), "zephra-desktop", &desktop);
	gtk_window_set_title(win->window, "Zephra");
	gtk_window_set_default_size(win->window, 1280, 800);
	GdkGeometry hints {};
	hints.min_width = 900;
	hints.min_height = 600;
	gtk_window_set_geometry_hints(win->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
	win->box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
	gtk_box_pack_end(win->box, GTK_WIDGET(win->view), TRUE, TRUE, 0);
	gtk_container_add(GTK_CONTAINER(win->window), GTK_WIDGET(win->box));
	installMenuInto(desktop, *win);
	g_signal_connect(win->window, "destroy", G_CALLBACK(onWindowDestroyed), win);
	g_signal_connect(win->window, "focus-in-event", G_CALLBACK(onWindowFocusIn), nullptr);

	// Entered before the page loads, so early replies and events already find the window.
	desktop.windows[label] = win;
	webkit_web_view_load_uri(win->view, START_URL);
	gtk_widget_show_all(GTK_WIDGET(win->window));
	return win;
}

DesktopWindow *openExtraWindow(Desktop &desktop) {
	// fetch_add returns the old value: the first extra window is zephra-1, the next zephra-2, and
	// numbers are not reused after a close.
	int n = desktop.next_window_number.fetch_add(1);
	return createWindow(desktop, "zephra-" + std::to_string(n));
}

void emitToWindows(Desktop &desktop, const std::string &event, const json &payload) {
	// The event name is JSON-encoded too, becoming a quoted JS string; the guard skips pages where
	// the host script has not run.
	std::string script = "window.__ZEPHRA_HOST__&&window.__ZEPHRA_HOST__.__emit(" + dumpForScript(event) + "," + dumpForScript(payload) + ")";
	for (const auto &[label, win] : desktop.windows) {
		evaluate(win->view, script);
	}
}

// Only `main` is raised; extra windows are left as they are.
void presentMain(Desktop &desktop) {
	auto it = desktop.windows.find("main");
	if (it == desktop.windows.end()) {
		return;
	}
	GtkWindow *window = it->second->window;
	gtk_widget_show(GTK_WIDGET(window));
	gtk_window_deiconify(window);
	gtk_window_present(window);
}

} // namespace zephra::host
