#pragma once

// Calls to the team backend: its auth service (auth/v1), the REST table interface (rest/v1),
// remote procedures (rest/v1/rpc) and functions (functions/v1). Every call is synchronous, runs
// on the caller's thread (the cloud worker), returns a BackendResult and never throws: the
// callers decide what an error means, from its text or its code.

#include "cloud/backend_config.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zephra::cloud {

// What the cloud's wrappers answer with cloud off (sign-in has its own text).
inline constexpr const char *CLOUD_OFF = "Cloud is not configured";

struct BackendResult {
	nlohmann::json data;             // the parsed answer (null when it had no JSON body)
	std::string error;               // "" on success, else the backend's message or the transport's
	std::string error_code;          // the backend's code ("invalid_grant", "PGRST301", "42501"…) when it sent one
	int status = 0;                  // HTTP status; 0 when no answer arrived
	bool network_error = false;      // the server could not be reached or did not answer in time
	std::optional<long long> total;  // total row count of a select asked to count
	std::string text;                // the answer's body when it was not JSON (a gateway's or function's plain text)
	bool ok() const {
		return error.empty();
	}
};

struct BackendClient {
	BackendConfig config;
	// The bearer token of each call: the signed-in user's access token, or empty to send the
	// anonymous key. A function so the session can hand out the newest token (refreshing first).
	std::function<std::string()> access_token;
	long timeout_ms = 15000;         // whole-call limit
	long connect_timeout_ms = 5000;
};

// ---- auth ----

// The PKCE pair of one sign-up or OAuth start: a random verifier and its S256 challenge.
struct PkcePair {
	std::string verifier;
	std::string challenge;
};
PkcePair makePkcePair();
std::string pkceChallengeFor(const std::string &verifier); // base64url(SHA-256(verifier)), no padding

// `data` is the user metadata (e.g. {"full_name": …}); empty challenge = no PKCE.
BackendResult authSignUp(const BackendClient &client, const std::string &email, const std::string &password,
                         const nlohmann::json &data, const std::string &code_challenge = {},
                         const std::string &redirect_to = {});
BackendResult authSignInWithPassword(const BackendClient &client, const std::string &email,
                                     const std::string &password);
BackendResult authRefresh(const BackendClient &client, const std::string &refresh_token);
BackendResult authExchangeCode(const BackendClient &client, const std::string &auth_code,
                               const std::string &code_verifier);
BackendResult authUser(const BackendClient &client, const std::string &access_token);
BackendResult authSignOut(const BackendClient &client, const std::string &access_token);
// The URL of an OAuth start opened in the system browser.
std::string authAuthorizeUrl(const BackendConfig &config, const std::string &provider, const std::string &redirect_to,
                             const std::string &code_challenge);

// ---- REST ----

struct Filter {
	std::string column;
	std::string op;    // eq, neq, is, in, gt, gte, lt, lte, like, ilike
	std::string value; // sent as `op.value`; for `in`, the caller gives "(a,b)"
};

struct SelectQuery {
	std::string table;
	std::string columns = "*";
	std::vector<Filter> filters;
	std::vector<std::string> order; // "column.asc" / "column.desc.nullslast"
	std::optional<long long> offset;
	std::optional<long long> limit;
	bool count = false;             // ask for the exact total (BackendResult::total)

	// Rows from..to inclusive, the way range pagination is usually written.
	SelectQuery &range(long long from, long long to) {
		offset = from;
		limit = to - from + 1;
		return *this;
	}
};

BackendResult restSelect(const BackendClient &client, const SelectQuery &query);
// `rows` is one object or an array; answers with the stored rows (`select` columns).
BackendResult restInsert(const BackendClient &client, const std::string &table, const nlohmann::json &rows,
                         const std::string &select = "*");
BackendResult restUpsert(const BackendClient &client, const std::string &table, const nlohmann::json &rows,
                         const std::string &on_conflict, const std::string &select = "*",
                         bool ignore_duplicates = false);
BackendResult restUpdate(const BackendClient &client, const std::string &table, const std::vector<Filter> &filters,
                         const nlohmann::json &patch, const std::string &select = "*");
BackendResult restDelete(const BackendClient &client, const std::string &table, const std::vector<Filter> &filters);

BackendResult rpc(const BackendClient &client, const std::string &name, const nlohmann::json &args);
BackendResult callFunction(const BackendClient &client, const std::string &name, const nlohmann::json &body);

// ---- building blocks (exposed for tests and the realtime client) ----

// The query string of a select (without "?"), values percent-encoded.
std::string selectQueryString(const SelectQuery &query);
// The message of an error answer: msg, error_description, message or error, in that order.
std::string backendErrorText(const nlohmann::json &body, int status);

} // namespace zephra::cloud
