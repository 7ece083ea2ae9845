#pragma once

namespace zephra::bridge {
class CommandTable;
}

namespace zephra::cloud {

class AccountService;

// `cloud_status`, `auth_restore`, `auth_sign_in`, `auth_sign_up`, `auth_oauth_start`,
// `auth_oauth_complete`, `auth_sign_out`, `auth_user` (docs/commands.md). Tokens never cross
// the bridge: the UI sees the profile only.
void registerAccountCommands(bridge::CommandTable &table, AccountService &service);

} // namespace zephra::cloud
