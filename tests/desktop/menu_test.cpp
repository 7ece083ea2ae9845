// The menu's window actions on real GTK windows (run under Xvfb).
#include "app/core_services.hpp"
#include "host/app_menu.hpp"
#include "host/desktop_window.hpp"
#include "host/shell_commands.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::host;
using nlohmann::json;

namespace {

// Handles at most 50 pending GTK events without blocking, so that window creation and destruction
// settle before a test asserts. The cap keeps a steady stream of events from making the loop spin
// forever.
void pump() {
	for (int i = 0; i < 50 && gtk_events_pending(); i++) {
		gtk_main_iteration_do(FALSE);
	}
}

// Each test gets a fresh temporary data folder, a core that keeps its secrets in memory, a Desktop
// bound to that core, and one window labelled "main". Every event the core emits is recorded in
// `events` in the order it arrives.
struct DesktopFixture : ::testing::Test {
	testkit::TempDir dir;
	std::unique_ptr<app::CoreServices> core;
	Desktop desktop;
	std::vector<std::pair<std::string, json>> events;

	void SetUp() override {
		app::CoreOptions options;
		options.data_dir = dir / "data";
		options.secrets = app::SecretsMode::Memory;
		core = app::startCore(options);
		desktop.core = core.get();
		core->events.subscribe([this](const std::string &e, const json &p) { events.emplace_back(e, p); });
		registerMenuCommands(desktop);
		registerShellCommands(desktop);
		// The flag is a function-local static, so registerAssetScheme runs once per process,
		// across all tests. The other registrations repeat for each fresh Desktop.
		static bool scheme = false;
		if (!scheme) {
			registerAssetScheme();
			scheme = true;
		}
		createWindow(desktop, "main");
		pump();
	}
	void TearDown() override {
		// Destroying a window removes its entry from desktop.windows, as the first test shows.
		// This loop ends only because of that removal.
		while (!desktop.windows.empty()) {
			gtk_widget_destroy(GTK_WIDGET(desktop.windows.begin()->second->window));
		}
		pump();
	}

	// Window labels in desktop.windows' iteration order. The tests compare whole lists, so they
	// depend on that order.
	std::vector<std::string> labels() const {
		std::vector<std::string> out;
		for (const auto &entry : desktop.windows) {
			out.push_back(entry.first);
		}
		return out;
	}

	// Walks each top-level item's submenu and appends the label of every item whose widget name
	// equals `id`, followed by ';'. An id used in two menus gives two entries. No match gives an
	// empty string.
	std::string menuLabel(const std::string &window, const char *id) {
		GtkWidget *bar = desktop.windows.at(window)->menubar;
		std::string found;
		GList *tops = gtk_container_get_children(GTK_CONTAINER(bar));
		for (GList *t = tops; t; t = t->next) {
			GtkWidget *menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
			GList *items = gtk_container_get_children(GTK_CONTAINER(menu));
			for (GList *i = items; i; i = i->next) {
				if (std::string(gtk_widget_get_name(GTK_WIDGET(i->data))) == id) {
					found += std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data))) + ";";
				}
			}
			// This frees only the list. The widgets stay owned by their container.
			g_list_free(items);
		}
		g_list_free(tops);
		return found;
	}
};

} // namespace

// New window labels come from a counter that keeps rising. After zephra-1 is destroyed, the next
// window is zephra-3; zephra-1 is not reused.
TEST_F(DesktopFixture, NewWindowsAreNumberedWithoutReuse) {
	handleMenuChoice(desktop, "new-window");
	handleMenuChoice(desktop, "new-window");
	EXPECT_EQ(labels(), (std::vector<std::string> {"main", "zephra-1", "zephra-2"}));
	gtk_widget_destroy(GTK_WIDGET(desktop.windows.at("zephra-1")->window));
	handleMenuChoice(desktop, "new-window");
	EXPECT_EQ(labels(), (std::vector<std::string> {"main", "zephra-2", "zephra-3"}));
}

// Only new-tab and toggle-sidebar reach the core, as "app-menu" events. zoom-in is handled in the
// host, and an unknown id emits nothing.
TEST_F(DesktopFixture, UiItemsBecomeAppMenuEventsAndOthersStayInTheHost) {
	handleMenuChoice(desktop, "new-tab");
	handleMenuChoice(desktop, "zoom-in");
	handleMenuChoice(desktop, "no-such-item");
	handleMenuChoice(desktop, "toggle-sidebar");
	// Other events (a window coming to the front) may arrive in between; the menu's are these.
	std::vector<std::pair<std::string, json>> menu_events;
	for (const auto &event : events) {
		if (event.first != "window-focused") {
			menu_events.push_back(event);
		}
	}
	ASSERT_EQ(menu_events.size(), 2u);
	EXPECT_EQ(menu_events[0], (std::pair<std::string, json> {"app-menu", "new-tab"}));
	EXPECT_EQ(menu_events[1], (std::pair<std::string, json> {"app-menu", "toggle-sidebar"}));
}

// Two zoom-in steps from 1.0 give 1.2, so each step adds 0.1, and reset-zoom goes back to 1.0.
// Zooming in after a new window opens gives 1.1, so the new window starts from the shared factor
// left by the reset.
TEST_F(DesktopFixture, ZoomIsSharedAcrossWindowsAndAppliedToTheTarget) {
	handleMenuChoice(desktop, "zoom-in");
	handleMenuChoice(desktop, "zoom-in");
	EXPECT_NEAR(webkit_web_view_get_zoom_level(desktop.windows.at("main")->view), 1.2, 1e-9);
	handleMenuChoice(desktop, "reset-zoom");
	EXPECT_EQ(webkit_web_view_get_zoom_level(desktop.windows.at("main")->view), 1.0);
	handleMenuChoice(desktop, "new-window");
	handleMenuChoice(desktop, "zoom-in");
	EXPECT_NEAR(desktop.zoom.factor, 1.1, 1e-9);
}

TEST_F(DesktopFixture, SetUpdateMenuRelabelsBothItemsInEveryWindow) {
	handleMenuChoice(desktop, "new-window");
	// Check for Updates sits in two menus, so each matching label appears twice.
	EXPECT_EQ(menuLabel("zephra-1", "check-for-updates"), "Check for Updates\u2026;Check for Updates\u2026;");
	ASSERT_TRUE(core->commands.invokeAndWait("set_update_menu", {{"version", "1.2.0"}}).ok);
	for (const char *w : {"main", "zephra-1"}) {
		EXPECT_EQ(menuLabel(w, "check-for-updates"), "Update to 1.2.0\u2026;Update to 1.2.0\u2026;") << w;
	}
	// A null version restores the default label. A missing version field makes the command fail.
	ASSERT_TRUE(core->commands.invokeAndWait("set_update_menu", {{"version", nullptr}}).ok);
	EXPECT_EQ(menuLabel("main", "check-for-updates"), "Check for Updates\u2026;Check for Updates\u2026;");
	EXPECT_FALSE(core->commands.invokeAndWait("set_update_menu", json::object()).ok);
}

TEST_F(DesktopFixture, WindowThemeFollowsThePage) {
	auto preferDark = [] {
		// The change is applied once the main loop is idle.
		while (g_main_context_iteration(nullptr, FALSE)) {
		}
		gboolean dark = FALSE;
		g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
		return dark == TRUE;
	};
	ASSERT_TRUE(core->commands.invokeAndWait("plugin:window|set_theme", {{"theme", "dark"}}).ok);
	EXPECT_TRUE(preferDark());
	ASSERT_TRUE(core->commands.invokeAndWait("plugin:window|set_theme", {{"theme", "light"}}).ok);
	EXPECT_FALSE(preferDark());
	// An unknown theme is rejected and leaves the last applied theme, light, in place.
	auto bad = core->commands.invokeAndWait("plugin:window|set_theme", {{"theme", "sepia"}});
	EXPECT_FALSE(bad.ok);
	EXPECT_FALSE(preferDark());
}

// With no window focused, close-window closes "main". Pumping lets the destruction finish before
// the labels are read.
TEST_F(DesktopFixture, CloseWindowWithoutFocusClosesMain) {
	handleMenuChoice(desktop, "new-window");
	handleMenuChoice(desktop, "close-window");
	pump();
	EXPECT_EQ(labels(), (std::vector<std::string> {"zephra-1"}));
}

int main(int argc, char **argv) {
	::testing::InitGoogleTest(&argc, argv);
	// Without a display, gtk_init_check returns false. The program then exits with status 1
	// instead of running the tests.
	if (!gtk_init_check(&argc, &argv)) {
		std::fprintf(stderr, "no display\n");
		return 1;
	}
	return RUN_ALL_TESTS();
}

// A deep link is handled in a window brought to the front: the page calls show, un-minimise and
// focus on its own window. Xvfb has no window manager, so un-minimising has nothing to undo
// here; showing a hidden window and taking the focus from another one are observable.
TEST_F(DesktopFixture, WindowCommandsShowAndFocusTheCallingWindow) {
	GtkWindow *main_window = desktop.windows.at("main")->window;
	handleMenuChoice(desktop, "new-window");
	gtk_widget_hide(GTK_WIDGET(main_window));
	pump();
	ASSERT_FALSE(gtk_widget_get_visible(GTK_WIDGET(main_window)));
	GtkWindow *other = desktop.windows.at("zephra-1")->window;
	gtk_window_present(other);

	// The call context names "main" as the caller, so these commands act on that window even
	// though zephra-1 was just presented.
	bridge::CallContext from_main {"main"};
	for (const char *command : {"plugin:window|show", "plugin:window|unminimize", "plugin:window|set_focus"}) {
		ASSERT_TRUE(core->commands.invokeAndWait(command, json::object(), from_main).ok) << command;
	}
	EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(main_window)));
	// Focus arrives as an X event: wait for it (bounded), the other window loses it.
	for (int i = 0; i < 200 && !gtk_window_is_active(main_window); i++) {
		pump();
		g_usleep(10000);
	}
	EXPECT_TRUE(gtk_window_is_active(main_window));
	EXPECT_FALSE(gtk_window_is_active(other));

	// A call context that names a window which doesn't exist makes the command fail.
	auto missing = core->commands.invokeAndWait("plugin:window|set_focus", json::object(), bridge::CallContext {"zephra-9"});
	EXPECT_FALSE(missing.ok);
}
