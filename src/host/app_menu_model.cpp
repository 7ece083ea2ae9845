/*
 * Describes the application menu without GTK and guards two small pieces of shared state: the zoom
 * factor and the offered update version, each behind its own mutex. The host builds widgets from
 * buildMenuModel, asks menuAccelerator which keys to show, and sends chosen ids through
 * menuActionFor. changeZoom, updateLabel and setAvailableUpdate use try_to_lock and give up at
 * once when the mutex is held, while resetZoom waits for it.
 */
#include "host/app_menu_model.hpp"

#include <algorithm>
#include <map>

namespace zephra::host {

// The result is clamped, so for example a press at ZOOM_MAX leaves the factor at ZOOM_MAX. Returns
// nullopt only when the mutex is busy, and then the factor is unchanged.
std::optional<double> changeZoom(UiZoom &zoom, double delta) {
	std::unique_lock lock(zoom.mutex, std::try_to_lock);
	if (!lock.owns_lock()) {
		return std::nullopt;
	}
	zoom.factor = std::clamp(zoom.factor + delta, ZOOM_MIN, ZOOM_MAX);
	return zoom.factor;
}

double resetZoom(UiZoom &zoom) {
	std::lock_guard lock(zoom.mutex);
	zoom.factor = 1.0;
	return zoom.factor;
}

std::string updateLabel(UpdateSlot &slot) {
	// When the mutex is busy, this gives the plain "Check for Updates…" label even if a version is
	// stored.
	std::unique_lock lock(slot.mutex, std::try_to_lock);
	if (lock.owns_lock() && slot.version) {
		return "Update to " + *slot.version + "\u2026";
	}
	return "Check for Updates\u2026";
}

void setAvailableUpdate(UpdateSlot &slot, const std::optional<std::string> &version) {
	std::unique_lock lock(slot.mutex, std::try_to_lock);
	if (!lock.owns_lock()) {
		return;
	}
	// An empty string is treated like null, so the slot never holds an empty version.
	if (version && !version->empty()) {
		slot.version = version;
	} else {
		slot.version.reset();
	}
}

std::vector<Submenu> buildMenuModel(const std::string &update_label) {
	// Program items carry an id and StandardItem::None, while standard items carry an empty id.
	// buildMenuBar decides which handler to connect based on that difference.
	auto item = [](const char *id, std::string label) { return MenuEntry {id, std::move(label), StandardItem::None, false}; };
	auto standard = [](StandardItem which, const char *label) { return MenuEntry {"", label, which, false}; };
	MenuEntry sep {"", "", StandardItem::None, true};
	return {
	    {"Zephra",
	     {item("about", "About Zephra"), sep, item("check-for-updates", update_label), sep, standard(StandardItem::Services, "Services"), sep,
	      standard(StandardItem::Hide, "Hide"), standard(StandardItem::HideOthers, "Hide Others"),
	      standard(StandardItem::ShowAll, "Show All"), sep, standard(StandardItem::Quit, "Quit")}},
	    {"Files",
	     {item("new-tab", "New Tab"), item("new-window", "New Zephra Window"), sep, item("close-window", "Close Window"),
	      item("close-tab", "Close Tab"), item("force-close-tab", "Force Close Tab")}},
	    {"Edit",
	     {standard(StandardItem::Undo, "Undo"), standard(StandardItem::Redo, "Redo"), sep, standard(StandardItem::Cut, "Cut"),
	      standard(StandardItem::Copy, "Copy"), standard(StandardItem::Paste, "Paste"), sep,
	      standard(StandardItem::SelectAll, "Select All")}},
	    {"View",
	     {item("toggle-fullscreen", "Toggle Full Screen"), item("toggle-normal-screen", "Toggle Normal Screen"), sep,
	      item("zoom-in", "Zoom In"), item("zoom-out", "Zoom Out"), item("reset-zoom", "Reset Zoom"), sep,
	      item("toggle-sidebar", "Toggle Left SideBar")}},
	    {"Help",
	     {item("check-for-updates", update_label), item("install-previous-version", "Install Previous Version\u2026"), sep,
	      item("clear-cache-reload", "Clear Cache and Reload")}},
	};
}

std::string menuAccelerator(const MenuEntry &entry) {
	// The strings use GTK accelerator syntax, where <Primary> stands for the platform's main
	// modifier key. The keys are only shown on the menu and are not bound here.
	static const std::map<std::string, std::string> PROGRAM {
	    {"new-tab", "<Primary>n"},
	    {"close-tab", "<Primary>w"},
	    {"force-close-tab", "<Primary><Alt>w"},
	    {"toggle-sidebar", "<Primary>backslash"},
	};
	static const std::map<StandardItem, std::string> STANDARD {
	    {StandardItem::Undo, "<Primary>z"}, {StandardItem::Redo, "<Primary><Shift>z"}, {StandardItem::Cut, "<Primary>x"},
	    {StandardItem::Copy, "<Primary>c"}, {StandardItem::Paste, "<Primary>v"},       {StandardItem::SelectAll, "<Primary>a"},
	};
	if (entry.separator) {
		return "";
	}
	// Program entries are looked up by id and standard entries by kind. Entries with no mapping
	// get an empty string, and no accelerator is shown for them.
	if (!entry.id.empty()) {
		auto it = PROGRAM.find(entry.id);
		return it == PROGRAM.end() ? "" : it->second;
	}
	auto it = STANDARD.find(entry.standard);
	return it == STANDARD.end() ? "" : it->second;
}

MenuAction menuActionFor(const std::string &id) {
	// Both "check-for-updates" entries in the model share one id, so both go to the UI as the same
	// event.
	static const std::map<std::string, MenuAction> ACTIONS {
	    {"about", MenuAction::EmitToUi},
	    {"new-tab", MenuAction::EmitToUi},
	    {"close-tab", MenuAction::EmitToUi},
	    {"force-close-tab", MenuAction::EmitToUi},
	    {"toggle-sidebar", MenuAction::EmitToUi},
	    {"check-for-updates", MenuAction::EmitToUi},
	    {"install-previous-version", MenuAction::EmitToUi},
	    {"new-window", MenuAction::NewWindow},
	    {"close-window", MenuAction::CloseWindow},
	    {"toggle-fullscreen", MenuAction::ToggleFullscreen},
	    {"toggle-normal-screen", MenuAction::ToggleNormalScreen},
	    {"zoom-in", MenuAction::ZoomIn},
	    {"zoom-out", MenuAction::ZoomOut},
	    {"reset-zoom", MenuAction::ResetZoom},
	    {"clear-cache-reload", MenuAction::ClearCacheReload},
	};
	auto it = ACTIONS.find(id);
	return it == ACTIONS.end() ? MenuAction::None : it->second;
}

} // namespace zephra::host
