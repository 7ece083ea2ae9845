#pragma once

// One per process: the account's state on the cloud worker, the refresh timer, the installation
// id and the events the UI hears. The bridge commands (account_commands) call into it; the sync
// engine takes its backend client and fills its hooks.

#include "cloud/account_installation.hpp"
#include "cloud/account_profile.hpp"
#include "cloud/account_worker.hpp"
#include "cloud/auth_session.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zephra::cloud {

struct AccountDeps {
	secrets::SecretStore &secrets;
	prefs::PreferenceStore *preferences = nullptr;
	InstallationMeta meta;
	// How many local collections belong to no workspace (decides the migration prompt).
	std::function<size_t()> workspaceless_collections;
	// Bridge events to the UI: `auth-state-changed` {user}.
	std::function<void(const std::string &event, const nlohmann::json &payload)> emit;
	std::function<void(const std::string &)> log;
};

// What a sign-in, sign-up or OAuth finish answers the UI.
struct AccountAnswer {
	AuthOutcome outcome;
	nlohmann::json user; // the profile, or null
	bool pending_migration = false;
	nlohmann::json toJson() const;
};

class AccountService {
public:
	AccountService(BackendConfig config, AccountDeps deps);
	~AccountService();
	AccountService(const AccountService &) = delete;
	AccountService &operator=(const AccountService &) = delete;

	bool enabled() const {
		return enabled_;
	}
	CloudWorker &worker() {
		return *worker_;
	}
	// Only on the worker thread: the state, its hooks and the backend client (with the
	// session's token, refreshed before expiry).
	AuthState &auth() {
		return *auth_;
	}

	// Each of these runs on the worker and waits for it.
	nlohmann::json restore(const ClientInfo &info); // {user, restored, persistFailed}
	AccountAnswer signIn(const std::string &email, const std::string &password);
	AccountAnswer signUp(const std::string &email, const std::string &password, const std::string &name);
	OAuthStart oauthStart(const std::string &provider);
	AccountAnswer oauthComplete(const std::string &code);
	// Empty when another sign-out is running (that request is ignored).
	std::optional<SignOutReport> signOut();
	nlohmann::json user(); // the profile or null

	// Where sync plugs in (runs on the worker and waits). The session's own bookkeeping stays
	// in front of `access_token_changed`.
	void setHooks(AuthHooks hooks);
	// Safe from any thread, never waiting for the worker: the newest access token ("" when
	// signed out) and the signed-in user's id. The worker's refresh timer keeps the token fresh,
	// so sync threads never refresh on their own.
	std::string currentAccessToken() const;
	std::optional<std::string> currentUserId() const;

private:
	AccountAnswer afterAdopt(const AuthOutcome &outcome, bool allow_migration);
	void scheduleRefresh();
	void registerNow();
	void announce();
	void noteSession(); // on the worker, after every change of the session

	bool enabled_;
	AccountDeps deps_;
	std::unique_ptr<AuthState> auth_;
	ClientInfo info_;
	std::string installation_id_;
	std::unique_ptr<boost::asio::steady_timer> refresh_timer_;
	std::atomic<bool> signing_out_{false};
	mutable std::mutex snapshot_mutex_;
	std::string token_snapshot_;
	std::optional<std::string> user_snapshot_;
	AuthHooks hooks_; // the ones given by setHooks (worker only)
	// Declared last: its thread stops (and finishes its jobs) before the state above goes.
	std::unique_ptr<CloudWorker> worker_;
};

} // namespace zephra::cloud
