#pragma once

// The cookie jar of each workspace, in the `cookies` table. Cookies are local data like
// responses: nothing here writes the sync queue, and no export or history reads this table.

#include "data/repository.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zephra::data {

struct StoredCookie {
	std::string id;
	std::string domain;    // lower case, no leading dot
	bool hostOnly = true;  // false: subdomains get it too
	std::string path = "/";
	std::string name;
	std::string value;
	std::int64_t expires = 0; // seconds since the epoch; 0 = until deleted (a session cookie)
	bool secure = false;
	bool httpOnly = false;
	std::string sameSite; // "Strict", "Lax", "None" or ""
};

void to_json(nlohmann::json &j, const StoredCookie &c);

// What a cookie is known by: the same domain, scope, path and name replace each other.
std::string cookieIdentity(const StoredCookie &c);

// The workspace's cookies that have not expired at `now` (expired ones are removed on the way),
// ordered by domain, path and name.
std::vector<StoredCookie> listCookies(Repository &repo, const std::string &workspace, std::int64_t now);

// Applies what one send changed: `before` is the jar it started from, `after` the jar it ended
// with. Cookies gone from `after` are deleted, new and changed ones written; cookies another
// send stored meanwhile are left alone. One transaction.
void applyCookieChanges(Repository &repo, const std::string &workspace, const std::vector<StoredCookie> &before,
                        const std::vector<StoredCookie> &after);

// Checks and stores one cookie (the dialog's edit): by `id` when it names a stored cookie of the
// workspace, else by identity. Returns the stored cookie, or the reason it was refused.
struct CookieSaveResult {
	std::optional<StoredCookie> cookie;
	std::string error;
};
CookieSaveResult saveCookie(Repository &repo, const std::string &workspace, StoredCookie cookie);

// Deletes one cookie by id; false when there was none.
bool deleteCookie(Repository &repo, const std::string &workspace, const std::string &id);
// Deletes every cookie of the workspace, or only those of one domain; the number deleted.
int clearCookies(Repository &repo, const std::string &workspace, const std::optional<std::string> &domain);

} // namespace zephra::data
