/*
 * Converts between the backend's token answers, the in-memory Session and the JSON kept in the
 * keychain, and reads, writes and clears those entries through SessionStorage. sessionFromAnswer
 * builds a Session from a token answer, and persistSession stores it as two secrets. At start,
 * readPersistedSession fetches the text and parsePersistedSession turns it into a
 * PersistedSession. isRefreshRejected decides from an error text whether the stored entries should
 * be dropped.
 */
#include "cloud/session_store.hpp"

#include "base/text.hpp"
#include "prefs/preference_store.hpp"
#include "secrets/secret_store.hpp"

#include <algorithm>
#include <cctype>

namespace zephra::cloud {

using nlohmann::json;

namespace {

std::string textAt(const json &object, const char *key) {
	if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
	return object[key].get<std::string>();
}

} // namespace

std::string Session::userId() const {
	return textAt(user, "id");
}

std::optional<Session> sessionFromAnswer(const json &answer, std::int64_t now) {
	if (!answer.is_object()) return std::nullopt;
	Session s;
	s.access_token = textAt(answer, "access_token");
	s.refresh_token = textAt(answer, "refresh_token");
	if (s.access_token.empty() || s.refresh_token.empty()) return std::nullopt;
	// expires_at wins over expires_in; for example, now 1000 with expires_in 3600 gives 4600. With
	// neither, expires_at stays 0.
	if (answer.contains("expires_at") && answer["expires_at"].is_number())
		s.expires_at = answer["expires_at"].get<std::int64_t>();
	else if (answer.contains("expires_in") && answer["expires_in"].is_number())
		s.expires_at = now + answer["expires_in"].get<std::int64_t>();
	s.user = answer.contains("user") && answer["user"].is_object() ? answer["user"] : json::object();
	return s;
}

// Only the user id is stored, not the whole user object, so a restored session lacks email and
// metadata.
std::string persistedSessionJson(const Session &session) {
	return json{{"access_token", session.access_token},
	            {"refresh_token", session.refresh_token},
	            {"expires_at", session.expires_at},
	            {"user_id", session.userId()}}
	    .dump();
}

// Returns a value for any JSON object, even one with no tokens; callers check usable().
std::optional<PersistedSession> parsePersistedSession(const std::string &text) {
	json j = json::parse(text, nullptr, false);
	if (!j.is_object()) return std::nullopt;
	PersistedSession p;
	p.access_token = textAt(j, "access_token");
	p.refresh_token = textAt(j, "refresh_token");
	p.user_id = textAt(j, "user_id");
	if (j.contains("expires_at") && j["expires_at"].is_number()) p.expires_at = j["expires_at"].get<std::int64_t>();
	return p;
}

std::optional<std::string> readPersistedSession(SessionStorage &storage, std::string *log) {
	auto read = storage.secrets.get(SESSION_KEY);
	// A keychain hit wins. A missing entry or a failed read falls back to the preference copy, and
	// log is written only when the read failed.
	if (read.ok() && read.value) return read.value;
	if (!read.ok() && log) *log = "Keychain read of the session failed: " + read.error;
	if (storage.preferences) return storage.preferences->get(LEGACY_SESSION_PREF);
	return std::nullopt;
}

std::optional<std::string> readStoredRefreshToken(SessionStorage &storage) {
	auto read = storage.secrets.get(REFRESH_KEY);
	if (!read.ok() || !read.value) return std::nullopt;
	// Whitespace is trimmed, and text that trims to nothing counts as no token.
	std::string token = base::trimmed(*read.value);
	if (token.empty()) return std::nullopt;
	return token;
}

std::string persistSession(SessionStorage &storage, const Session &session) {
	std::string error = storage.secrets.set(SESSION_KEY, persistedSessionJson(session));
	if (!error.empty()) return error;
	// The refresh entry is written only after the session entry succeeded.
	return storage.secrets.set(REFRESH_KEY, session.refresh_token);
}

std::string clearPersistedSession(SessionStorage &storage) {
	std::string errors;
	// Both removals are tried even if the first fails, and their errors are joined with "; ". The
	// result of the preference removal is not reported.
	for (const char *key : {SESSION_KEY, REFRESH_KEY}) {
		std::string error = storage.secrets.remove(key);
		if (!error.empty()) errors += (errors.empty() ? "" : "; ") + error;
	}
	if (storage.preferences) storage.preferences->remove(LEGACY_SESSION_PREF);
	return errors;
}

bool isRefreshRejected(const std::string &error_text) {
	std::string t = error_text;
	std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	auto has = [&t](const char *part) { return t.find(part) != std::string::npos; };
	// Matching is a case-insensitive substring search. The last clause also catches wordings such
	// as "Refresh Token is invalid", where the two words are apart.
	return has("invalid refresh") || has("invalid_grant") || has("refresh token not found") ||
	       has("session not found") || (has("refresh") && has("invalid"));
}

} // namespace zephra::cloud
