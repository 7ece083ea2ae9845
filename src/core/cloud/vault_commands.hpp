#pragma once

namespace zephra::bridge {
class CommandTable;
}
namespace zephra::secrets {
class SecretStore;
}

namespace zephra::cloud {

class AccountService;

// `vault_refresh`, `vault_reveal`, `vault_save`, `vault_delete`, `vault_grant`, `vault_revoke`,
// `vault_access`, `vault_forget` (docs/commands.md). The keychain caches values under
// `wsecret:W:S`; nothing here writes a value to a file or a log.
void registerVaultCommands(bridge::CommandTable &table, AccountService &service, secrets::SecretStore &secrets);

} // namespace zephra::cloud
