#pragma once

// The signed-in session kept across restarts: the keychain entries `auth:session:v1` (the
// session as JSON) and `auth:refresh` (the refresh token alone), plus a read-only fallback
// that earlier versions left in the preference store.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zephra::secrets {
class SecretStore;
}
namespace zephra::prefs {
class PreferenceStore;
}

namespace zephra::cloud {

inline constexpr const char *SESSION_KEY = "auth:session:v1";
inline constexpr const char *REFRESH_KEY = "auth:refresh";
inline constexpr const char *LEGACY_SESSION_PREF = "orvane:auth:session:v1";

// A session as the backend returns it (the user object is kept for the profile).
struct Session {
	std::string access_token;
	std::string refresh_token;
	std::int64_t expires_at = 0; // seconds since the epoch
	nlohmann::json user;         // id, email, user_metadata

	std::string userId() const;
};

// From a token answer (access_token, refresh_token, expires_at or expires_in, user); nothing
// when either token is missing.
std::optional<Session> sessionFromAnswer(const nlohmann::json &answer, std::int64_t now);

struct PersistedSession {
	std::string access_token;
	std::string refresh_token;
	std::int64_t expires_at = 0;
	std::string user_id;
	bool usable() const {
		return !access_token.empty() && !refresh_token.empty();
	}
};

std::string persistedSessionJson(const Session &session);
// Any JSON text; fields of the wrong type count as missing.
std::optional<PersistedSession> parsePersistedSession(const std::string &text);

struct SessionStorage {
	secrets::SecretStore &secrets;
	prefs::PreferenceStore *preferences = nullptr; // the old location, read and removed only
};

// The persisted session text: the keychain entry, else (missing or unreadable) the preference
// fallback. `log` gets the reason a keychain read failed.
std::optional<std::string> readPersistedSession(SessionStorage &storage, std::string *log = nullptr);
std::optional<std::string> readStoredRefreshToken(SessionStorage &storage);
// Both entries, or the first error (the step fails as a whole).
std::string persistSession(SessionStorage &storage, const Session &session);
// Deletes both entries and the preference copy; returns the keychain errors (for the log).
std::string clearPersistedSession(SessionStorage &storage);

// True for a refresh error that means the token will never work again (as opposed to a
// network failure): the persisted session is then cleared.
bool isRefreshRejected(const std::string &error_text);

} // namespace zephra::cloud
