#pragma once

namespace zephra::bridge {
class CommandTable;
}

namespace zephra::secrets {

class SecretStore;

// `secret_get`, `secret_set`, `secret_delete`: synchronous, on the caller's event thread, so
// two calls for one key apply in the order they were made.
void registerSecretCommands(bridge::CommandTable &table, SecretStore &store);

} // namespace zephra::secrets
