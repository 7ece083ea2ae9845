#pragma once

namespace zephra::bridge {
class CommandTable;
}

namespace zephra::prefs {

class PreferenceStore;

// `preferences_load` → {key: value, …}; `preference_set` {key, value}; `preference_remove` {key}.
void registerPreferenceCommands(bridge::CommandTable &table, PreferenceStore &store);

} // namespace zephra::prefs
