#pragma once

namespace zephra::host {

struct Desktop;

// The desktop shell's facilities that the page calls by their `plugin:` names: native
// dialogs, the system link opener, process restart/exit and the window's own operations.
void registerShellCommands(Desktop &desktop);
// All of the above but `plugin:process|restart`, which starts this program again: for tests
// that drive a real window in-process and register a stand-in in its place.
void registerShellCommandsExceptRestart(Desktop &desktop);

} // namespace zephra::host
