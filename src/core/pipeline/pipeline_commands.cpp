/*
 * Registers the pipeline's commands on the table. Variable actions that change the database are
 * queued on the data executor, and each answers through its reply callback from there. They all
 * share one `ViewOnlyNotices` object. The OAuth commands get the system browser and a loader that
 * reads network settings on the data executor. URL, query, variable, paste and request-assembly
 * commands are pure functions of their arguments and answer synchronously. `run_script` answers
 * from the script's own thread.
 */
#include "pipeline/pipeline_commands.hpp"

#include "bridge/command_table.hpp"
#include "data/local_data.hpp"
#include "pipeline/env_paste.hpp"
#include "pipeline/environment_actions.hpp"
#include "pipeline/oauth2_commands.hpp"
#include "pipeline/query_string.hpp"
#include "pipeline/request_assembly.hpp"
#include "pipeline/script_runner.hpp"
#include "pipeline/variables.hpp"

namespace zephra::pipeline {

using bridge::ArgSpec;
using bridge::CallContext;
using bridge::JsonType;
using bridge::Outcome;
using nlohmann::json;

namespace {

std::vector<data::KeyValueRow> rowsArg(const json &args, const char *key) {
	// A missing key or a non-array value gives an empty list, which is what lets `previousRows` be
	// optional. A row that does not convert throws.
	std::vector<data::KeyValueRow> rows;
	auto it = args.find(key);
	if (it == args.end() || !it->is_array()) {
		return rows;
	}
	for (const auto &row : *it) {
		rows.push_back(row.get<data::KeyValueRow>());
	}
	return rows;
}

std::vector<data::VariableRow> variablesArg(const json &args, const char *key) {
	std::vector<data::VariableRow> rows;
	// `at` throws on a missing key. Every caller declares the key required through `rowList`.
	for (const auto &row : args.at(key)) {
		rows.push_back(row.get<data::VariableRow>());
	}
	return rows;
}

ArgSpec rowList(const char *key, bool required = true) {
	// Each element must be an object. Its fields are checked only when it is converted.
	auto list = required ? ArgSpec::required_(key, JsonType::Array) : ArgSpec::optional_(key, JsonType::Array);
	return list.ofElements(ArgSpec::required_("", JsonType::Object));
}

json tokenJson(const VariableToken &token, const VariableScope *scope) {
	json j = token;
	// Only reference tokens, and only with a scope given, get `found` and `description`. Literal
	// text, or a call without a scope, gives the bare serialized token.
	if (token.reference && scope) {
		auto description = describeVariable(token.name, *scope);
		j["found"] = description.found;
		j["description"] = description;
	}
	return j;
}

ArgSpec accessArg() {
	// `role` may be absent or null. `signedIn` and `personalWorkspace` must be booleans.
	return ArgSpec::required_("access", JsonType::Object)
	    .withFields({ArgSpec::optional_("role", JsonType::String).orNull(), ArgSpec::required_("signedIn", JsonType::Boolean),
	                 ArgSpec::required_("personalWorkspace", JsonType::Boolean)});
}

VariableAccess accessOf(const json &args) {
	// Reads the fields declared by `accessArg`, so it is used only in commands that list that
	// argument.
	const auto &a = args["access"];
	return VariableAccess {data::parseRole(bridge::optionalString(a, "role")), a["signedIn"].get<bool>(),
	                       a["personalWorkspace"].get<bool>()};
}

std::optional<PasteMode> pasteModeOf(const std::string &text) {
	// Matching is exact and case-sensitive. "Merge" gives no mode, and the caller fails the
	// command.
	if (text == "merge") {
		return PasteMode::Merge;
	}
	if (text == "replace") {
		return PasteMode::Replace;
	}
	return std::nullopt;
}

// Runs one variables action on the data executor and answers from there. Database and
// keychain failures reach the caller as the command's error text.
void postAction(data::LocalData &data, bridge::Reply reply, std::function<VariableActionResult(data::Repository &)> action) {
	// The success and error callbacks both need the one reply, so they share it through a pointer.
	// Whichever one the executor runs sends the answer.
	auto shared_reply = std::make_shared<bridge::Reply>(std::move(reply));
	// The action's result is serialized to JSON on the executor thread before the reply is sent.
	data.post([action = std::move(action), shared_reply](data::Repository &repo) { (*shared_reply)(Outcome::success(json(action(repo)))); },
	          [shared_reply](const std::string &error) { (*shared_reply)(Outcome::failure(error)); });
}

using VariableJob = std::function<VariableActionResult(data::Repository &, const json &args)>;

bridge::Command variablesCommand(data::LocalData &data, std::string name, std::vector<ArgSpec> args, VariableJob job) {
	return bridge::callbackCommand(std::move(name), std::move(args),
	                               [&data, job = std::move(job)](const json &call_args, const CallContext &, bridge::Reply reply) {
		                               // The call arguments are copied into the job, because it
		                               // runs later on the data executor after this call has
		                               // returned.
		                               postAction(data, std::move(reply), [job, call_args](data::Repository &repo) { return job(repo, call_args); });
	                               });
}

void registerVariableActions(bridge::CommandTable &table, data::LocalData &data) {
	// One notices object is shared by every variables command and across calls. Each lambda holds
	// it by shared pointer, so it lives as long as any of those commands.
	auto notices = std::make_shared<ViewOnlyNotices>();
	table.add(variablesCommand(data, "variables_create_environment",
	                           {accessArg(), ArgSpec::required_("activeCollectionId", JsonType::String).orNull(),
	                            ArgSpec::optional_("creatingEnvironmentId", JsonType::String).orNull()},
	                           [notices](data::Repository &repo, const json &args) {
		                           return createEnvironment(repo, accessOf(args), *notices, bridge::optionalString(args, "activeCollectionId"),
		                                                    bridge::optionalString(args, "creatingEnvironmentId"));
	                           }));
	table.add(variablesCommand(
	    data, "variables_save_environment",
	    {accessArg(), ArgSpec::required_("environment", JsonType::Object)
	                      .withFields({ArgSpec::required_("id", JsonType::String), ArgSpec::required_("collectionId", JsonType::String)})},
	    [notices](data::Repository &repo, const json &args) {
		    return saveEnvironment(repo, accessOf(args), *notices, args["environment"].get<data::Environment>());
	    }));
	table.add(variablesCommand(data, "variables_upsert_environment_variable",
	                           {accessArg(), ArgSpec::required_("activeEnvironmentId", JsonType::String).orNull(),
	                            ArgSpec::required_("name", JsonType::String), ArgSpec::required_("value", JsonType::String)},
	                           [notices](data::Repository &repo, const json &args) {
		                           return upsertEnvironmentVariable(repo, accessOf(args), *notices,
		                                                            bridge::optionalString(args, "activeEnvironmentId"),
		                                                            args["name"].get<std::string>(), args["value"].get<std::string>());
	                           }));
	table.add(variablesCommand(data, "variables_delete_environment", {accessArg(), ArgSpec::required_("id", JsonType::String)},
	                           [notices](data::Repository &repo, const json &args) {
		                           return deleteEnvironment(repo, accessOf(args), *notices, args["id"].get<std::string>());
	                           }));
	table.add(variablesCommand(data, "variables_save_collection_variables",
	                           {accessArg(), ArgSpec::required_("collectionId", JsonType::String), rowList("variables")},
	                           [notices](data::Repository &repo, const json &args) {
		                           return saveCollectionVariables(repo, accessOf(args), *notices, args["collectionId"].get<std::string>(),
		                                                          variablesArg(args, "variables"));
	                           }));
	// `mode` and the destination kind are checked on the calling thread before anything is posted.
	// Bad input is answered at once with `INVALID_ARGS` and never reaches the database.
	table.add(bridge::callbackCommand(
	    "variables_import_paste",
	    {accessArg(), rowList("entries"),
	     ArgSpec::required_("destination", JsonType::Object)
	         .withFields({ArgSpec::required_("kind", JsonType::String), ArgSpec::optional_("environmentId", JsonType::String).orNull(),
	                      ArgSpec::optional_("name", JsonType::String).orNull()}),
	     ArgSpec::required_("mode", JsonType::String), ArgSpec::optional_("activeCollectionId", JsonType::String).orNull(),
	     ArgSpec::optional_("activeEnvironmentId", JsonType::String).orNull()},
	    [&data, notices](const json &args, const CallContext &, bridge::Reply reply) {
		    auto mode = pasteModeOf(args["mode"].get<std::string>());
		    if (!mode) {
			    reply(Outcome::failure(
			        "invalid args `mode` for command `variables_import_paste`: expected \"merge\" or \"replace\"",
			        bridge::error_code::INVALID_ARGS));
			    return;
		    }
		    const auto &d = args["destination"];
		    PasteDestination destination;
		    auto kind = d["kind"].get<std::string>();
		    if (kind == "active") {
			    destination.kind = PasteDestination::Kind::Active;
		    } else if (kind == "environment") {
			    destination.kind = PasteDestination::Kind::Environment;
		    } else if (kind == "new") {
			    destination.kind = PasteDestination::Kind::New;
		    } else {
			    reply(Outcome::failure("invalid args `destination` for command `variables_import_paste`: "
			                           "expected kind \"active\", \"environment\" or \"new\"",
			                           bridge::error_code::INVALID_ARGS));
			    return;
		    }
		    destination.environmentId = bridge::optionalString(d, "environmentId");
		    // A missing or null `name` becomes "".
		    destination.name = bridge::optionalString(d, "name").value_or("");
		    std::vector<PastedVariable> entries;
		    for (const auto &entry : args["entries"]) {
			    entries.push_back(entry.get<PastedVariable>());
		    }
		    auto access = accessOf(args);
		    auto active_collection = bridge::optionalString(args, "activeCollectionId");
		    auto active_environment = bridge::optionalString(args, "activeEnvironmentId");
		    // Everything the action needs is captured by value, because it runs later on the data
		    // executor. `notices` goes in as its shared pointer.
		    postAction(data, std::move(reply), [=](data::Repository &repo) {
			    return importPastedVariables(repo, access, *notices, entries, destination, *mode, active_collection, active_environment);
		    });
	    }));
}

} // namespace

void registerPipelineCommands(bridge::CommandTable &table, data::LocalData &data) {
	registerVariableActions(table, data);
	// The loader blocks on the data executor, so it must not be called from that executor. The
	// OAuth command calls it from its own thread.
	registerOAuth2Commands(table, data.secrets(), oauth::openInSystemBrowser, [&data] {
		return data.run([&data](data::Repository &repo) { return networkSettingsForSend(repo, data.secrets()); }).get();
	});

	// URL bar and params table: called on every keystroke, so they answer at once.
	table.add(bridge::syncCommand("split_url", {ArgSpec::required_("url", JsonType::String)},
	                              [](const json &args, const CallContext &) {
		                              auto parts = splitUrl(args["url"].get<std::string>());
		                              // The answer has three string fields: `base`, `query` and
		                              // `fragment`.
		                              return Outcome::success(
		                                  {{"base", parts.base}, {"query", parts.query}, {"fragment", parts.fragment}});
	                              }));
	table.add(bridge::syncCommand("build_query", {rowList("rows")}, [](const json &args, const CallContext &) {
		return Outcome::success(buildQuery(rowsArg(args, "rows")));
	}));
	table.add(bridge::syncCommand("rebuild_url_with_rows", {ArgSpec::required_("url", JsonType::String), rowList("rows")},
	                              [](const json &args, const CallContext &) {
		                              return Outcome::success(
		                                  rebuildUrlWithRows(args["url"].get<std::string>(), rowsArg(args, "rows")));
	                              }));
	table.add(bridge::syncCommand("parse_query_rows",
	                              {ArgSpec::required_("url", JsonType::String), rowList("previousRows", false)},
	                              [](const json &args, const CallContext &) {
		                              return Outcome::success(
		                                  parseQueryRows(args["url"].get<std::string>(), rowsArg(args, "previousRows")));
	                              }));

	// Variable-aware inputs: highlighting and hover cards.
	table.add(bridge::syncCommand("describe_variable",
	                              {ArgSpec::required_("name", JsonType::String), ArgSpec::required_("scope", JsonType::Object)},
	                              [](const json &args, const CallContext &) {
		                              auto scope = args["scope"].get<VariableScope>();
		                              return Outcome::success(describeVariable(args["name"].get<std::string>(), scope));
	                              }));
	table.add(bridge::syncCommand("split_variable_tokens",
	                              {ArgSpec::required_("text", JsonType::String), ArgSpec::optional_("scope", JsonType::Object)},
	                              [](const json &args, const CallContext &) {
		                              // Without a scope, the tokens come back without `found` or
		                              // `description`.
		                              std::optional<VariableScope> scope;
		                              if (args.contains("scope") && args["scope"].is_object()) {
			                              scope = args["scope"].get<VariableScope>();
		                              }
		                              json out = json::array();
		                              for (const auto &token : splitVariableTokens(args["text"].get<std::string>())) {
			                              out.push_back(tokenJson(token, scope ? &*scope : nullptr));
		                              }
		                              return Outcome::success(std::move(out));
	                              }));
	table.add(bridge::syncCommand("substitute_variables",
	                              {ArgSpec::required_("text", JsonType::String), ArgSpec::required_("scope", JsonType::Object)},
	                              [](const json &args, const CallContext &) {
		                              auto scope = args["scope"].get<VariableScope>();
		                              return Outcome::success(substituteVariables(args["text"].get<std::string>(), scope));
	                              }));

	// "Paste environment variables": the dialog's preview, then the list to save.
	table.add(bridge::syncCommand("parse_env_paste", {ArgSpec::required_("text", JsonType::String)},
	                              [](const json &args, const CallContext &) {
		                              auto parsed = parseEnvPaste(args["text"].get<std::string>());
		                              // `skippedMessage` is built from the number of skipped lines
		                              // only.
		                              return Outcome::success({
		                                  {"entries", parsed.entries},
		                                  {"skipped", parsed.skipped},
		                                  {"skippedMessage", skippedLinesMessage(parsed.skipped.size())},
		                              });
	                              }));
	table.add(bridge::syncCommand(
	    "apply_pasted_variables",
	    {rowList("variables"), rowList("entries"), ArgSpec::required_("mode", JsonType::String)},
	    [](const json &args, const CallContext &) {
		    // An unknown mode fails before any row is converted. This command only computes a list
		    // and never touches the database.
		    auto mode = pasteModeOf(args["mode"].get<std::string>());
		    if (!mode) {
			    return Outcome::failure(
			        "invalid args `mode` for command `apply_pasted_variables`: expected \"merge\" or \"replace\"");
		    }
		    std::vector<PastedVariable> entries;
		    for (const auto &entry : args["entries"]) {
			    entries.push_back(entry.get<PastedVariable>());
		    }
		    return Outcome::success(applyPastedVariables(variablesArg(args, "variables"), entries, *mode));
	    }));

	table.add(bridge::syncCommand("assemble_request",
	                              {ArgSpec::required_("draft", JsonType::Object),
	                               ArgSpec::optional_("collectionAuth", JsonType::Object).orNull(),
	                               ArgSpec::required_("scope", JsonType::Object)},
	                              [](const json &args, const CallContext &) {
		                              auto draft = args["draft"].get<data::RequestRecord>();
		                              std::optional<data::AuthConfig> collection_auth;
		                              // A missing or null `collectionAuth` leaves the collection
		                              // auth empty.
		                              if (auto it = args.find("collectionAuth"); it != args.end() && it->is_object()) {
			                              collection_auth = it->get<data::AuthConfig>();
		                              }
		                              auto scope = args["scope"].get<VariableScope>();
		                              return Outcome::success(
		                                  resolvedPayloadToJson(assembleRequest(draft, collection_auth, scope)));
	                              }));

	// Runs on its own thread; the answer comes from there (or from the watchdog at the limit).
	table.add(bridge::callbackCommand(
	    "run_script",
	    {ArgSpec::required_("code", JsonType::String),
	     ArgSpec::required_("context", JsonType::Object)
	         .withFields({rowList("variables"), ArgSpec::optional_("response", JsonType::Object).orNull()})},
	    [](const json &args, const CallContext &, bridge::Reply reply) {
		    auto context = args["context"].get<ScriptContext>();
		    // Whatever result the script's thread hands back is answered as a success.
		    startScript(args["code"].get<std::string>(), std::move(context),
		                [reply](ScriptResult result) { reply(Outcome::success(json(result))); });
	    }));
}

} // namespace zephra::pipeline
