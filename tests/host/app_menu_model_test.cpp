/*
 * Tests for the host's zoom stepping, the update menu label and the app menu model. A UiZoom is
 * passed to changeZoom and resetZoom, which work on its shared mutex and factor. An UpdateSlot is
 * filled by setAvailableUpdate and read by updateLabel, and that text goes into buildMenuModel.
 * The menu model is a list of titled submenus of entries, and menuActionFor and menuAccelerator
 * look up what an entry's id does and which key it shows.
 */
#include "host/app_menu_model.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace zephra::host;

// A fresh UiZoom climbs from 1.0 to 1.9 after nine steps, so the sum must show no drift beyond
// 1e-9. Six steps down would give 0.4 but stop at 0.5, while three steps down give 0.7.
TEST(UiZoom, StepsAddPlainlyAndStopAtTheBounds) {
	struct Case {
		double delta;
		int steps;
		double expected;
	};
	const Case cases[] = {{ZOOM_STEP, 9, 1.9}, {ZOOM_STEP, 20, 3.0}, {-ZOOM_STEP, 6, 0.5}, {-ZOOM_STEP, 3, 0.7}};
	for (const auto &c : cases) {
		UiZoom zoom;
		double last = 0;
		for (int i = 0; i < c.steps; i++) {
			last = changeZoom(zoom, c.delta).value();
		}
		EXPECT_NEAR(last, c.expected, 1e-9) << c.steps << " steps of " << c.delta;
	}
}

TEST(UiZoom, ResetIsSharedAndABusyLockSkipsTheStep) {
	UiZoom zoom;
	changeZoom(zoom, ZOOM_STEP);
	changeZoom(zoom, ZOOM_STEP);
	EXPECT_EQ(resetZoom(zoom), 1.0);
	EXPECT_NEAR(changeZoom(zoom, ZOOM_STEP).value(), 1.1, 1e-9);

	// With the mutex held here, changeZoom on another thread must return empty instead of waiting.
	// The 42.0 seed shows the result really was overwritten, and the factor stays at 1.1.
	std::unique_lock held(zoom.mutex);
	std::optional<double> result = 42.0;
	std::thread other([&] { result = changeZoom(zoom, ZOOM_STEP); });
	other.join();
	EXPECT_FALSE(result.has_value());
	EXPECT_NEAR(zoom.factor, 1.1, 1e-9);
}

TEST(AppMenu, UpdateLabelFollowsTheSlotInBothPlaces) {
	UpdateSlot slot;
	struct Case {
		std::optional<std::string> version;
		const char *label;
	};
	// An empty version string counts as no update, just like nullopt, and a later version replaces
	// an earlier one.
	const Case cases[] = {
	    {std::string("1.2.0"), "Update to 1.2.0\u2026"},
	    {std::nullopt, "Check for Updates\u2026"},
	    {std::string("2.0.0"), "Update to 2.0.0\u2026"},
	    {std::string(""), "Check for Updates\u2026"},
	};
	for (const auto &c : cases) {
		setAvailableUpdate(slot, c.version);
		auto menu = buildMenuModel(updateLabel(slot));
		std::vector<std::string> labels;
		for (const auto &sub : menu) {
			for (const auto &entry : sub.entries) {
				if (entry.id == "check-for-updates") {
					labels.push_back(entry.label);
				}
			}
		}
		// The check-for-updates entry appears in two submenus, and both copies must carry the same
		// label.
		EXPECT_EQ(labels, (std::vector<std::string> {c.label, c.label}));
	}
	// While the slot is locked, updateLabel falls back to the plain check label instead of
	// blocking.
	std::unique_lock held(slot.mutex);
	std::string busy;
	std::thread other([&] { busy = updateLabel(slot); });
	other.join();
	EXPECT_EQ(busy, "Check for Updates\u2026");
}

TEST(AppMenu, SubmenusAndProgramItemsInOrder) {
	auto menu = buildMenuModel("Check for Updates\u2026");
	std::vector<std::string> titles;
	std::vector<std::string> ids;
	for (const auto &sub : menu) {
		titles.push_back(sub.title);
		for (const auto &entry : sub.entries) {
			// Entries without an id are left out of this list, such as the Edit items that only
			// appear in the accelerator test.
			if (!entry.id.empty()) {
				ids.push_back(entry.id + "=" + entry.label);
			}
		}
	}
	EXPECT_EQ(titles, (std::vector<std::string> {"Zephra", "Files", "Edit", "View", "Help"}));
	EXPECT_EQ(ids, (std::vector<std::string> {
	                   "about=About Zephra",
	                   "check-for-updates=Check for Updates\u2026",
	                   "new-tab=New Tab",
	                   "new-window=New Zephra Window",
	                   "close-window=Close Window",
	                   "close-tab=Close Tab",
	                   "force-close-tab=Force Close Tab",
	                   "toggle-fullscreen=Toggle Full Screen",
	                   "toggle-normal-screen=Toggle Normal Screen",
	                   "zoom-in=Zoom In",
	                   "zoom-out=Zoom Out",
	                   "reset-zoom=Reset Zoom",
	                   "toggle-sidebar=Toggle Left SideBar",
	                   "check-for-updates=Check for Updates\u2026",
	                   "install-previous-version=Install Previous Version\u2026",
	                   "clear-cache-reload=Clear Cache and Reload",
	               }));
	for (const char *id : {"about", "new-tab", "close-tab", "force-close-tab", "toggle-sidebar", "check-for-updates", "install-previous-version"}) {
		EXPECT_EQ(menuActionFor(id), MenuAction::EmitToUi) << id;
	}
	EXPECT_EQ(menuActionFor("format-disk"), MenuAction::None);
}

// Every item whose key works shows it; items the keys do not reach show none.
TEST(AppMenu, AcceleratorsBesideTheItemsTheyWork) {
	std::map<std::string, std::string> shown;
	for (const auto &sub : buildMenuModel("Check for Updates\u2026")) {
		for (const auto &entry : sub.entries) {
			// An empty string from menuAccelerator means the entry shows no key, so it is left out
			// of the map.
			if (std::string accel = menuAccelerator(entry); !accel.empty()) {
				shown[entry.label] = accel;
			}
		}
	}
	EXPECT_EQ(shown, (std::map<std::string, std::string> {
	                     {"New Tab", "<Primary>n"},
	                     {"Close Tab", "<Primary>w"},
	                     {"Force Close Tab", "<Primary><Alt>w"},
	                     {"Toggle Left SideBar", "<Primary>backslash"},
	                     {"Undo", "<Primary>z"},
	                     {"Redo", "<Primary><Shift>z"},
	                     {"Cut", "<Primary>x"},
	                     {"Copy", "<Primary>c"},
	                     {"Paste", "<Primary>v"},
	                     {"Select All", "<Primary>a"},
	                 }));
}
