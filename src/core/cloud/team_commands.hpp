#pragma once

namespace zephra::bridge {
class CommandTable;
}
namespace zephra::prefs {
class PreferenceStore;
}
namespace zephra::secrets {
class SecretStore;
}

namespace zephra::cloud {

class AccountService;

// The team's bridge commands (`team_*`), the invitations' (`invite_*`) and the vault's
// (`vault_*`, registered through registerVaultCommands), docs/commands.md. Every backend call
// runs on the account's worker with the signed-in user's token; secret values cross the
// bridge only in the answers of `vault_refresh` and `vault_reveal`.
void registerTeamCommands(bridge::CommandTable &table, AccountService &service, prefs::PreferenceStore &preferences,
                          secrets::SecretStore &secrets);

} // namespace zephra::cloud
