#pragma once

namespace zephra::bridge {
class CommandTable;
}

namespace zephra::data {

class LocalData;

// The UI's access to local data: snapshot, tree saves, workspaces, environments, globals,
// history and secret variable values. Every command runs on the data executor and answers
// from there, so the calling thread never waits on disk. docs/commands.md lists them.
void registerDataCommands(bridge::CommandTable &table, LocalData &data);

} // namespace zephra::data
