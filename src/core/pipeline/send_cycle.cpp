/*
 * Carries one send from storage to answer: loads the environment, collection, globals, cookie jar
 * and network settings with secret values filled in, runs the pre-request script and keeps what it
 * changed, resolves variables, attaches an OAuth2 token, assembles the request and hands it to the
 * HTTP engine. When the engine answers, changed cookies are written back and the post-response
 * script runs on its own thread; the post-response results are returned, not stored. `sendRequest`
 * blocks its caller for storage and the pre-request script, and reports through `done`: no result
 * plus an error text on failure, the result plus an empty text on success. `registerSendCommands`
 * exposes this as `send_request`, and `record_send` saves history and the post-response variables
 * afterwards.
 */
#include "pipeline/send_cycle.hpp"

#include "base/text.hpp"
#include "bridge/command_table.hpp"
#include "data/local_data.hpp"
#include "http/http_engine.hpp"
#include "oauth/oauth2_session.hpp"
#include "pipeline/network_profile.hpp"
#include "pipeline/query_string.hpp"
#include "pipeline/request_assembly.hpp"
#include "pipeline/text_util.hpp"
#include "pipeline/workspace_cookies.hpp"

#include <cstdio>
#include <memory>

namespace zephra::pipeline {

using namespace data;
using bridge::ArgSpec;
using bridge::CallContext;
using bridge::JsonType;
using bridge::Outcome;
using nlohmann::json;

namespace {

// `sendFailureCode` matches on these same prefixes to choose an error code, so the messages built
// below and the code chosen for them change together.
constexpr const char *UNRESOLVED_PREFIX = "Unresolved variables: ";
constexpr const char *DENIED_PREFIX = "No access to shared secret ";
// Between the engine's fixed text and why the exchange failed.
constexpr const char *CAUSE_DASH = " \u2014 ";

// What the send needs from storage, secret values filled in.
struct SendContext {
	// Absent when no environment id was given or the lookup found none.
	std::optional<Environment> environment;
	// Absent when the draft's collection is not found or has `deletedAt` set.
	std::optional<Collection> collection;
	Globals globals;
	// The jar the send starts from (absent: the request keeps no cookies) and whose it is.
	std::optional<std::vector<StoredCookie>> cookies;
	std::string cookie_workspace;
	// Certificates, CA file and proxy, secrets filled in; `network_error` when the keychain failed.
	http::NetworkSettings network;
	std::string network_error;
};

// All reads run as one storage job and the call waits for it with `get()`; the jar key and the
// cookies are read only when the draft has not disabled cookies.
SendContext loadContext(LocalData &local, const RequestRecord &draft, const OptString &environment_id,
                        const OptString &workspace_id) {
	return local
	    .run([&](Repository &repo) {
		    SendContext c;
		    if (environment_id) {
			    c.environment = getEnvironment(repo, *environment_id);
			    if (c.environment) {
				    c.environment->variables = loadSecretValues(repo, "env", c.environment->id, c.environment->variables);
			    }
		    }
		    c.collection = getCollectionById(repo, draft.collectionId);
		    // A soft-deleted collection counts as none: its variables, auth and name play no part
		    // in this send.
		    if (c.collection && c.collection->deletedAt) {
			    c.collection.reset();
		    }
		    if (c.collection) {
			    c.collection->variables = loadSecretValues(repo, "col", c.collection->id, c.collection->variables);
		    }
		    c.globals = loadSecretValues(repo, "global", std::string(GLOBALS_ROW_ID), loadGlobals(repo));
		    if (!draft.settings.disableCookies) {
			    c.cookie_workspace = cookieJarKey(workspace_id, draft, c.collection ? c.collection->workspaceId : std::nullopt);
			    c.cookies = listCookies(repo, c.cookie_workspace, http::unixNow());
		    }
		    // A keychain failure here does not throw; it arrives in `network_error`, which
		    // `sendRequest` checks before anything goes out.
		    NetworkForSend network = networkSettingsForSend(repo, local.secrets());
		    c.network = std::move(network.settings);
		    c.network_error = std::move(network.error);
		    return c;
	    })
	    .get();
}

// Saves a script's variables into the environment (secret values to the keychain) and returns
// the stored record with its secret values as the script left them.
Environment saveScriptVariables(LocalData &local, Environment environment, std::vector<VariableRow> variables) {
	// Runs as a storage job and waits for it, so the environment is saved before the caller
	// continues.
	return local
	    .run([environment = std::move(environment), variables = std::move(variables)](Repository &repo) mutable {
		    Environment stored = environment;
		    stored.variables = persistSecretValues(repo, "env", environment.id, variables);
		    stored.updatedAt = nowIso();
		    saveEnvironment(repo, stored);
		    // Once saved, the script's own rows are put back so the caller gets usable secret
		    // values rather than the rows `persistSecretValues` gave for storage.
		    stored.variables = std::move(variables);
		    return stored;
	    })
	    .get();
}

// Saves a script's collection variables (secret values to the keychain).
void saveCollectionScriptVariables(LocalData &local, Collection collection, std::vector<VariableRow> variables) {
	local
	    .run([collection = std::move(collection), variables = std::move(variables)](Repository &repo) mutable {
		    // Re-reads the collection by id instead of saving the one passed in, so only its
		    // variables and `updatedAt` change; `record_send` relies on this by passing a
		    // collection with just its id. A missing or deleted collection is skipped without
		    // error.
		    auto current = getCollectionById(repo, collection.id);
		    if (!current || current->deletedAt) {
			    return;
		    }
		    current->variables = persistSecretValues(repo, "col", current->id, variables);
		    current->updatedAt = nowIso();
		    upsertCollection(repo, *current);
	    })
	    .get();
}

void saveScriptGlobals(LocalData &local, std::vector<VariableRow> variables) {
	local
	    .run([variables = std::move(variables)](Repository &repo) {
		    // Globals are written whole, without re-reading what is stored.
		    saveGlobals(repo, persistSecretValues(repo, "global", std::string(GLOBALS_ROW_ID), variables));
	    })
	    .get();
}

// Example: names {"a", "b"} with before "{{" and after "}}" give "{{a}}, {{b}}"; an empty list
// gives "".
std::string joined(const std::vector<std::string> &names, const char *before, const char *after) {
	std::string out;
	for (size_t i = 0; i < names.size(); i++) {
		out += (i ? ", " : "") + std::string(before) + names[i] + after;
	}
	return out;
}

ResponseRecord toResponseRecord(const http::HttpResponsePayload &payload) {
	// The same reading the UI's bridge applies: epoch seconds become an ISO time, and so on.
	return http::responseToJson<json>(payload).get<ResponseRecord>();
}

} // namespace

// Example: {"host", "token"} gives "Unresolved variables: {{host}}, {{token}}".
std::string unresolvedMessage(const std::vector<std::string> &names) {
	return UNRESOLVED_PREFIX + joined(names, "{{", "}}");
}

// Example: {"key"} gives "No access to shared secret “key”. Ask a workspace admin."
std::string deniedMessage(const std::vector<std::string> &names) {
	return DENIED_PREFIX + joined(names, "\u201c", "\u201d") + ". Ask a workspace admin.";
}

// Checks run in a fixed order and the first match wins: exact texts, then prefixes, then a cause
// after the dash; anything else is `FAILED`.
std::string sendFailureCode(const std::string &error) {
	namespace code = bridge::error_code;
	// `substr` clamps to the error's length, so an error shorter than the prefix simply compares
	// unequal.
	auto starts = [&error](std::string_view prefix) { return std::string_view(error).substr(0, prefix.size()) == prefix; };
	if (error == http::REQUEST_CANCELLED) {
		return code::CANCELLED;
	}
	if (error == EMPTY_URL_ERROR) {
		return code::MISSING_URL;
	}
	if (starts(PRE_REQUEST_ERROR)) {
		return code::PRE_SCRIPT;
	}
	if (starts(POST_RESPONSE_ERROR)) {
		return code::POST_SCRIPT;
	}
	if (starts(UNRESOLVED_PREFIX)) {
		return code::UNRESOLVED;
	}
	if (starts(DENIED_PREFIX)) {
		return code::SECRET_DENIED;
	}
	// A failed exchange: the engine's fixed text, then its cause after a dash.
	static const std::pair<const char *, const char *> causes[] = {
	    {http::CAUSE_TIMED_OUT, code::TIMED_OUT},
	    {http::CAUSE_HOST_UNRESOLVED, code::HOST_UNRESOLVED},
	    {http::CAUSE_CONNECTION_REFUSED, code::CONNECTION_REFUSED},
	    {http::CAUSE_TLS_FAILURE, code::TLS_FAILURE},
	};
	for (const auto &[cause, name] : causes) {
		// The cause is searched as dash plus cause anywhere in the text, the form the engine
		// callback in `sendRequest` builds when the exchange fails.
		if (error.find(std::string(CAUSE_DASH) + cause) != std::string::npos) {
			return name;
		}
	}
	return code::FAILED;
}

// The URL is rebuilt from the draft's URL and query rows, so `pm.request.url` shows the
// parameters; an unset raw body reads as "" and unset urlencoded rows as an empty list.
ScriptRequest scriptRequestOf(const RequestRecord &draft) {
	ScriptRequest r;
	r.method = draft.method;
	r.url = rebuildUrlWithRows(draft.url, draft.queryParams);
	r.headers = draft.headers;
	r.bodyMode = draft.body.mode;
	r.bodyRaw = draft.body.raw.value_or("");
	r.urlencoded = draft.body.urlencoded.value_or(std::vector<KeyValueRow> {});
	return r;
}

// Compares against the same rebuilt URL, so an untouched URL leaves the draft's URL and query rows
// as they were; an empty method falls back to GET and headers are always replaced.
void applyScriptRequest(RequestRecord &draft, const ScriptRequest &changed) {
	draft.method = changed.method.empty() ? std::string("GET") : changed.method;
	if (changed.url != rebuildUrlWithRows(draft.url, draft.queryParams)) {
		draft.queryParams = parseQueryRows(changed.url, draft.queryParams);
		draft.url = changed.url;
	}
	draft.headers = changed.headers;
	// Written only when mode or text differ: an unset raw body that the script left as "" with the
	// same mode stays unset.
	if (changed.bodyMode != draft.body.mode || changed.bodyRaw != draft.body.raw.value_or("")) {
		draft.body.mode = changed.bodyMode;
		draft.body.raw = changed.bodyRaw;
	}
	if (changed.bodyMode == "urlencoded") {
		draft.body.urlencoded = changed.urlencoded;
	}
}

// Each early exit calls `done` with no result and an error; the caller's thread also waits here
// for storage and the pre-request script.
void sendRequest(LocalData &local, http::HttpEngine &engine, SendRequest request,
                 std::function<void(std::optional<SendResult>, std::string)> done) {
	// Shared because the engine callback and the post-script callback both fill this one result
	// after this function has returned.
	auto result = std::make_shared<SendResult>();
	// Nothing to send to: said plainly, before any script runs.
	if (base::isBlank(request.draft.url)) {
		done(std::nullopt, std::string(EMPTY_URL_ERROR));
		return;
	}
	SendContext context = loadContext(local, request.draft, request.environment_id, request.workspace_id);
	// Scripts' requests, token requests and the send all go out with these settings: when the
	// keychain could not give their secrets, nothing goes out.
	if (!context.network_error.empty()) {
		done(std::nullopt, context.network_error);
		return;
	}
	RequestRecord &draft = request.draft;

	// What both scripts see besides the environment: the other scopes, the request and its
	// names. Local variables (`pm.variables.set`) live from the pre-request script to the
	// post-response one of this send.
	ScriptContext base;
	// Copies, so the pre-request script works on its own rows and nothing reaches storage until
	// its results are saved below.
	base.collectionVariables = context.collection ? context.collection->variables : std::vector<VariableRow> {};
	base.globals = context.globals;
	base.requestName = draft.name;
	base.requestId = draft.id;
	base.verifyTls = draft.settings.verifyTls;
	base.followRedirects = draft.settings.followRedirects;
	base.noProxy = draft.settings.noProxy;
	base.network = context.network;

	// Pre-request script against the active environment's rows.
	std::vector<VariableRow> env_rows = context.environment ? context.environment->variables : std::vector<VariableRow> {};
	if (!base::isBlank(draft.scripts.preRequest)) {
		ScriptContext pre_context = base;
		pre_context.variables = env_rows;
		pre_context.request = scriptRequestOf(draft);
		if (context.cookies) {
			// Cookies are chosen for the draft's URL as written, before any variable is resolved.
			pre_context.cookies = scriptCookies(toHttpCookies(*context.cookies), pre_context.request->url);
		}
		// Waits for the answer, so the pre-request script finishes before anything is resolved or
		// sent.
		ScriptResult pre = runScript(draft.scripts.preRequest, pre_context);
		// Assigned here; the post-response script's lines are appended later.
		result->console = pre.console;
		// A failing script returns before any save, so none of its variable changes are kept.
		if (pre.error) {
			done(std::nullopt, PRE_REQUEST_ERROR + *pre.error);
			return;
		}
		env_rows = pre.variables;
		// Saved at once, so the changes persist even if the send later fails; without an
		// environment they last only for this send and a notice says so.
		if (context.environment) {
			context.environment = saveScriptVariables(local, *context.environment, pre.variables);
			result->environment = context.environment;
		} else {
			result->notices.push_back(NO_ENVIRONMENT_FOR_SCRIPT);
		}
		// Collection variable changes are dropped when the draft has no collection.
		if (pre.collectionVariables && context.collection) {
			context.collection->variables = *pre.collectionVariables;
			base.collectionVariables = *pre.collectionVariables;
			saveCollectionScriptVariables(local, *context.collection, *pre.collectionVariables);
		}
		if (pre.globals) {
			context.globals = *pre.globals;
			base.globals = *pre.globals;
			saveScriptGlobals(local, *pre.globals);
		}
		// Kept in `base` so both the scope below and the post-response script see them.
		if (pre.localVariables) {
			base.localVariables = *pre.localVariables;
		}
		// Applied before assembly, so the script's changes are what gets sent; the post-response
		// script's `pm.request` is rebuilt from this changed draft.
		if (pre.request) {
			applyScriptRequest(draft, *pre.request);
		}
		// Checked after the saves, so a skipped send still keeps the script's variable changes.
		if (pre.skipRequest) {
			done(std::nullopt, REQUEST_SKIPPED);
			return;
		}
	}

	VariableScope scope;
	// Local variables are the narrowest scope: appended to the environment's rows, where the
	// last of equal keys wins.
	scope.environment = env_rows;
	// Example: environment host=a and local host=b give rows [host=a, host=b], and host resolves
	// to b.
	scope.environment.insert(scope.environment.end(), base.localVariables.begin(), base.localVariables.end());
	if (context.environment) {
		scope.environmentName = context.environment->name;
	}
	if (context.collection) {
		scope.collection = context.collection->variables;
		scope.collectionName = context.collection->name;
		result->collection_id = context.collection->id;
	}
	scope.global = context.globals;
	scope.workspaceVault = request.vault.readable;
	scope.deniedVaultNames = request.vault.denied;

	// A copy the token step may fill in; the assembly step then reads the token from it.
	std::optional<AuthConfig> collection_auth;
	if (context.collection) {
		collection_auth = context.collection->auth;
	}
	// The token is fetched before assembly so the access token and header prefix are in place when
	// the auth header is built.
	if (std::string error =
	        attachOAuth2Token(local.secrets(), draft, collection_auth,
	                          context.collection ? context.collection->id : std::string(), scope, context.network);
	    !error.empty()) {
		done(std::nullopt, error);
		return;
	}
	// Failures are reported in this order: denied secrets, unresolved names, body problem, blank
	// URL.
	ResolvedPayload resolved = assembleRequest(draft, collection_auth, scope);
	if (!resolved.deniedSecrets.empty()) {
		done(std::nullopt, deniedMessage(resolved.deniedSecrets));
		return;
	}
	if (!resolved.unresolved.empty()) {
		done(std::nullopt, unresolvedMessage(resolved.unresolved));
		return;
	}
	if (!resolved.bodyProblem.empty()) {
		done(std::nullopt, resolved.bodyProblem);
		return;
	}
	// A URL that was not blank as written can still resolve to blank, e.g. "{{base}}" with base
	// set to "".
	if (base::isBlank(resolved.payload.url)) {
		done(std::nullopt, std::string(EMPTY_URL_ERROR));
		return;
	}
	result->url = resolved.payload.url;
	if (context.cookies) {
		resolved.payload.cookie_jar = toHttpCookies(*context.cookies);
	}
	resolved.payload.network = context.network;

	std::string post_script = draft.scripts.postResponse;
	ScriptContext post_context = base;
	post_context.variables = env_rows;
	post_context.request = scriptRequestOf(draft);
	// Captured on its own because the callback outlives `context`, which is not captured.
	bool has_collection = context.collection.has_value();
	// Held through a shared pointer so the callback stays copyable while the jar is moved out of
	// it once, into the cookie storage job.
	auto jar_before = std::make_shared<std::optional<std::vector<StoredCookie>>>(std::move(context.cookies));
	std::string cookie_workspace = context.cookie_workspace;
	engine.execute(resolved.payload, request.request_id,
	               [result, done, post_script, post_context = std::move(post_context), has_collection, &local, jar_before,
	                cookie_workspace](http::HttpResult outcome) mutable {
		               // Example: error "X" with cause "Y" gives "X — Y", the form
		               // `sendFailureCode` looks for.
		               if (!outcome.response) {
			               // Cancelled or failed: no post-response script, nothing kept. The
			               // engine's fixed text comes first; its cause says what went wrong.
			               done(std::nullopt, outcome.cause.empty() ? outcome.error : outcome.error + CAUSE_DASH + outcome.cause);
			               return;
		               }
		               // One record serves both the result and the post-response script's
		               // `pm.response`.
		               result->response = toResponseRecord(*outcome.response);
		               post_context.response = result->response;
		               // Only when this send keeps cookies and the engine returned a jar; a
		               // storage failure is only printed to stderr and the send still succeeds.
		               if (*jar_before && outcome.response->cookie_jar) {
			               // Stored before the script runs, so a send that starts after this one
			               // ends finds the cookies; only what this exchange changed is written.
			               post_context.cookies = scriptCookies(*outcome.response->cookie_jar, outcome.response->final_url);
			               local.post(
			                   [before = std::move(**jar_before), after = toStoredCookies(*outcome.response->cookie_jar),
			                    cookie_workspace](Repository &repo) { applyCookieChanges(repo, cookie_workspace, before, after); },
			                   [](const std::string &error) { std::fprintf(stderr, "cookies not kept: %s\n", error.c_str()); });
		               }
		               // The script runs on its own thread; this one is the engine's I/O thread.
		               startScript(post_script, std::move(post_context), [result, done, post_script, has_collection](ScriptResult post) {
			               // Tests and console lines are kept even when the script failed.
			               result->tests = std::move(post.tests);
			               result->console.insert(result->console.end(), post.console.begin(), post.console.end());
			               // After a script error, or with a blank script, no variables are
			               // returned, so the caller has nothing to save.
			               if (post.error) {
				               result->post_script_error = POST_RESPONSE_ERROR + *post.error;
			               } else if (!base::isBlank(post_script)) {
				               result->post_variables = std::move(post.variables);
				               // Without a collection there is nowhere to save collection
				               // variables, so none are returned.
				               if (has_collection) {
					               result->post_collection_variables = std::move(post.collectionVariables);
				               }
				               result->post_globals = std::move(post.globals);
			               }
			               done(std::move(*result), {});
		               });
	               });
}

// `notices` starts as an empty array and is then filled, each as {kind: "info", message}.
void to_json(json &j, const SendResult &r) {
	j = json {{"response", r.response},
	          {"tests", r.tests},
	          {"postScriptError", r.post_script_error ? json(*r.post_script_error) : json(nullptr)},
	          {"postVariables", r.post_variables ? json(*r.post_variables) : json(nullptr)},
	          {"url", r.url},
	          {"environment", r.environment ? json(*r.environment) : json(nullptr)},
	          {"notices", json::array()},
	          {"console", r.console},
	          {"postScopes", nullptr}};
	// `postScopes` stays null unless the post-response script changed collection variables or
	// globals; its fields match what `record_send` accepts in `scopes`.
	if (r.post_collection_variables || r.post_globals) {
		j["postScopes"] = {{"collectionId", r.collection_id},
		                   {"collectionVariables", r.post_collection_variables ? json(*r.post_collection_variables) : json(nullptr)},
		                   {"globals", r.post_globals ? json(*r.post_globals) : json(nullptr)}};
	}
	for (const auto &notice : r.notices) {
		j["notices"].push_back({{"kind", "info"}, {"message", notice}});
	}
}

// Returns "" when there is nothing to do or the token was attached, otherwise an error text;
// "inherit" uses the collection's block and does nothing when the collection has none.
std::string attachOAuth2Token(secrets::SecretStore &store, RequestRecord &draft, std::optional<AuthConfig> &collection_auth,
                              const std::string &collection_id, const VariableScope &scope,
                              const std::optional<http::NetworkSettings> &network) {
	bool inherited = draft.auth.type == "inherit";
	AuthConfig *auth = inherited ? (collection_auth ? &*collection_auth : nullptr) : &draft.auth;
	// A block without a grant type carries a token obtained elsewhere (imported): sent as it is.
	if (!auth || auth->type != "oauth2" || auth->oauth2GrantType.value_or("").empty()) {
		return {};
	}
	VariableIndex index(scope);
	ReferenceReport report;
	oauth::OAuth2Config config =
	    oauth::configOf(*auth, [&](std::string_view text) { return substituteInto(text, index, report); });
	if (!report.deniedSecrets.empty()) {
		return deniedMessage(report.deniedSecrets);
	}
	if (!report.unresolved.empty()) {
		return unresolvedMessage(report.unresolved);
	}
	config.verifyTls = draft.settings.verifyTls;
	config.network = network;
	// Requests that inherit share one cached token per collection; others cache per request id.
	std::string key = inherited ? oauth::tokenCacheKey("col", collection_id) : oauth::tokenCacheKey("req", draft.id);
	oauth::TokenOutcome outcome = oauth::tokenForSend(store, key, config, oauth::nowMs());
	if (!outcome.token) {
		return outcome.error;
	}
	// Written into the block in place: the draft's own auth or the caller's collection copy.
	auth->oauth2AccessToken = outcome.token->accessToken;
	if (auth->oauth2HeaderPrefix.value_or("").empty()) {
		// Servers answer `bearer` in any case; the header takes the scheme's usual spelling.
		std::string type = outcome.token->tokenType;
		// Only when no prefix is set. Example: token type "BEARER" or "" gives "Bearer"; "MAC"
		// stays "MAC".
		auth->oauth2HeaderPrefix = equalsIgnoringAsciiCase(type, "bearer") || type.empty() ? std::string("Bearer") : type;
	}
	return {};
}

void registerSendCommands(bridge::CommandTable &table, LocalData &local, http::HttpEngine &engine) {
	table.add(bridge::callbackCommand(
	    "send_request",
	    {ArgSpec::required_("requestId", JsonType::String), ArgSpec::required_("draft", JsonType::Object),
	     ArgSpec::required_("environmentId", JsonType::String).orNull(), ArgSpec::optional_("vault", JsonType::Object),
	     ArgSpec::optional_("workspaceId", JsonType::String).orNull()},
	    [&local, &engine](const json &args, const CallContext &, bridge::Reply reply) {
		    SendRequest request;
		    request.request_id = args["requestId"].get<std::string>();
		    // An id made only of spaces, tabs or line breaks is rejected like an empty one.
		    if (request.request_id.find_first_not_of(" \t\r\n") == std::string::npos) {
			    reply(Outcome::failure("requestId is required"));
			    return;
		    }
		    request.draft = args["draft"].get<RequestRecord>();
		    if (args["environmentId"].is_string()) {
			    request.environment_id = args["environmentId"].get<std::string>();
		    }
		    // A null `workspaceId` gives an empty id, while an absent one leaves it unset.
		    if (auto it = args.find("workspaceId"); it != args.end()) {
			    request.workspace_id = it->is_string() ? it->get<std::string>() : std::string();
		    }
		    // Wrong-typed vault members are ignored, as are non-string names in `denied`.
		    if (args.contains("vault") && args["vault"].is_object()) {
			    const json &vault = args["vault"];
			    if (vault.contains("readable") && vault["readable"].is_array()) {
				    request.vault.readable = vault["readable"].get<std::vector<VariableRow>>();
			    }
			    if (vault.contains("denied") && vault["denied"].is_array()) {
				    for (const auto &name : vault["denied"]) {
					    if (name.is_string()) {
						    request.vault.denied.push_back(name.get<std::string>());
					    }
				    }
			    }
		    }
		    sendRequest(local, engine, std::move(request), [reply](std::optional<SendResult> result, std::string error) {
			    if (!result) {
				    // The error code is read back from the error text itself.
				    std::string code = sendFailureCode(error);
				    reply(Outcome::failure(std::move(error), std::move(code)));
				    return;
			    }
			    json out;
			    to_json(out, *result);
			    reply(Outcome::success(std::move(out)));
		    });
	    }));

	table.add(bridge::asyncCommand(
	    "record_send",
	    {ArgSpec::required_("entry", JsonType::Object), ArgSpec::required_("environmentId", JsonType::String).orNull(),
	     ArgSpec::required_("variables", JsonType::Array).orNull(), ArgSpec::optional_("scopes", JsonType::Object).orNull()},
	    [&local](const json &args, const CallContext &) {
		    HistoryEntry entry = args["entry"].get<HistoryEntry>();
		    if (entry.id.empty()) {
			    entry.id = newUuid();
		    }
		    if (entry.createdAt.empty()) {
			    entry.createdAt = nowIso();
		    }
		    json out {{"environment", nullptr}, {"historyError", nullptr}};
		    // Saved only when both an id and a variable list are given; an unknown id is skipped
		    // and `environment` stays null.
		    if (args["environmentId"].is_string() && args["variables"].is_array()) {
			    std::string id = args["environmentId"].get<std::string>();
			    auto variables = args["variables"].get<std::vector<VariableRow>>();
			    try {
				    auto environment = local.run([id](Repository &repo) { return getEnvironment(repo, id); }).get();
				    if (environment) {
					    out["environment"] = saveScriptVariables(local, *environment, std::move(variables));
				    }
			    } catch (const std::exception &e) {
				    // A storage failure here fails the whole command before history is written.
				    return Outcome::failure(e.what());
			    }
		    }
		    // The post-response script's collection variables and globals (`postScopes`).
		    if (auto it = args.find("scopes"); it != args.end() && it->is_object()) {
			    try {
				    const json &scopes = *it;
				    if (scopes.contains("collectionId") && scopes["collectionId"].is_string() &&
				        scopes.contains("collectionVariables") && scopes["collectionVariables"].is_array()) {
					    // Only the id is set: the save job re-reads the stored collection by that
					    // id.
					    Collection target;
					    target.id = scopes["collectionId"].get<std::string>();
					    saveCollectionScriptVariables(local, target, scopes["collectionVariables"].get<std::vector<VariableRow>>());
				    }
				    if (scopes.contains("globals") && scopes["globals"].is_array()) {
					    saveScriptGlobals(local, scopes["globals"].get<std::vector<VariableRow>>());
				    }
			    } catch (const std::exception &e) {
				    return Outcome::failure(e.what());
			    }
		    }
		    // Written last; a failure here is reported in `historyError` and the command still
		    // succeeds.
		    try {
			    local.run([&entry](Repository &repo) { insertHistory(repo, entry); }).get();
		    } catch (const std::exception &e) {
			    out["historyError"] = e.what();
		    }
		    return Outcome::success(std::move(out));
	    }));
}

} // namespace zephra::pipeline
