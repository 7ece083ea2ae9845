#include "pipeline/send_cycle.hpp"

#include "bridge/command_table.hpp"
#include "data/local_data.hpp"
#include "http/http_engine.hpp"
#include "pipeline/request_assembly.hpp"

#include <memory>

namespace zephra::pipeline {

using namespace data;
using bridge::ArgSpec;
using bridge::CallContext;
using bridge::JsonType;
using bridge::Outcome;
using nlohmann::json;

namespace {

// What the send needs from storage, secret values filled in.
struct SendContext {
	std::optional<Environment> environment;
	std::optional<Collection> collection;
	Globals globals;
};

SendContext loadContext(LocalData &local, const RequestRecord &draft, const OptString &environment_id) {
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
		    if (c.collection && c.collection->deletedAt) {
			    c.collection.reset();
		    }
		    if (c.collection) {
			    c.collection->variables = loadSecretValues(repo, "col", c.collection->id, c.collection->variables);
		    }
		    c.globals = loadSecretValues(repo, "global", std::string(GLOBALS_ROW_ID), loadGlobals(repo));
		    return c;
	    })
	    .get();
}

// Saves a script's variables into the environment (secret values to the keychain) and returns
// the stored record with its secret values as the script left them.
Environment saveScriptVariables(LocalData &local, Environment environment, std::vector<VariableRow> variables) {
	return local
	    .run([environment = std::move(environment), variables = std::move(variables)](Repository &repo) mutable {
		    Environment stored = environment;
		    stored.variables = persistSecretValues(repo, "env", environment.id, variables);
		    stored.updatedAt = nowIso();
		    saveEnvironment(repo, stored);
		    stored.variables = std::move(variables);
		    return stored;
	    })
	    .get();
}

bool isBlank(const std::string &text) {
	return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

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

std::string unresolvedMessage(const std::vector<std::string> &names) {
	return "Unresolved variables: " + joined(names, "{{", "}}");
}

std::string deniedMessage(const std::vector<std::string> &names) {
	return "No access to shared secret " + joined(names, "\u201c", "\u201d") + ". Ask a workspace admin.";
}

void sendRequest(LocalData &local, http::HttpEngine &engine, SendRequest request,
                 std::function<void(std::optional<SendResult>, std::string)> done) {
	auto result = std::make_shared<SendResult>();
	const RequestRecord &draft = request.draft;
	// Nothing to send to: said plainly, before any script runs.
	if (isBlank(draft.url)) {
		done(std::nullopt, std::string(EMPTY_URL_ERROR));
		return;
	}
	SendContext context = loadContext(local, request.draft, request.environment_id);

	// Pre-request script against the active environment's rows.
	std::vector<VariableRow> env_rows = context.environment ? context.environment->variables : std::vector<VariableRow> {};
	if (!isBlank(draft.scripts.preRequest)) {
		ScriptResult pre = runScript(draft.scripts.preRequest, ScriptContext {env_rows, std::nullopt});
		if (pre.error) {
			done(std::nullopt, PRE_REQUEST_ERROR + *pre.error);
			return;
		}
		env_rows = pre.variables;
		if (context.environment) {
			context.environment = saveScriptVariables(local, *context.environment, pre.variables);
			result->environment = context.environment;
		} else {
			result->notices.push_back(NO_ENVIRONMENT_FOR_SCRIPT);
		}
	}

	VariableScope scope;
	scope.environment = env_rows;
	if (context.environment) {
		scope.environmentName = context.environment->name;
	}
	if (context.collection) {
		scope.collection = context.collection->variables;
		scope.collectionName = context.collection->name;
	}
	scope.global = context.globals;
	scope.workspaceVault = request.vault.readable;
	scope.deniedVaultNames = request.vault.denied;

	std::optional<AuthConfig> collection_auth;
	if (context.collection) {
		collection_auth = context.collection->auth;
	}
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
	if (isBlank(resolved.payload.url)) {
		done(std::nullopt, std::string(EMPTY_URL_ERROR));
		return;
	}
	result->url = resolved.payload.url;

	std::string post_script = draft.scripts.postResponse;
	engine.execute(resolved.payload, request.request_id,
	               [result, done, post_script, env_rows](http::HttpResult outcome) mutable {
		               if (!outcome.response) {
			               // Cancelled or failed: no post-response script, nothing kept. The
			               // engine's fixed text comes first; its cause says what went wrong.
			               done(std::nullopt, outcome.cause.empty() ? outcome.error : outcome.error + " \u2014 " + outcome.cause);
			               return;
		               }
		               result->response = toResponseRecord(*outcome.response);
		               // The script runs on its own thread; this one is the engine's I/O thread.
		               startScript(post_script, ScriptContext {env_rows, result->response}, [result, done, post_script](ScriptResult post) {
			               result->tests = std::move(post.tests);
			               if (post.error) {
				               result->post_script_error = POST_RESPONSE_ERROR + *post.error;
			               } else if (!isBlank(post_script)) {
				               result->post_variables = std::move(post.variables);
			               }
			               done(std::move(*result), {});
		               });
	               });
}

void to_json(json &j, const SendResult &r) {
	j = json {{"response", r.response},
	          {"tests", r.tests},
	          {"postScriptError", r.post_script_error ? json(*r.post_script_error) : json(nullptr)},
	          {"postVariables", r.post_variables ? json(*r.post_variables) : json(nullptr)},
	          {"url", r.url},
	          {"environment", r.environment ? json(*r.environment) : json(nullptr)},
	          {"notices", json::array()}};
	for (const auto &notice : r.notices) {
		j["notices"].push_back({{"kind", "info"}, {"message", notice}});
	}
}

void registerSendCommands(bridge::CommandTable &table, LocalData &local, http::HttpEngine &engine) {
	table.add(bridge::callbackCommand(
	    "send_request",
	    {ArgSpec::required_("requestId", JsonType::String), ArgSpec::required_("draft", JsonType::Object),
	     ArgSpec::required_("environmentId", JsonType::String).orNull(), ArgSpec::optional_("vault", JsonType::Object)},
	    [&local, &engine](const json &args, const CallContext &, bridge::Reply reply) {
		    SendRequest request;
		    request.request_id = args["requestId"].get<std::string>();
		    if (request.request_id.find_first_not_of(" \t\r\n") == std::string::npos) {
			    reply(Outcome::failure("requestId is required"));
			    return;
		    }
		    request.draft = args["draft"].get<RequestRecord>();
		    if (args["environmentId"].is_string()) {
			    request.environment_id = args["environmentId"].get<std::string>();
		    }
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
				    reply(Outcome::failure(std::move(error)));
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
	     ArgSpec::required_("variables", JsonType::Array).orNull()},
	    [&local](const json &args, const CallContext &) {
		    HistoryEntry entry = args["entry"].get<HistoryEntry>();
		    if (entry.id.empty()) {
			    entry.id = newUuid();
		    }
		    if (entry.createdAt.empty()) {
			    entry.createdAt = nowIso();
		    }
		    json out {{"environment", nullptr}, {"historyError", nullptr}};
		    if (args["environmentId"].is_string() && args["variables"].is_array()) {
			    std::string id = args["environmentId"].get<std::string>();
			    auto variables = args["variables"].get<std::vector<VariableRow>>();
			    try {
				    auto environment = local.run([id](Repository &repo) { return getEnvironment(repo, id); }).get();
				    if (environment) {
					    out["environment"] = saveScriptVariables(local, *environment, std::move(variables));
				    }
			    } catch (const std::exception &e) {
				    return Outcome::failure(e.what());
			    }
		    }
		    try {
			    local.run([&entry](Repository &repo) { insertHistory(repo, entry); }).get();
		    } catch (const std::exception &e) {
			    out["historyError"] = e.what();
		    }
		    return Outcome::success(std::move(out));
	    }));
}

} // namespace zephra::pipeline
