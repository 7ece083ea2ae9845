#pragma once

namespace zephra::app {

struct CoreServices;

// Commands about the running program that every transport answers alike: `executable_path`,
// `reposition_traffic_lights` (window buttons are drawn by the page on this platform, so
// there is nothing to move), `plugin:app|version`, `plugin:deep-link|get_current` and
// `ui_ready` (the page's first render; announced to every window as `ui-ready`).
void registerHostInfoCommands(CoreServices &core);

} // namespace zephra::app
