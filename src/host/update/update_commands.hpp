#pragma once

#include "host/update/update_settings.hpp"

namespace zephra::bridge {
class CommandTable;
class EventBus;
} // namespace zephra::bridge

namespace zephra::update {

// The self-update and previous-version commands of the desktop program:
// `plugin:updater|check`, `plugin:updater|download_and_install` (progress as the event
// `updater-download-progress`), `check_previous_update` and `install_previous_update`. All
// run on the command table's workers; the state they share lives as long as the table.
void registerUpdateCommands(bridge::CommandTable &table, bridge::EventBus &events, UpdateSettings settings);

} // namespace zephra::update
