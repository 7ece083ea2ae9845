/*
 * Keeps each workspace's cookie jar in the `cookies` table. A row is replaced by workspace,
 * domain, host_only, path and name, the same tuple that cookieIdentity encodes and that the
 * upsert's ON CONFLICT targets. listCookies purges expired rows before reading. applyCookieChanges
 * diffs the jar a send started with against the one it ended with. saveCookie normalizes and
 * checks a user's edit through problemOf before writing. Booleans are stored as 0/1 integers and
 * read back as `!= 0`.
 */
#include "data/cookie_store.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace zephra::data {

using nlohmann::json;

// JSON uses camelCase keys, while table rows use snake_case columns (see cookieOfRow).
void to_json(json &j, const StoredCookie &c) {
	j = json {{"id", c.id},         {"domain", c.domain}, {"hostOnly", c.hostOnly}, {"path", c.path},
	          {"name", c.name},     {"value", c.value},   {"expires", c.expires},   {"secure", c.secure},
	          {"httpOnly", c.httpOnly}, {"sameSite", c.sameSite}};
}

std::string cookieIdentity(const StoredCookie &c) {
	// Example: a host-only cookie "sid" on example.com at "/" gives "example.com\t=\t/\tsid", and
	// the domain-wide one gives "example.com\t.\t/\tsid". Both differ in the scope marker.
	return c.domain + (c.hostOnly ? "\t=\t" : "\t.\t") + c.path + "\t" + c.name;
}

namespace {

// Missing columns fall back to a host-only session cookie at "/".
StoredCookie cookieOfRow(const json &row) {
	StoredCookie c;
	c.id = row.value("id", "");
	c.domain = row.value("domain", "");
	c.hostOnly = row.value("host_only", std::int64_t {1}) != 0;
	c.path = row.value("path", "/");
	c.name = row.value("name", "");
	c.value = row.value("value", "");
	c.expires = row.value("expires", std::int64_t {0});
	c.secure = row.value("secure", std::int64_t {0}) != 0;
	c.httpOnly = row.value("http_only", std::int64_t {0}) != 0;
	c.sameSite = row.value("same_site", "");
	return c;
}

void upsert(Repository &repo, const std::string &workspace, const StoredCookie &c, const std::string &now) {
	// The identity decides which row a cookie replaces; a new one gets a fresh id.
	repo.db.exec(
	    "INSERT INTO cookies (id, workspace_id, domain, host_only, path, name, value, expires, secure, http_only, "
	    "same_site, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
	    "ON CONFLICT (workspace_id, domain, host_only, path, name) DO UPDATE SET value = excluded.value, "
	    "expires = excluded.expires, secure = excluded.secure, http_only = excluded.http_only, "
	    "same_site = excluded.same_site, updated_at = excluded.updated_at",
	    {c.id.empty() ? newUuid() : c.id, workspace, c.domain, std::int64_t {c.hostOnly ? 1 : 0}, c.path, c.name, c.value,
	     c.expires, std::int64_t {c.secure ? 1 : 0}, std::int64_t {c.httpOnly ? 1 : 0}, c.sameSite, now, now});
}

void removeByIdentity(Repository &repo, const std::string &workspace, const StoredCookie &c) {
	// Matches by identity, not by id, so the row whichever id it carries is removed.
	repo.db.exec("DELETE FROM cookies WHERE workspace_id = ? AND domain = ? AND host_only = ? AND path = ? AND name = ?",
	             {workspace, c.domain, std::int64_t {c.hostOnly ? 1 : 0}, c.path, c.name});
}

bool hasControl(const std::string &text) {
	return std::any_of(text.begin(), text.end(), [](char ch) {
		auto u = static_cast<unsigned char>(ch);
		// Only bytes below 0x20 and DEL count, so UTF-8 bytes of 0x80 and above pass.
		return u < 0x20 || u == 0x7f;
	});
}

// The reason a cookie cannot be stored as the user wrote it, or "".
std::string problemOf(StoredCookie &c) {
	// Normalizes in place before any check: ".Example.COM" becomes "example.com". The caller
	// stores this normalized form.
	while (!c.domain.empty() && c.domain.front() == '.') {
		c.domain.erase(0, 1);
	}
	c.domain = base::asciiLower(c.domain);
	if (c.name.empty()) {
		return "Cookie name is required";
	}
	// The name checks come before the domain check, so a cookie with neither name nor domain
	// reports the missing name.
	if (hasControl(c.name) || c.name.find_first_of(" \t;,=") != std::string::npos) {
		return "Cookie name may not contain spaces, ';', ',' or '='";
	}
	if (hasControl(c.value) || c.value.find(';') != std::string::npos) {
		return "Cookie value may not contain ';' or control characters";
	}
	if (c.domain.empty()) {
		return "Cookie domain is required";
	}
	// Letters, digits, '.', '-', ':' and '_' only; ':' lets an IPv6 literal or host with port
	// through.
	bool domain_ok = std::all_of(c.domain.begin(), c.domain.end(), [](char ch) {
		return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == ':' || ch == '_';
	});
	if (!domain_ok) {
		return "Cookie domain is not a host name";
	}
	if (c.path.empty()) {
		// An empty path is defaulted to "/" rather than refused.
		c.path = "/";
	}
	if (c.path.front() != '/' || hasControl(c.path) || c.path.find_first_of(";\t ") != std::string::npos) {
		return "Cookie path must start with '/'";
	}
	// 0 stays allowed and means a session cookie.
	if (c.expires < 0) {
		return "Cookie expiry must be a time after 1970";
	}
	// The case must match exactly: "lax" is refused.
	if (c.sameSite != "" && c.sameSite != "Strict" && c.sameSite != "Lax" && c.sameSite != "None") {
		return "SameSite must be Strict, Lax or None";
	}
	return {};
}

} // namespace

std::vector<StoredCookie> listCookies(Repository &repo, const std::string &workspace, std::int64_t now) {
	// Session cookies (expires 0) are never purged. Example: expires 1000 with now 1000 is
	// deleted, because the test is <=.
	repo.db.exec("DELETE FROM cookies WHERE workspace_id = ? AND expires != 0 AND expires <= ?", {workspace, now});
	std::vector<StoredCookie> out;
	for (const auto &row : repo.db.select("SELECT * FROM cookies WHERE workspace_id = ? ORDER BY domain, path, name", {workspace})) {
		out.push_back(cookieOfRow(row));
	}
	return out;
}

void applyCookieChanges(Repository &repo, const std::string &workspace, const std::vector<StoredCookie> &before,
                        const std::vector<StoredCookie> &after) {
	// Keys by identity. If two cookies in one list share an identity, the later one wins. The
	// pointers refer into `before` and `after`, which outlive the transaction.
	std::map<std::string, const StoredCookie *> old;
	for (const auto &c : before) {
		old[cookieIdentity(c)] = &c;
	}
	std::map<std::string, const StoredCookie *> now_in;
	for (const auto &c : after) {
		now_in[cookieIdentity(c)] = &c;
	}
	std::string now = nowIso();
	inTransaction(repo, [&] {
		// Only cookies the send saw and then dropped are deleted. Rows that appeared from
		// elsewhere are in neither map and survive.
		for (const auto &[identity, cookie] : old) {
			if (!now_in.count(identity)) {
				removeByIdentity(repo, workspace, *cookie);
			}
		}
		for (const auto &[identity, cookie] : now_in) {
			auto it = old.find(identity);
			const StoredCookie *was = it == old.end() ? nullptr : it->second;
			// Identity fields are equal by key, so only value, expires, secure, httpOnly and
			// sameSite decide whether a write is needed.
			if (was && was->value == cookie->value && was->expires == cookie->expires && was->secure == cookie->secure &&
			    was->httpOnly == cookie->httpOnly && was->sameSite == cookie->sameSite) {
				continue;
			}
			upsert(repo, workspace, *cookie, now);
		}
	});
}

CookieSaveResult saveCookie(Repository &repo, const std::string &workspace, StoredCookie cookie) {
	CookieSaveResult out;
	// On a refusal `cookie` stays unset, and nothing is written.
	out.error = problemOf(cookie);
	if (!out.error.empty()) {
		return out;
	}
	std::string now = nowIso();
	inTransaction(repo, [&] {
		if (!cookie.id.empty()) {
			// An edit may change what the cookie is known by (its domain, say): the old row goes.
			auto rows = repo.db.select("SELECT * FROM cookies WHERE id = ? AND workspace_id = ?", {cookie.id, workspace});
			// An id unknown in this workspace is dropped, so the cookie is saved as a new one.
			if (rows.empty()) {
				cookie.id.clear();
			} else {
				repo.db.exec("DELETE FROM cookies WHERE id = ?", {cookie.id});
			}
		}
		// Clears any other row that already has the edited identity, so the insert below cannot
		// hit the conflict and overwrite a different cookie's id.
		removeByIdentity(repo, workspace, cookie);
		if (cookie.id.empty()) {
			cookie.id = newUuid();
		}
		upsert(repo, workspace, cookie, now);
	});
	out.cookie = cookie;
	return out;
}

bool deleteCookie(Repository &repo, const std::string &workspace, const std::string &id) {
	// Scoped by workspace, so an id from another workspace deletes nothing and yields false.
	return repo.db.exec("DELETE FROM cookies WHERE id = ? AND workspace_id = ?", {id, workspace}) > 0;
}

int clearCookies(Repository &repo, const std::string &workspace, const std::optional<std::string> &domain) {
	if (domain) {
		// Same normalization as problemOf: "..Example.com" becomes "example.com". Only that exact
		// domain is cleared, not its subdomains.
		std::string d = base::asciiLower(*domain);
		while (!d.empty() && d.front() == '.') {
			d.erase(0, 1);
		}
		return repo.db.exec("DELETE FROM cookies WHERE workspace_id = ? AND domain = ?", {workspace, d});
	}
	return repo.db.exec("DELETE FROM cookies WHERE workspace_id = ?", {workspace});
}

} // namespace zephra::data
