#pragma once

namespace zephra::bridge {
class CommandTable;
}
namespace zephra::data {
class LocalData;
}

namespace zephra::tree {

// `tree_create_collection`, `tree_rename_…`, `tree_reparent`, `tree_delete_…`, `tree_restore`:
// each takes the actor (`role`, `userId`, `workspaceId`) and answers null when nothing changed.
void registerTreeCommands(bridge::CommandTable &table, data::LocalData &local);

} // namespace zephra::tree
