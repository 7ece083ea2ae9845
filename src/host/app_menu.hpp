#pragma once

#include <string>

namespace zephra::host {

struct Desktop;
struct DesktopWindow;

// Builds the menu bar from the current update label and puts a fresh copy in every window
// (GTK has no application-wide menu bar outside a desktop shell that asks for one).
void installMenu(Desktop &desktop);
// Gives a newly created window its copy of the current menu.
void installMenuInto(Desktop &desktop, DesktopWindow &window);

// Carries out a menu choice as the menu would: window operations here, the rest as the
// `app-menu` event to every window. Main thread only.
void handleMenuChoice(Desktop &desktop, const std::string &id);

// `set_update_menu` {version: string|null} and `menu_action` {id} (the command palette's way
// to the same actions).
void registerMenuCommands(Desktop &desktop);

} // namespace zephra::host
