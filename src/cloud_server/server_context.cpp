/*
 * Establishes who a request comes from and opens database transactions under that identity.
 * identifyCaller requires an apikey, from the header and then the URL parameter, which must itself
 * verify as a token. It then verifies the bearer token, falling back to the apikey. Both checks go
 * through callerFromToken, which verifies the token with the shared secret at the current time and
 * accepts only a known role, plus a string sub for authenticated. beginAs then starts a
 * transaction that switches to the caller's role and stores the claims as transaction-local
 * settings. commit and beginAs roll back before they return an error.
 */
#include "cloud_server/server_context.hpp"

#include "cloud_server/jwt.hpp"

#include <chrono>

namespace zephra::cloud {

// Unix time in whole seconds, passed to token verification as the current time.
std::int64_t nowSeconds() {
	return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
	    .count();
}

namespace {

// The only roles accepted; beginAs depends on this because it puts the role straight into SQL
// text.
bool knownRole(const std::string& role) {
	return role == "anon" || role == "authenticated" || role == "service_role";
}

// Error body in the REST error shape: details is always null, and an empty hint becomes null.
HttpResponse refuse(int status, const std::string& code, const std::string& message, const std::string& hint = {}) {
	return jsonResponse(status, {{"code", code},
	                             {"message", message},
	                             {"details", nullptr},
	                             {"hint", hint.empty() ? nlohmann::json(nullptr) : nlohmann::json(hint)}});
}

}  // namespace

std::optional<Caller> callerFromToken(const ServerContext& ctx, const std::string& token, std::string* error) {
	auto check = verifyJwt(token, ctx.jwt_secret, nowSeconds());
	if (!check.claims) {
		if (error) *error = check.error;
		return std::nullopt;
	}
	std::string role = (*check.claims)["role"].get<std::string>();
	if (!knownRole(role)) {
		if (error) *error = "invalid JWT: unknown role";
		return std::nullopt;
	}
	// An authenticated token must name its user, since beginAs copies sub into
	// request.jwt.claim.sub.
	if (role == "authenticated" && !(check.claims->contains("sub") && (*check.claims)["sub"].is_string())) {
		if (error) *error = "invalid JWT: sub is missing";
		return std::nullopt;
	}
	return Caller{role, std::move(*check.claims)};
}

CallerResult identifyCaller(const ServerContext& ctx, const HttpRequest& request) {
	std::string apikey = request.header("apikey");
	// The URL parameter is read only when the header is absent or empty.
	if (apikey.empty()) apikey = request.param("apikey").value_or("");
	if (apikey.empty())
		return {std::nullopt, refuse(401, "PGRST000", "No API key found in request",
		                             "No `apikey` request header or url param was found.")};
	std::string error;
	// The apikey's own error text is dropped, so any failure here reads "Invalid API key".
	if (!callerFromToken(ctx, apikey, &error)) return {std::nullopt, refuse(401, "PGRST301", "Invalid API key")};
	std::string token = bearerToken(request);
	if (token.empty()) token = apikey;
	auto caller = callerFromToken(ctx, token, &error);
	// Only the exact text "JWT expired" gets its own code; every other token failure uses the
	// general one.
	if (!caller) return {std::nullopt, refuse(401, error == "JWT expired" ? "PGRST303" : "PGRST301", error)};
	return {std::move(caller), {}};
}

std::optional<PgError> beginAs(PGconn* conn, const Caller& caller, bool with_vault_key, const ServerContext& ctx) {
	// The role is one of three fixed names (checked when the token was read), never request text.
	std::string sql = "BEGIN; SET LOCAL ROLE " + caller.role + ";";
	// Both statements go in one script; if either fails, the transaction it opened is rolled back.
	auto r = runScript(conn, sql);
	if (!r.ok()) {
		rollback(conn);
		return r.error;
	}
	// A missing or non-string sub becomes an empty string, as for anon tokens.
	std::string sub = caller.claims.contains("sub") && caller.claims["sub"].is_string()
	                      ? caller.claims["sub"].get<std::string>()
	                      : std::string();
	// The true flag makes each setting last only for this transaction, so nothing carries over to
	// the next request on the same connection; the vault key is empty unless requested.
	r = runQuery(conn,
	             "SELECT set_config('request.jwt.claims', $1, true), set_config('request.jwt.claim.sub', $2, true), "
	             "set_config('request.jwt.claim.role', $3, true), set_config('zephra.vault_key', $4, true)",
	             {caller.claims.dump(), sub, caller.role, with_vault_key ? ctx.vault_key : std::string()});
	if (!r.ok()) {
		rollback(conn);
		return r.error;
	}
	return std::nullopt;
}

std::optional<PgError> commit(PGconn* conn) {
	auto r = runScript(conn, "COMMIT");
	if (!r.ok()) {
		rollback(conn);
		return r.error;
	}
	return std::nullopt;
}

void rollback(PGconn* conn) {
	// Sends ROLLBACK only when the connection is not idle, so calling this outside a transaction
	// sends nothing.
	if (PQtransactionStatus(conn) != PQTRANS_IDLE) runScript(conn, "ROLLBACK");
}

}  // namespace zephra::cloud
