#pragma once

// The account's flows on the cloud worker thread: sign-up, sign-in, OAuth with PKCE, restore
// at start-up, keeping the access token fresh (every refreshed session persisted again) and
// sign-out. Only the worker thread touches an AuthState.

#include "cloud/backend_client.hpp"
#include "cloud/session_store.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace zephra::cloud {

// Seconds before expiry at which a persisted session is no longer adopted as it is and a held
// one is refreshed.
inline constexpr std::int64_t REFRESH_MARGIN_SECONDS = 60;
// The longest sign-out waits for the last push of queued changes.
inline constexpr std::chrono::milliseconds FINAL_PUSH_LIMIT{5000};
inline constexpr const char *OAUTH_REDIRECT = "orvane-api://auth/callback";

// What the rest of the cloud client plugs in; each may be empty.
struct AuthHooks {
	// Every new access token (sign-in, refresh, restore) and "" at sign-out: realtime re-joins with it.
	std::function<void(const std::string &access_token)> access_token_changed;
	// Sign-out, before the last push: stop workspace and user-data synchronisation.
	std::function<void()> stop_sync;
	// Sign-out: push the queue once, giving up at `deadline`. Runs on its own thread; sign-out
	// goes on at the deadline whether or not it returned (the queue stays in the database).
	std::function<void(std::chrono::steady_clock::time_point deadline)> final_push;
};

struct AuthState {
	BackendClient client; // its access_token function hands out this state's token
	SessionStorage storage;
	AuthHooks hooks;
	std::optional<Session> session;
	std::string oauth_verifier;  // memory only: a restart between start and finish fails the finish
	std::string signup_verifier; // for the confirmation link of a sign-up that needs one
	std::function<std::int64_t()> now; // seconds since the epoch (a test may move the clock)
	std::function<void(const std::string &)> log; // failures that are logged, never shown

	AuthState(BackendConfig config, SessionStorage storage);
	AuthState(const AuthState &) = delete;
	AuthState &operator=(const AuthState &) = delete;
};

struct AuthOutcome {
	bool ok = false;
	bool needs_confirm = false;
	std::string message;
	bool persist_failed = false; // adopted, but the keychain refused it: "Could not save sign-in"
};

AuthOutcome signInWithEmail(AuthState &state, const std::string &email, const std::string &password);
AuthOutcome signUpWithEmail(AuthState &state, const std::string &email, const std::string &password,
                            const std::string &name);
// The authorize URL to open in the browser (new PKCE verifier kept in memory), or the error.
struct OAuthStart {
	std::string url;
	std::string error;
};
OAuthStart startOAuth(AuthState &state, const std::string &provider);
AuthOutcome completeOAuth(AuthState &state, const std::string &code);
// The `code` of a deep link like orvane-api://auth/callback?code=…, "" when it has none.
std::string oauthCodeFromLink(const std::string &url);

enum class RestoreResult {
	SignedOut,       // nothing usable stored
	Adopted,         // the stored access token was still good
	Refreshed,       // restored through the refresh token
	RejectedCleared, // the refresh token was refused: both keychain entries removed
	FailedKept,      // the backend could not be reached (or answered oddly): entries kept
};
// Start-up restore. Failures go to the log; the user stays signed out.
RestoreResult restoreSession(AuthState &state, bool *persist_failed = nullptr);

// Refreshes when the held access token expires within the margin; true when a usable token
// is held afterwards. A rejected refresh ends the session (and clears what is stored).
bool ensureFreshSession(AuthState &state);
// When the worker should refresh next (seconds since the epoch), or nothing when signed out.
std::optional<std::int64_t> nextRefreshAt(const AuthState &state);

struct SignOutReport {
	bool final_push_finished = false; // false: the push was still running at the deadline
	std::string backend_error;        // sign-out at the backend failed (logged only)
};
// Stops sync, pushes once (bounded), runs `before_clear` (installation marked guest and registered
// again), clears the persisted session and signs out at the backend.
SignOutReport signOut(AuthState &state, const std::function<void()> &before_clear = {});

} // namespace zephra::cloud
