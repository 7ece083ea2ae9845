#pragma once

namespace zephra::host {

struct Desktop;

// The desktop shell's facilities that the page calls by their `plugin:` names: native
// dialogs, the system link opener, process restart/exit and the window's own operations.
void registerShellCommands(Desktop &desktop);

} // namespace zephra::host
