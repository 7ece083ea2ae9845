#pragma once
// What every request handler shares: the settings, the secrets, the connection pool and the
// caller's identity as established from the `apikey` header and the bearer token.
#include "cloud_server/http_types.hpp"
#include "cloud_server/pg.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zephra::cloud {

struct Realtime;
struct SchemaCache;

struct ServerSettings {
	std::string public_url;        // how clients reach us, for links in e-mails
	bool confirm_email = false;    // sign-ups must confirm their address before signing in
	std::int64_t jwt_expiry = 3600;  // access token lifetime in seconds
	size_t body_limit = 8 * 1024 * 1024;
	std::string outbox_dir;        // invitation and confirmation e-mails as .eml files
	std::string smtp_url;          // smtp://host:port, used when set
	std::string smtp_from = "Zephra <no-reply@localhost>";
	std::string storage_dir;       // public storage buckets
};

struct ServerContext {
	ServerSettings settings;
	std::string jwt_secret;
	std::string vault_key;
	std::string anon_key;
	PgPool* pool = nullptr;
	SchemaCache* schema = nullptr;
	Realtime* realtime = nullptr;
};

// Who is calling: the role the transaction runs as and the claims the policies read.
struct Caller {
	std::string role;  // anon, authenticated or service_role
	nlohmann::json claims;
};

struct CallerResult {
	std::optional<Caller> caller;
	HttpResponse refusal;  // set when caller is empty
};

std::int64_t nowSeconds();
// Checks the apikey header (must be a key we signed) and the bearer token (defaults to the apikey).
CallerResult identifyCaller(const ServerContext& ctx, const HttpRequest& request);
// Checks one token as a caller (realtime joins and access_token messages).
std::optional<Caller> callerFromToken(const ServerContext& ctx, const std::string& token, std::string* error);

// Starts a transaction that runs as the caller: its role, its claims for auth.uid(), and the vault
// key only for remote procedures (the only code that needs it).
std::optional<PgError> beginAs(PGconn* conn, const Caller& caller, bool with_vault_key, const ServerContext& ctx);
std::optional<PgError> commit(PGconn* conn);
void rollback(PGconn* conn);

}  // namespace zephra::cloud
