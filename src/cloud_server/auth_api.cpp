/*
 * Serves the auth endpoints: handleAuth checks the apikey (except on links a browser opens),
 * leases one pooled connection and dispatches on sub-path and method to sign-up, e-mail
 * verification, the three token grants, the current user and logout. Every grant that succeeds
 * ends in issueSession, which inserts a session row when none is given, stores the SHA-256 of a
 * fresh refresh token and signs an access JWT from the user row that USER_JSON builds. Handlers
 * that write open a transaction with BEGIN and end it with commit or rollback on the paths they
 * take, since the connection goes back to the pool. Errors share the JSON shape built by
 * authError.
 */
#include "cloud_server/auth_api.hpp"

#include "base/text.hpp"
#include "base/url_text.hpp"
#include "cloud_server/jwt.hpp"
#include "cloud_server/mail_outbox.hpp"
#include "cloud_server/server_context.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace zephra::cloud {

namespace {

using nlohmann::json;

// The hosted auth service's error shape; older clients read error/error_description, newer msg.
HttpResponse authError(int status, const std::string& error_code, const std::string& message,
                       const std::string& oauth_error = {}) {
	// Both msg and error_description carry the same message, and error falls back to error_code
	// when no OAuth-style code is given; for example, authError(503, "unexpected_failure", …) sets
	// error to "unexpected_failure".
	json body = {{"code", status}, {"error_code", error_code}, {"msg", message}, {"error_description", message}};
	body["error"] = oauth_error.empty() ? error_code : oauth_error;
	return jsonResponse(status, body);
}

// The shared answer for a failed query or commit; the 503 tells the client the request may be
// retried.
HttpResponse databaseDown() { return authError(503, "unexpected_failure", "Database error, try again later"); }

bool validEmail(const std::string& email) {
	static const std::regex pattern(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)");
	return plausibleAddress(email) && std::regex_match(email, pattern);
}

// Argon2id with libsodium's interactive limits; the result is a self-describing string carrying
// the algorithm, salt and cost, so checkPassword needs nothing else. It returns nullopt when
// hashing fails.
std::optional<std::string> hashPassword(const std::string& password) {
	char out[crypto_pwhash_STRBYTES];
	if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
	                          crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
		return std::nullopt;
	return std::string(out);
}

// crypto_pwhash_str_verify reads the parameters from the stored string itself; a malformed hash
// counts as a mismatch.
bool checkPassword(const std::string& hash, const std::string& password) {
	return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// A hash to check against when the user does not exist, so that both answers take as long.
const std::string& decoyHash() {
	// Computed once, on the first call, from a random password that is never stored.
	static const std::string hash = hashPassword(randomToken(16)).value_or("");
	return hash;
}

// This SQL fragment goes after SELECT with the users table aliased as u, and renders one user as
// JSON text. Null metadata becomes {}, and fields with no backing column get fixed values.
const char* USER_JSON = R"SQL(
json_build_object('id', u.id, 'aud', 'authenticated', 'role', 'authenticated', 'email', u.email,
  'email_confirmed_at', u.email_confirmed_at, 'confirmed_at', u.email_confirmed_at, 'phone', '',
  'app_metadata', coalesce(u.raw_app_meta_data, '{}'::jsonb), 'user_metadata', coalesce(u.raw_user_meta_data, '{}'::jsonb),
  'identities', '[]'::json, 'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', false)::text
)SQL";

// Returns nullopt when the query fails or the id matches no row; otherwise the single text column
// is parsed as JSON.
std::optional<json> loadUser(PGconn* conn, const std::string& user_id) {
	auto r = runQuery(conn, std::string("SELECT ") + USER_JSON + " FROM auth.users u WHERE u.id = $1::uuid", {user_id});
	if (!r.ok() || r.rows() == 0) return std::nullopt;
	return json::parse(r.value(0, 0));
}

// A new session (or the next token of an existing one): access JWT plus a fresh refresh token.
std::optional<json> issueSession(ServerContext& ctx, PGconn* conn, const std::string& user_id,
                                 std::optional<std::string> session_id) {
	// The user is loaded first so the token claims can copy its email and metadata.
	auto user = loadUser(conn, user_id);
	if (!user) return std::nullopt;
	// With no session id, a new session row is created. refreshGrant passes the existing id, so
	// rotated tokens stay in one session.
	if (!session_id) {
		auto s = runQuery(conn, "INSERT INTO zephra_cloud.sessions (user_id) VALUES ($1::uuid) RETURNING id::text", {user_id});
		if (!s.ok()) return std::nullopt;
		session_id = s.value(0, 0);
	}
	// Only the SHA-256 of the refresh token is stored; the plain token leaves the server in this
	// response only.
	std::string refresh = randomToken(32);
	auto t = runQuery(conn,
	                  "INSERT INTO zephra_cloud.refresh_tokens (token_hash, session_id, user_id) VALUES ($1, $2::uuid, $3::uuid)",
	                  {sha256Hex(refresh), *session_id, user_id});
	if (!t.ok()) return std::nullopt;
	std::int64_t now = nowSeconds();
	// Expiry is relative to now: with jwt_expiry 3600 and now 1000, exp and expires_at are 4600
	// and expires_in is 3600.
	std::int64_t exp = now + ctx.settings.jwt_expiry;
	json claims = {{"aud", "authenticated"},
	               {"iss", ctx.settings.public_url + "/auth/v1"},
	               {"sub", user_id},
	               {"email", (*user)["email"]},
	               {"phone", ""},
	               {"role", "authenticated"},
	               {"aal", "aal1"},
	               {"session_id", *session_id},
	               {"iat", now},
	               {"exp", exp},
	               {"app_metadata", (*user)["app_metadata"]},
	               {"user_metadata", (*user)["user_metadata"]},
	               {"is_anonymous", false}};
	// The caller owns the transaction. issueSession neither begins nor commits, so its inserts
	// last only if the caller commits.
	return json{{"access_token", signJwt(claims, ctx.jwt_secret)},
	            {"token_type", "bearer"},
	            {"expires_in", ctx.settings.jwt_expiry},
	            {"expires_at", exp},
	            {"refresh_token", refresh},
	            {"user", *user}};
}

// An empty body counts as {}. Invalid JSON parses to a discarded value instead of throwing, and
// any non-object, arrays included, sets ok to false.
json parseBody(const HttpRequest& request, bool& ok) {
	auto body = json::parse(request.body.empty() ? std::string("{}") : request.body, nullptr, false);
	ok = body.is_object();
	return body;
}

// A missing key and a non-string value both yield an empty string, which callers treat as absent.
std::string text(const json& body, const char* key) {
	return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

// Where a confirmation or OAuth flow may send the browser back to: only the app itself.
bool allowedRedirect(const std::string& url) { return url.rfind("orvane-api://", 0) == 0; }

// Everything is validated before the database is touched: the email is trimmed and lower-cased,
// the password must be 6 to 1024 bytes, and an optional PKCE challenge needs method s256 or plain.
HttpResponse signup(ServerContext& ctx, PGconn* conn, const HttpRequest& request) {
	bool ok = false;
	json body = parseBody(request, ok);
	if (!ok) return authError(400, "bad_json", "Could not parse request body as JSON");
	std::string email = base::asciiLower(base::trimmed(text(body, "email")));
	std::string password = text(body, "password");
	if (email.empty() || !validEmail(email))
		return authError(400, "validation_failed", "Unable to validate email address: invalid format");
	if (password.size() < 6) return authError(422, "weak_password", "Password should be at least 6 characters.");
	if (password.size() > 1024) return authError(422, "weak_password", "Password is too long.");
	json data = body.contains("data") && body["data"].is_object() ? body["data"] : json::object();
	std::string challenge = text(body, "code_challenge");
	// The method is compared lower-cased, so "S256" is accepted and stored as "s256".
	std::string method = base::asciiLower(base::trimmed(text(body, "code_challenge_method")));
	if (!challenge.empty() && method != "s256" && method != "plain")
		return authError(400, "validation_failed", "Code challenge method must be s256 or plain");
	// A redirect_to query parameter wins over the body field. A target that allowedRedirect
	// rejects is dropped quietly rather than refused.
	std::string redirect_to = request.param("redirect_to").value_or(text(body, "redirect_to"));
	if (!redirect_to.empty() && !allowedRedirect(redirect_to)) redirect_to.clear();
	// Hashing runs before BEGIN, so the slow Argon2id step holds no transaction open.
	auto hash = hashPassword(password);
	if (!hash) return authError(500, "unexpected_failure", "Could not hash the password");
	runScript(conn, "BEGIN");
	// ON CONFLICT (email) DO NOTHING makes a duplicate address return zero rows instead of an
	// error. email_confirmed_at stays NULL only when confirmation is required.
	auto inserted = runQuery(conn,
	                         "INSERT INTO auth.users (email, encrypted_password, raw_user_meta_data, raw_app_meta_data, "
	                         "email_confirmed_at) VALUES ($1, $2, $3::jsonb, '{\"provider\":\"email\",\"providers\":[\"email\"]}', "
	                         "CASE WHEN $4 THEN NULL ELSE now() END) ON CONFLICT (email) DO NOTHING RETURNING id::text",
	                         {email, *hash, data.dump(), ctx.settings.confirm_email ? "true" : "false"});
	if (!inserted.ok()) {
		rollback(conn);
		return authError(500, "unexpected_failure", "Database error saving new user");
	}
	if (inserted.rows() == 0) {
		rollback(conn);
		return authError(422, "user_already_exists", "User already registered");
	}
	std::string user_id = inserted.value(0, 0);
	// With confirmation on, the user gets a 24-hour one-time token (stored hashed) and no session.
	// The PKCE challenge and redirect are saved with it for verify.
	if (ctx.settings.confirm_email) {
		std::string token = randomToken(24);
		auto c = runQuery(conn,
		                  "INSERT INTO zephra_cloud.confirmations (token_hash, user_id, redirect_to, code_challenge, "
		                  "code_challenge_method, expires_at) VALUES ($1, $2::uuid, nullif($3, ''), nullif($4, ''), "
		                  "nullif($5, ''), now() + interval '24 hours')",
		                  {sha256Hex(token), user_id, redirect_to, challenge, method});
		auto user = loadUser(conn, user_id);
		// The transaction is committed before the mail goes out, so a failed send still leaves the
		// user and the confirmation row in place.
		if (!c.ok() || !user || commit(conn)) {
			rollback(conn);
			return databaseDown();
		}
		std::string link =
		    ctx.settings.public_url + "/auth/v1/verify?type=signup&token=" + base::percentEncode(token, base::URI_UNRESERVED);
		auto mail = sendMail(ctx.settings, {email, "Confirm your Zephra account",
		                                    "Open this link to confirm your e-mail address:\n\n" + link + "\n"});
		if (mail.outcome == MailOutcome::Failed)
			return authError(500, "unexpected_failure", "Error sending confirmation email");
		(*user)["confirmation_sent_at"] = (*user)["created_at"];
		// The user comes back without tokens, with confirmation_sent_at copied from created_at.
		return jsonResponse(200, *user);
	}
	// Without confirmation, sign-up signs the user in at once, inside the same transaction as the
	// insert.
	auto session = issueSession(ctx, conn, user_id, std::nullopt);
	if (!session || commit(conn)) {
		rollback(conn);
		return databaseDown();
	}
	return jsonResponse(200, *session);
}

// The confirmation row is marked used in the same UPDATE that checks it is unused and unexpired,
// so a link works once.
HttpResponse verify(PGconn* conn, const HttpRequest& request) {
	std::string token = request.param("token").value_or("");
	HttpResponse page;
	page.content_type = "text/html; charset=utf-8";
	runScript(conn, "BEGIN");
	auto r = runQuery(conn,
	                  "UPDATE zephra_cloud.confirmations SET used_at = now() WHERE token_hash = $1 AND used_at IS NULL "
	                  "AND expires_at > now() RETURNING user_id::text, coalesce(redirect_to, ''), "
	                  "coalesce(code_challenge, ''), coalesce(code_challenge_method, '')",
	                  {sha256Hex(token)});
	if (!r.ok()) {
		rollback(conn);
		return databaseDown();
	}
	if (r.rows() == 0) {
		rollback(conn);
		page.status = 403;
		page.body = "<!doctype html><title>Link expired</title><p>This confirmation link is invalid or has expired.</p>";
		return page;
	}
	std::string user_id = r.value(0, 0), redirect_to = r.value(0, 1), challenge = r.value(0, 2), method = r.value(0, 3);
	// The IS NULL condition keeps an earlier confirmation time instead of overwriting it.
	runQuery(conn, "UPDATE auth.users SET email_confirmed_at = now() WHERE id = $1::uuid AND email_confirmed_at IS NULL",
	         {user_id});
	std::string location;
	// Only a PKCE sign-up with a redirect gets a one-time code, which the app trades in with the
	// pkce grant. A redirect_to already holding "?x=1" gets "&code=…" appended, otherwise
	// "?code=…".
	if (!challenge.empty() && !redirect_to.empty()) {
		std::string code = randomToken(24);
		runQuery(conn,
		         "INSERT INTO zephra_cloud.flow_states (code_hash, user_id, code_challenge, code_challenge_method) "
		         "VALUES ($1, $2::uuid, $3, $4)",
		         {sha256Hex(code), user_id, challenge, method});
		location = redirect_to + (redirect_to.find('?') == std::string::npos ? "?" : "&") +
		           "code=" + base::percentEncode(code, base::URI_UNRESERVED);
	}
	// The redirect is sent only after the code row is committed, so the code is usable by the time
	// the app receives it.
	if (commit(conn)) return databaseDown();
	if (!location.empty()) {
		page.status = 303;
		page.headers.emplace_back("Location", location);
		return page;
	}
	page.body = "<!doctype html><title>Email confirmed</title><p>Your e-mail address is confirmed. You can sign in to Zephra now.</p>";
	return page;
}

HttpResponse passwordGrant(ServerContext& ctx, PGconn* conn, const json& body) {
	std::string email = base::asciiLower(base::trimmed(text(body, "email")));
	std::string password = text(body, "password");
	if (email.empty() || password.empty())
		return authError(400, "validation_failed", "missing email or phone", "invalid_request");
	auto r = runQuery(conn,
	                  "SELECT id::text, coalesce(encrypted_password, ''), email_confirmed_at IS NOT NULL FROM auth.users "
	                  "WHERE email = $1",
	                  {email});
	if (!r.ok()) return databaseDown();
	// A row without a password hash counts as not found.
	bool found = r.rows() == 1 && !r.value(0, 1).empty();
	// The password is checked in every case, against the decoy when there is no user, before found
	// is looked at.
	bool matches = checkPassword(found ? r.value(0, 1) : decoyHash(), password) && found;
	if (!matches) return authError(400, "invalid_credentials", "Invalid login credentials", "invalid_grant");
	// The confirmation check follows the password check, so an unconfirmed address is revealed
	// only to someone who knows its password.
	if (r.value(0, 2) != "t") return authError(400, "email_not_confirmed", "Email not confirmed", "invalid_grant");
	// The transaction starts after the checks because issueSession writes two rows that must land
	// together.
	runScript(conn, "BEGIN");
	auto session = issueSession(ctx, conn, r.value(0, 0), std::nullopt);
	if (!session || commit(conn)) {
		rollback(conn);
		return databaseDown();
	}
	return jsonResponse(200, *session);
}

HttpResponse refreshGrant(ServerContext& ctx, PGconn* conn, const json& body) {
	std::string token = text(body, "refresh_token");
	if (token.empty()) return authError(400, "validation_failed", "Refresh token is required", "invalid_request");
	runScript(conn, "BEGIN");
	// The row lock makes two simultaneous uses of one token see each other.
	auto r = runQuery(conn,
	                  "SELECT t.session_id::text, t.user_id::text, t.used_at IS NOT NULL, s.revoked_at IS NOT NULL "
	                  "FROM zephra_cloud.refresh_tokens t JOIN zephra_cloud.sessions s ON s.id = t.session_id "
	                  "WHERE t.token_hash = $1 FOR UPDATE OF t, s",
	                  {sha256Hex(token)});
	if (!r.ok()) {
		rollback(conn);
		return databaseDown();
	}
	// A revoked session makes its tokens look unknown.
	if (r.rows() == 0 || r.value(0, 3) == "t") {
		rollback(conn);
		return authError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found", "invalid_grant");
	}
	std::string session_id = r.value(0, 0), user_id = r.value(0, 1);
	if (r.value(0, 2) == "t") {
		// A rotated token came back: someone holds a copy. End the whole session.
		runQuery(conn, "UPDATE zephra_cloud.sessions SET revoked_at = now() WHERE id = $1::uuid", {session_id});
		// The revocation is committed even though the request fails, so it outlasts this answer.
		commit(conn);
		return authError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used", "invalid_grant");
	}
	// The old token is marked used before the new one is issued; presenting it again later revokes
	// the session.
	runQuery(conn, "UPDATE zephra_cloud.refresh_tokens SET used_at = now() WHERE token_hash = $1", {sha256Hex(token)});
	// The existing session id is passed on, so the new token joins the same session.
	auto session = issueSession(ctx, conn, user_id, session_id);
	if (!session || commit(conn)) {
		rollback(conn);
		return databaseDown();
	}
	return jsonResponse(200, *session);
}

HttpResponse pkceGrant(ServerContext& ctx, PGconn* conn, const json& body) {
	std::string code = text(body, "auth_code");
	std::string verifier = text(body, "code_verifier");
	if (code.empty() || verifier.empty())
		return authError(400, "validation_failed", "invalid request: both auth code and code verifier should be non-empty",
		                 "invalid_request");
	runScript(conn, "BEGIN");
	// Codes are single use and expire ten minutes after creation. The UPDATE claims a code only
	// when both conditions hold.
	auto r = runQuery(conn,
	                  "UPDATE zephra_cloud.flow_states SET used_at = now() WHERE code_hash = $1 AND used_at IS NULL "
	                  "AND created_at > now() - interval '10 minutes' RETURNING user_id::text, code_challenge, "
	                  "code_challenge_method",
	                  {sha256Hex(code)});
	if (!r.ok()) {
		rollback(conn);
		return databaseDown();
	}
	if (r.rows() == 0) {
		rollback(conn);
		return authError(404, "flow_state_not_found", "invalid flow state, no valid flow state found", "invalid_grant");
	}
	// For s256 the verifier is SHA-256 hashed and base64url encoded before the comparison; plain
	// compares it as is.
	std::string expected = r.value(0, 2) == "plain" ? verifier : sha256Base64Url(verifier);
	std::string challenge = r.value(0, 1);
	// sodium_memcmp compares in constant time but needs equal lengths, so the size check comes
	// first.
	if (expected.size() != challenge.size() || sodium_memcmp(expected.data(), challenge.data(), expected.size()) != 0) {
		commit(conn);  // the code is spent either way
		return authError(400, "bad_code_verifier", "code challenge does not match previously saved code verifier",
		                 "invalid_grant");
	}
	auto session = issueSession(ctx, conn, r.value(0, 0), std::nullopt);
	if (!session || commit(conn)) {
		rollback(conn);
		return databaseDown();
	}
	return jsonResponse(200, *session);
}

// The subject and session id taken from a verified access token.
struct SessionUser {
	std::string user_id;
	std::string session_id;
};

// The signed-in user behind a bearer token whose session is still open.
std::optional<SessionUser> sessionUser(ServerContext& ctx, PGconn* conn, const HttpRequest& request,
                                       HttpResponse& refusal) {
	std::string token = bearerToken(request);
	std::string error;
	// Only tokens with role authenticated pass. Any other token that verifies, such as the project
	// key, is refused as not a user's token.
	auto caller = token.empty() ? std::nullopt : callerFromToken(ctx, token, &error);
	if (!caller || caller->role != "authenticated") {
		refusal = authError(401, "bad_jwt",
		                    token.empty() ? "This endpoint requires a Bearer token"
		                                  : (error.empty() ? "invalid JWT: not a user's token" : error),
		                    "invalid_token");
		// An expired token gets a fixed message instead of the raw verification error.
		if (error == "JWT expired") refusal = authError(401, "bad_jwt", "invalid JWT: token is expired", "invalid_token");
		return std::nullopt;
	}
	SessionUser su{caller->claims["sub"].get<std::string>(), ""};
	if (caller->claims.contains("session_id") && caller->claims["session_id"].is_string())
		su.session_id = caller->claims["session_id"].get<std::string>();
	auto r = runQuery(conn,
	                  "SELECT 1 FROM zephra_cloud.sessions WHERE id = $1::uuid AND user_id = $2::uuid AND revoked_at IS NULL",
	                  {su.session_id.empty() ? std::optional<std::string>() : su.session_id, su.user_id});
	if (!r.ok() || r.rows() == 0) {
		refusal = authError(403, "session_not_found", "Session from session_id claim in JWT does not exist");
		return std::nullopt;
	}
	return su;
}

}  // namespace

HttpResponse handleAuth(ServerContext& ctx, const HttpRequest& request, const std::string& sub_path) {
	// Browser-opened links carry no apikey header.
	bool browser_link = sub_path == "verify" || sub_path == "authorize";
	// Every sub-path except verify and authorize needs a valid project key, taken from the apikey
	// header or, failing that, the apikey query parameter.
	if (!browser_link) {
		std::string apikey = request.header("apikey");
		if (apikey.empty()) apikey = request.param("apikey").value_or("");
		std::string error;
		if (apikey.empty() || !callerFromToken(ctx, apikey, &error))
			return jsonResponse(401, {{"message", "Invalid API key"}, {"hint", "Send the project's anon key as the apikey header."}});
	}
	// No external providers exist, so GET authorize always refuses.
	if (sub_path == "authorize" && request.method == "GET")
		return authError(400, "validation_failed", "Unsupported provider: provider is not enabled");
	// settings answers without a database connection. mailer_autoconfirm is true when sign-ups
	// need no e-mail confirmation.
	if (sub_path == "settings" && request.method == "GET")
		return jsonResponse(200, {{"external", {{"email", true}}}, {"disable_signup", false},
		                          {"mailer_autoconfirm", !ctx.settings.confirm_email}});
	// One pooled connection serves the whole request; failing to get one is reported as a database
	// outage.
	auto leased = acquireConnection(*ctx.pool);
	if (!leased.lease.get()) return databaseDown();
	PGconn* conn = leased.lease.get();
	if (sub_path == "signup" && request.method == "POST") return signup(ctx, conn, request);
	if (sub_path == "verify" && request.method == "GET") return verify(conn, request);
	if (sub_path == "token" && request.method == "POST") {
		bool ok = false;
		json body = parseBody(request, ok);
		if (!ok) return authError(400, "bad_json", "Could not parse request body as JSON");
		// The grant type comes from the query string, not from the body.
		std::string grant = request.param("grant_type").value_or("");
		if (grant == "password") return passwordGrant(ctx, conn, body);
		if (grant == "refresh_token") return refreshGrant(ctx, conn, body);
		if (grant == "pkce") return pkceGrant(ctx, conn, body);
		return authError(400, "validation_failed", "unsupported_grant_type", "unsupported_grant_type");
	}
	if (sub_path == "user" && request.method == "GET") {
		HttpResponse refusal;
		auto su = sessionUser(ctx, conn, request, refusal);
		if (!su) return refusal;
		auto user = loadUser(conn, su->user_id);
		if (!user) return authError(404, "user_not_found", "User from sub claim in JWT does not exist");
		return jsonResponse(200, *user);
	}
	if (sub_path == "logout" && request.method == "POST") {
		HttpResponse refusal;
		auto su = sessionUser(ctx, conn, request, refusal);
		if (!su) return refusal;
		// Scope defaults to global. Global ends every open session of the user, local ends only
		// this one, and others ends all but this one.
		std::string scope = request.param("scope").value_or("global");
		std::string sql;
		if (scope == "global") sql = "UPDATE zephra_cloud.sessions SET revoked_at = now() WHERE user_id = $1::uuid AND revoked_at IS NULL AND $2::uuid IS NOT NULL";
		else if (scope == "local") sql = "UPDATE zephra_cloud.sessions SET revoked_at = now() WHERE user_id = $1::uuid AND id = $2::uuid";
		else if (scope == "others") sql = "UPDATE zephra_cloud.sessions SET revoked_at = now() WHERE user_id = $1::uuid AND id <> $2::uuid AND revoked_at IS NULL";
		else return authError(400, "validation_failed", "Unsupported logout scope \"" + scope + "\"");
		auto r = runQuery(conn, sql, {su->user_id, su->session_id});
		if (!r.ok()) return databaseDown();
		// Success is a 204 with no body, whether or not any row changed.
		HttpResponse done;
		done.status = 204;
		return done;
	}
	return authError(404, "not_found", "Not found");
}

}  // namespace zephra::cloud
