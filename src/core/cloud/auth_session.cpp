/*
 * Implements the account flows declared in the header on top of the backend client and the session
 * storage. Every successful flow turns a backend answer into a Session and passes it through
 * takeSession, which holds it in the state, persists it and tells the access_token_changed hook.
 * The state's client asks this code for its bearer token, so any request made through that client
 * can run ensureFreshSession first. Restore, refresh and sign-out tell a refresh token the backend
 * rejected apart from a backend that could not be reached, and clear stored entries only in the
 * first case.
 */
#include "cloud/auth_session.hpp"

#include "base/text.hpp"
#include "base/url_text.hpp"

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace zephra::cloud {

using nlohmann::json;

namespace {

// The log hook may be empty, so every log line goes through this check.
void logLine(AuthState &state, const std::string &line) {
	if (state.log) state.log(line);
}

// Hands the session to everything that needs it and stores it again. The access token
// changes on every refresh, so this runs for refreshes as well as sign-ins.
std::string takeSession(AuthState &state, Session session) {
	// The session is held before the hook runs, so a listener that reads the state already sees
	// the new token. A failed save is only logged and returned; the session stays adopted either
	// way.
	state.session = std::move(session);
	std::string error = persistSession(state.storage, *state.session);
	if (!error.empty()) logLine(state, "Could not save the session: " + error);
	if (state.hooks.access_token_changed) state.hooks.access_token_changed(state.session->access_token);
	return error;
}

// Every successful sign-in, sign-up or code exchange ends here: ok is always true and
// persist_failed only reports the keychain's answer.
AuthOutcome adopt(AuthState &state, Session session) {
	AuthOutcome out;
	out.ok = true;
	out.persist_failed = !takeSession(state, std::move(session)).empty();
	return out;
}

// The refresh error text together with the backend's error code, which is what the
// classification reads.
std::string refreshErrorText(const BackendResult &r) {
	// For example, error "E" with code "C" gives "E (C)"; without a code the error text is
	// returned unchanged.
	return r.error_code.empty() ? r.error : r.error + " (" + r.error_code + ")";
}

} // namespace

// The token lambda captures this, which is why AuthState can be neither copied nor assigned. When
// signed out it returns "" and perform falls back to the anon key.
AuthState::AuthState(BackendConfig config, SessionStorage storage_) : storage(storage_) {
	client.config = std::move(config);
	client.access_token = [this]() -> std::string {
		if (!session) return {};
		ensureFreshSession(*this);
		// A rejected refresh inside ensureFreshSession resets the session, so it is checked again
		// before it is read.
		return session ? session->access_token : std::string();
	};
	// Wall-clock seconds; tests replace this function to move time.
	now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
}

AuthOutcome signInWithEmail(AuthState &state, const std::string &email, const std::string &password) {
	// Brace results follow AuthOutcome's field order: ok, needs_confirm, message, persist_failed.
	if (!state.client.config.enabled()) return {false, false, CLOUD_NOT_CONFIGURED, false};
	// Only the email is trimmed; the password goes as typed.
	auto r = authSignInWithPassword(state.client, base::trimmed(email), password);
	if (!r.ok()) return {false, false, r.error.empty() ? "Sign-in failed" : r.error, false};
	auto session = sessionFromAnswer(r.data, state.now());
	if (!session) return {false, false, "Sign-in failed", false};
	return adopt(state, std::move(*session));
}

AuthOutcome signUpWithEmail(AuthState &state, const std::string &email, const std::string &password,
                            const std::string &name) {
	if (!state.client.config.enabled()) return {false, false, CLOUD_NOT_CONFIGURED, false};
	json data = json::object();
	// A blank name sends no user data at all, and authSignUp then leaves out the data member.
	if (!base::trimmed(name).empty())
		data["full_name"] = base::trimmed(name);
	PkcePair pkce = makePkcePair();
	// The verifier is kept before the request so that the code in a confirmation link can later be
	// exchanged by completeOAuth.
	state.signup_verifier = pkce.verifier;
	auto r = authSignUp(state.client, base::trimmed(email), password, data, pkce.challenge, OAUTH_REDIRECT);
	if (!r.ok()) return {false, false, r.error, false};
	auto session = sessionFromAnswer(r.data, state.now());
	// A sign-up answer without a session means the backend wants email confirmation: needs_confirm
	// is set and signup_verifier stays held for the link.
	if (!session)
		return {false, true, "Check your email to confirm the account, then sign in", false};
	state.signup_verifier.clear();
	return adopt(state, std::move(*session));
}

OAuthStart startOAuth(AuthState &state, const std::string &provider) {
	if (!state.client.config.enabled()) return {{}, CLOUD_NOT_CONFIGURED};
	// A blank provider fails before any PKCE material is made.
	if (base::trimmed(provider).empty())
		return {{}, "OAuth start failed"};
	PkcePair pkce = makePkcePair();
	// An empty verifier means makePkcePair could not get random bytes.
	if (pkce.verifier.empty()) return {{}, "OAuth start failed"};
	// A new start replaces any earlier verifier, so only the newest authorize URL can be
	// completed.
	state.oauth_verifier = pkce.verifier;
	return {authAuthorizeUrl(state.client.config, base::trimmed(provider), OAUTH_REDIRECT, pkce.challenge), {}};
}

AuthOutcome completeOAuth(AuthState &state, const std::string &code) {
	if (!state.client.config.enabled()) return {false, false, CLOUD_NOT_CONFIGURED, false};
	// The code may finish an OAuth start or a sign-up confirmation; whichever verifier is held.
	std::string verifier = !state.oauth_verifier.empty() ? state.oauth_verifier : state.signup_verifier;
	// The exchange is not attempted without both a verifier and a code.
	if (verifier.empty() || code.empty()) return {false, false, "Sign-in failed", false};
	auto r = authExchangeCode(state.client, code, verifier);
	if (!r.ok()) return {false, false, r.error.empty() ? "Sign-in failed" : r.error, false};
	auto session = sessionFromAnswer(r.data, state.now());
	if (!session) return {false, false, "Sign-in failed", false};
	// Both verifiers are cleared only after a session was obtained; a failed exchange keeps them
	// so the same link can be tried again.
	state.oauth_verifier.clear();
	state.signup_verifier.clear();
	return adopt(state, std::move(*session));
}

std::string oauthCodeFromLink(const std::string &url) {
	size_t q = url.find('?');
	if (q == std::string::npos) return {};
	std::string query = url.substr(q + 1);
	size_t hash = query.find('#');
	if (hash != std::string::npos) query.resize(hash);
	size_t pos = 0;
	// Using <= lets an empty final pair (a query ending in "&") be read before the npos break ends
	// the loop.
	while (pos <= query.size()) {
		size_t amp = query.find('&', pos);
		std::string pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
		// The name must start the pair, so "xcode=1" does not match.
		if (pair.rfind("code=", 0) == 0) {
			return base::percentDecodeLenient(pair.substr(5), true);
		}
		if (amp == std::string::npos) break;
		pos = amp + 1;
	}
	return {};
}

// The stored access token is tried first, then a refresh token, and finally nothing;
// persist_failed is written only when a session is adopted.
RestoreResult restoreSession(AuthState &state, bool *persist_failed) {
	if (!state.client.config.enabled()) return RestoreResult::SignedOut;
	std::string read_log;
	auto text = readPersistedSession(state.storage, &read_log);
	if (!read_log.empty()) logLine(state, read_log);
	std::optional<PersistedSession> stored = text ? parsePersistedSession(*text) : std::nullopt;
	bool usable = stored && stored->usable();

	// Example: a token expiring at 1000 is tried as it is at now 900 (1000 > 960), but at now 950
	// (1000 > 1010 fails) it goes straight to refresh.
	if (usable && stored->expires_at > state.now() + REFRESH_MARGIN_SECONDS) {
		auto me = authUser(state.client, stored->access_token);
		if (me.ok() && me.data.is_object()) {
			// The user profile comes from the backend's answer, not from storage, so it is as
			// current as the token.
			Session s{stored->access_token, stored->refresh_token, stored->expires_at, me.data};
			std::string error = takeSession(state, std::move(s));
			if (persist_failed) *persist_failed = !error.empty();
			return RestoreResult::Adopted;
		}
		// A stored token the backend refuses falls through to the refresh below instead of ending
		// the restore.
		logLine(state, "Stored session not accepted: " + me.error);
	}

	// The persisted session's refresh token is preferred; a separately stored refresh token is
	// read only when that one is missing or blank.
	std::string refresh = stored ? base::trimmed(stored->refresh_token) : std::string();
	if (refresh.empty()) refresh = readStoredRefreshToken(state.storage).value_or("");
	if (refresh.empty()) return RestoreResult::SignedOut;

	auto r = authRefresh(state.client, refresh);
	if (!r.ok()) {
		std::string text_of_error = refreshErrorText(r);
		logLine(state, "Session refresh at start failed: " + text_of_error);
		// Network failures, gateway 502–504 answers included, never clear storage; only a refusal
		// that isRefreshRejected recognises does.
		if (!r.network_error && isRefreshRejected(text_of_error)) {
			std::string error = clearPersistedSession(state.storage);
			if (!error.empty()) logLine(state, "Could not clear the stored session: " + error);
			return RestoreResult::RejectedCleared;
		}
		// The entries stay stored so that the next start can try the refresh again.
		return RestoreResult::FailedKept;
	}
	auto session = sessionFromAnswer(r.data, state.now());
	if (!session) {
		logLine(state, "Session refresh at start answered without a session");
		return RestoreResult::FailedKept;
	}
	std::string error = takeSession(state, std::move(*session));
	if (persist_failed) *persist_failed = !error.empty();
	return RestoreResult::Refreshed;
}

// Example with margin 60: expires_at 1000 and now 930 keeps the token (1000 > 990); now 950
// refreshes. After a failure without an answer, the old token still counts until now reaches 1000.
bool ensureFreshSession(AuthState &state) {
	if (!state.session) return false;
	if (state.session->expires_at > state.now() + REFRESH_MARGIN_SECONDS) return true;
	auto r = authRefresh(state.client, state.session->refresh_token);
	if (!r.ok()) {
		std::string text_of_error = refreshErrorText(r);
		logLine(state, "Session refresh failed: " + text_of_error);
		if (!r.network_error && isRefreshRejected(text_of_error)) {
			// The session is over (revoked or used elsewhere): what is stored can never work again.
			clearPersistedSession(state.storage);
			state.session.reset();
			if (state.hooks.access_token_changed) state.hooks.access_token_changed("");
			return false;
		}
		// No answer: keep the old token; the next call or timer tick tries again.
		return state.session->expires_at > state.now();
	}
	auto session = sessionFromAnswer(r.data, state.now());
	// An answer without a session is handled like a network failure: the old token is usable until
	// it expires.
	if (!session) return state.session->expires_at > state.now();
	// A refresh answer that carries no user keeps the previously known profile.
	if (!session->user.is_object() || session->user.empty()) session->user = state.session->user;
	// takeSession has already logged a save failure; the refreshed token is held and usable
	// regardless.
	takeSession(state, std::move(*session));
	return true;
}

// Example: expires_at 1000 gives 940, the margin earlier than expiry, matching the point where
// ensureFreshSession starts refreshing.
std::optional<std::int64_t> nextRefreshAt(const AuthState &state) {
	if (!state.session) return std::nullopt;
	return state.session->expires_at - REFRESH_MARGIN_SECONDS;
}

// Order matters: sync stops first so that nothing new is queued, the last push runs within
// FINAL_PUSH_LIMIT, then before_clear, the local clear, the backend sign-out and finally the hook
// with "".
SignOutReport signOut(AuthState &state, const std::function<void()> &before_clear) {
	SignOutReport report;
	if (state.hooks.stop_sync) state.hooks.stop_sync();
	if (state.hooks.final_push) {
		// The push runs on its own thread so that a backend that never answers cannot hold the
		// sign-out past the limit; the shared flag outlives whichever side finishes last.
		struct Done {
			std::mutex mutex;
			std::condition_variable cv;
			bool finished = false;
		};
		// Shared ownership keeps the flag alive for a detached thread that may still be running
		// after this function returns.
		auto done = std::make_shared<Done>();
		auto deadline = std::chrono::steady_clock::now() + FINAL_PUSH_LIMIT;
		// The hook is copied into the thread, so later changes to state.hooks do not touch a push
		// that is still running.
		std::thread([push = state.hooks.final_push, done, deadline] {
			try {
				push(deadline);
			} catch (...) {
				// A failed push leaves the queue in the database: nothing is lost.
			}
			std::lock_guard lock(done->mutex);
			done->finished = true;
			done->cv.notify_all();
		}).detach();
		std::unique_lock lock(done->mutex);
		// With a predicate, wait_until returns the predicate's value, so the result is true only
		// when the push finished before the deadline.
		report.final_push_finished = done->cv.wait_until(lock, deadline, [&] { return done->finished; });
		if (!report.final_push_finished) logLine(state, "Sign-out went on without waiting longer for the last push");
	}
	// before_clear runs while the session and its token are still held.
	if (before_clear) before_clear();
	// The access token is taken before the local clear; the backend sign-out comes after it, so a
	// failed backend call leaves nothing stored on this machine.
	std::string access = state.session ? state.session->access_token : std::string();
	std::string error = clearPersistedSession(state.storage);
	if (!error.empty()) logLine(state, "Could not clear the stored session: " + error);
	if (!access.empty()) {
		auto r = authSignOut(state.client, access);
		if (!r.ok()) {
			report.backend_error = r.error;
			logLine(state, "Sign-out at the backend failed: " + r.error);
		}
	}
	state.session.reset();
	state.oauth_verifier.clear();
	// Listeners hear "" after the session is gone, matching the signal of a rejected refresh.
	if (state.hooks.access_token_changed) state.hooks.access_token_changed("");
	return report;
}

} // namespace zephra::cloud
