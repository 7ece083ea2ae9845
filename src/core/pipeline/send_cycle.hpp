#pragma once

// The send of one request, from the stored draft to a response with its script results:
// pre-request script (its variables saved to the active environment), scope, assembly, the
// unresolved and denied checks, the HTTP exchange, the post-response script. What happens
// after — keeping the post-response variables and the history entry — is `record_send`, which
// the UI calls only while the send is still current, so a cancelled or superseded send leaves
// nothing behind.

#include "data/records.hpp"
#include "pipeline/script_runner.hpp"
#include "pipeline/variables.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zephra::bridge {
class CommandTable;
}
namespace zephra::data {
class LocalData;
}
namespace zephra::http {
class HttpEngine;
}
namespace zephra::secrets {
class SecretStore;
}

namespace zephra::pipeline {

inline constexpr const char *PRE_REQUEST_ERROR = "Pre-request script error: ";
inline constexpr const char *EMPTY_URL_ERROR = "Enter a URL to send";
inline constexpr const char *POST_RESPONSE_ERROR = "Post-response script error: ";
inline constexpr const char *NO_ENVIRONMENT_FOR_SCRIPT = "Select an environment so scripts can save variables";

// Shared secrets of the workspace, as far as the caller could read them.
struct VaultView {
	std::vector<data::VariableRow> readable;
	std::vector<std::string> denied;
};

struct SendRequest {
	std::string request_id; // the id `cancel_http_request` ends it with
	data::RequestRecord draft;
	data::OptString environment_id;
	VaultView vault;
	// The workspace whose cookie jar the send uses, as the UI names it ("" = local-only
	// work); absent, the request's own workspace decides.
	data::OptString workspace_id {};
};

struct SendResult {
	data::ResponseRecord response;
	std::vector<TestResult> tests;
	data::OptString post_script_error; // the whole text, prefix included
	std::optional<std::vector<data::VariableRow>> post_variables; // a non-blank script that succeeded
	std::string url;                                              // as sent
	std::optional<data::Environment> environment;                 // after the pre-request save
	std::vector<std::string> notices;                             // info texts for the user
	// The console lines of both scripts, pre-request first.
	std::vector<ConsoleLine> console;
	// Changes a successful post-response script made to the collection's variables and to
	// the globals; `record_send` stores them with the history entry.
	std::optional<std::vector<data::VariableRow>> post_collection_variables;
	std::optional<std::vector<data::VariableRow>> post_globals;
	std::string collection_id;
};

inline constexpr const char *REQUEST_SKIPPED = "Request skipped by the pre-request script";

// A pre-request script's changes to `pm.request` applied to the draft: method, URL (its query
// rows follow the new URL), headers and body.
void applyScriptRequest(data::RequestRecord &draft, const ScriptRequest &changed);
// The draft as `pm.request` shows it.
ScriptRequest scriptRequestOf(const data::RequestRecord &draft);

// "Unresolved variables: {{a}}, {{b}}" and "No access to shared secret “a”, “b”. Ask a
// workspace admin."
std::string unresolvedMessage(const std::vector<std::string> &names);
std::string deniedMessage(const std::vector<std::string> &names);

// The stable code (`bridge::error_code`) of a failure text `sendRequest` gives: the texts are
// all made in this file, so this is the one place that knows their shapes.
std::string sendFailureCode(const std::string &error);

// For an OAuth 2.0 block that gets its own tokens (own or inherited from the collection): puts
// the cached token into the block, refreshing or fetching it first when it is about to expire.
// The token request goes out with `network` and the request's TLS verification setting.
// Returns "" or the text that stops the send.
std::string attachOAuth2Token(secrets::SecretStore &store, data::RequestRecord &draft,
                              std::optional<data::AuthConfig> &collection_auth, const std::string &collection_id,
                              const VariableScope &scope, const std::optional<http::NetworkSettings> &network);

// Runs the send; `done` gets the result or the failure text ("REQUEST_CANCELLED" for a
// cancelled exchange, then no post-response script runs). `done` is called exactly once, from
// whichever thread finishes the work. Blocks the calling thread only for the database steps.
void sendRequest(data::LocalData &local, http::HttpEngine &engine, SendRequest request,
                 std::function<void(std::optional<SendResult>, std::string error)> done);

// `send_request` and `record_send`.
void registerSendCommands(bridge::CommandTable &table, data::LocalData &local, http::HttpEngine &engine);

} // namespace zephra::pipeline
