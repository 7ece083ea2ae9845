#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zephra::host {

// The web-view zoom factor shared by every window: not saved between runs.
struct UiZoom {
	std::mutex mutex;
	double factor = 1.0;
};

inline constexpr double ZOOM_STEP = 0.1;
inline constexpr double ZOOM_MIN = 0.5;
inline constexpr double ZOOM_MAX = 3.0;

// Adds `delta` (plain floating-point addition, no snapping to a grid) within [0.5, 3.0],
// stores and returns the new factor. Empty when the lock is busy: the step is skipped.
std::optional<double> changeZoom(UiZoom &zoom, double delta);
double resetZoom(UiZoom &zoom);

// The optional version of an available update, written only by `set_update_menu`.
struct UpdateSlot {
	std::mutex mutex;
	std::optional<std::string> version;
};

// "Update to {version}…" when the slot holds a version, else "Check for Updates…" (also when
// the lock is busy).
std::string updateLabel(UpdateSlot &slot);
// Null or "" empties the slot. A busy lock leaves it as it is.
void setAvailableUpdate(UpdateSlot &slot, const std::optional<std::string> &version);

// Standard items are the toolkit's own (labels and behaviour); program items carry an id.
enum class StandardItem { None, Services, Hide, HideOthers, ShowAll, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll };

struct MenuEntry {
	std::string id;    // empty for standard items and separators
	std::string label; // empty for separators
	StandardItem standard = StandardItem::None;
	bool separator = false;
};

struct Submenu {
	std::string title;
	std::vector<MenuEntry> entries;
};

// The five submenus in order, with the update label computed from `update_label`.
std::vector<Submenu> buildMenuModel(const std::string &update_label);

// What a menu choice does.
enum class MenuAction {
	None,
	EmitToUi, // `app-menu` with the id, to every window
	NewWindow,
	CloseWindow,
	ToggleFullscreen,
	ToggleNormalScreen,
	ZoomIn,
	ZoomOut,
	ResetZoom,
	ClearCacheReload,
};
MenuAction menuActionFor(const std::string &id);

// The key an item answers to, in the toolkit's accelerator syntax ("<Primary>w"), shown beside
// its label; "" for items without one. Only keys that really do the item's work are named:
// the page's own shortcuts (tabs, sidebar) and the web view's editing keys.
std::string menuAccelerator(const MenuEntry &entry);

} // namespace zephra::host
