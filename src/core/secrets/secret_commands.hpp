#pragma once

namespace zephra::bridge {
class CommandTable;
}

namespace zephra::secrets {

class SecretStore;

// `secret_get`, `secret_set`, `secret_delete`. They run on one keychain thread of their own,
// never the event thread, so a keyring that is slow, waiting on a prompt or stalled delays
// only the keychain's answers, not the window. Queued in call order on that one thread, two
// calls for one key still apply in the order they were made. `store` must outlive the table.
void registerSecretCommands(bridge::CommandTable &table, SecretStore &store);

} // namespace zephra::secrets
