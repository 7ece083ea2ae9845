/*
 * Registers the bridge commands that import an OpenAPI or Swagger document as a collection tree,
 * and those that list, configure and generate code snippets. import_openapi loads the input
 * through the supplied fetcher and builds an import tree. It then moves non-empty secret
 * environment values out of the tree into a separate list and returns both with a summary notice.
 * generate_snippet takes settings from the call or from the preference store, may write a cached
 * OAuth 2.0 token into the auth block, then builds, generates and optionally highlights the text.
 * Every command that takes a target id checks it against the known snippet targets before reading
 * or writing preferences.
 */
#include "interchange/commands/openapi_snippet_commands.hpp"
#include "interchange/shared/oauth_cached_header.hpp"

#include "bridge/command_table.hpp"
#include "interchange/openapi/openapi_builder.hpp"
#include "interchange/snippets/snippet_generate.hpp"
#include "interchange/snippets/snippet_highlight.hpp"
#include "prefs/preference_store.hpp"

namespace zephra::interchange {

using bridge::ArgSpec;
using bridge::JsonType;
using bridge::Outcome;
using nlohmann::json;

namespace {

// Any count other than exactly 1 takes the plural, so 0 gives "0 folders" and 1 gives "1 request".
std::string plural(int n, const std::string &word) {
	return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Adds the colouring language looked up from the target id, so the caller gets it alongside each
// target's descriptive fields.
json targetJson(const SnippetTarget &t) {
	return json {{"id", t.id},
	             {"language", t.language},
	             {"variant", t.variant},
	             {"label", t.label},
	             {"colouring", snippetColouringLanguage(t.id)}};
}

// Shared failure for every command that rejects an id not found by findSnippetTarget.
Outcome unknownTarget(const std::string &id) {
	return Outcome::failure("Unknown snippet target `" + id + "`");
}

} // namespace

// Each count is pluralised on its own, so 1 request and 3 folders read "1 request, 3 folders".
std::string swaggerImportNotice(const std::string &name, int requests, int folders, const std::string &resolved_url) {
	return "Imported \xE2\x80\x9C" + name + "\xE2\x80\x9D from Swagger \xE2\x80\x94 " + plural(requests, "request") + ", " +
	       plural(folders, "folder") + " \xC2\xB7 " + resolved_url;
}

void registerInterchangeOpenApiSnippetCommands(bridge::CommandTable &table, DocumentFetcher fetch_document,
                                               prefs::PreferenceStore &preferences, secrets::SecretStore *secrets) {
	// Wrapped in both asyncCommand and inBackground, since loading may call `fetch_document` and
	// building walks the whole document.
	table.add(bridge::inBackground(bridge::asyncCommand(
	    "import_openapi",
	    {ArgSpec::required_("input", JsonType::String), ArgSpec::optional_("workspaceId", JsonType::String).orNull(),
	     ArgSpec::optional_("ownerId", JsonType::String).orNull()},
	    [fetch_document](const json &args, const bridge::CallContext &) {
		    const std::string input = args.at("input").get<std::string>();
		    LoadResult loaded = loadOpenApiDocument(input, fetch_document);
		    // A load or build failure ends the command with that step's own error text, and no
		    // partial tree is returned.
		    if (!loaded.loaded) {
			    return Outcome::failure(loaded.error);
		    }
		    OpenApiBuildResult built = buildOpenApiCollection(
		        loaded.loaded->document, OpenApiBuildOptions {bridge::optionalString(args, "workspaceId"), bridge::optionalString(args, "ownerId"), input});
		    if (!built.tree) {
			    return Outcome::failure(built.error);
		    }
		    openapi::ImportTree &tree = *built.tree;
		    // Secret values travel apart from the records, for the keychain; the rows keep "".
		    json secret_values = json::array();
		    // The tree is edited in place before it is serialised, so the returned tree has empty
		    // values for every secret row that had one. Each pulled value is keyed
		    // `env:{environmentId}:{rowId}`, e.g. "env:E1:R2", so the caller can file it against
		    // its row. Secret rows that were already empty are not listed.
		    for (auto &environment : tree.environments) {
			    for (auto &row : environment.variables) {
				    if (row.secret && !row.value.empty()) {
					    secret_values.push_back({{"key", "env:" + environment.id + ":" + row.id}, {"value", row.value}});
					    row.value.clear();
				    }
			    }
		    }
		    // The URL reported back is the one the loader resolved, not the raw `input`.
		    return Outcome::success(json {
		        {"tree", openapi::importTreeToJson(tree)},
		        {"resolvedUrl", loaded.loaded->resolved_url},
		        {"secretValues", secret_values},
		        {"message", swaggerImportNotice(tree.collection.name, tree.summary.requests, tree.summary.folders,
		                                        loaded.loaded->resolved_url)},
		    });
	    })));

	// Lists the targets in the order SNIPPET_TARGETS holds them.
	table.add(bridge::syncCommand("snippet_targets", {}, [](const json &, const bridge::CallContext &) {
		json out = json::array();
		for (const auto &t : SNIPPET_TARGETS) {
			out.push_back(targetJson(t));
		}
		return Outcome::success(out);
	}));

	// On the pool, not the event thread: it may read a cached OAuth 2.0 token from the keychain.
	table.add(bridge::asyncCommand(
	    "generate_snippet",
	    {ArgSpec::required_("target", JsonType::String), ArgSpec::required_("request", JsonType::Object),
	     ArgSpec::optional_("collectionAuth", JsonType::Object).orNull(),
	     ArgSpec::optional_("settings", JsonType::Object).orNull(), ArgSpec::optional_("highlight", JsonType::Boolean)},
	    [&preferences, secrets](const json &args, const bridge::CallContext &) {
		    const std::string target = args.at("target").get<std::string>();
		    // Checked before the request is parsed, so an unknown target fails without touching
		    // the other arguments.
		    if (!findSnippetTarget(target)) {
			    return unknownTarget(target);
		    }
		    // Settings sent with the call are normalised and take precedence. An absent or null
		    // `settings` falls back to those stored for this target.
		    SnippetSettings settings = args.contains("settings") && args["settings"].is_object()
		                                   ? normaliseSnippetSettings(args["settings"])
		                                   : loadSnippetSettings(preferences, target);
		    data::RequestRecord request = args.at("request").get<data::RequestRecord>();
		    std::optional<data::AuthConfig> collection_auth;
		    if (args.contains("collectionAuth") && args["collectionAuth"].is_object()) {
			    collection_auth = args["collectionAuth"].get<data::AuthConfig>();
		    }
		    if (secrets) {
			    // The token an OAuth 2.0 block would send now, cached for the request or, when
			    // it inherits, for its collection.
			    bool inherits = request.auth.type == "inherit";
			    // An inheriting request borrows the collection's auth block, so the token is
			    // written into `collection_auth`. With no collection auth supplied there is
			    // nothing to fill. The cache is looked up under scope "col" with the collection
			    // id, or "req" with the request id.
			    data::AuthConfig *auth = inherits ? (collection_auth ? &*collection_auth : nullptr) : &request.auth;
			    if (auth) {
				    if (auto header = cachedOAuthAuthorization(*secrets, *auth, inherits ? "col" : "req",
				                                               inherits ? request.collectionId : request.id)) {
					    // The cached header is split at its first space into scheme and token,
					    // e.g. "Bearer abc" gives prefix "Bearer" and token "abc".
					    size_t space = header->find(' ');
					    auth->oauth2HeaderPrefix = header->substr(0, space);
					    auth->oauth2AccessToken = header->substr(space + 1);
				    }
			    }
		    }
		    // Built after the token step, so an inherited OAuth 2.0 block already carries the
		    // cached token.
		    SnippetRequest snippet_request = buildSnippetRequest(request, collection_auth, settings);
		    std::string text = *generateSnippet(target, snippet_request, settings);
		    json out = {{"target", target}, {"text", text}, {"language", snippetColouringLanguage(target)}};
		    // `lines` is only present when `highlight` is true; otherwise the caller gets plain
		    // text plus its colouring language.
		    if (args.value("highlight", false)) {
			    out["lines"] = highlightSnippet(text, snippetColouringLanguage(target));
		    }
		    return Outcome::success(out);
	    }));

	table.add(bridge::syncCommand("snippet_preferences", {ArgSpec::optional_("target", JsonType::String)},
	                              [&preferences](const json &args, const bridge::CallContext &) {
		                              // Without a target argument the stored current target is
		                              // used. That value is validated too, so a stored id no
		                              // longer in the list also fails.
		                              std::string target = args.contains("target") ? args["target"].get<std::string>()
		                                                                           : loadSnippetTarget(preferences);
		                              if (!findSnippetTarget(target)) {
			                              return unknownTarget(target);
		                              }
		                              return Outcome::success(json {
		                                  {"target", target},
		                                  {"settings", snippetSettingsToJson(loadSnippetSettings(preferences, target))}});
	                              }));

	table.add(bridge::syncCommand("set_snippet_target", {ArgSpec::required_("target", JsonType::String)},
	                              [&preferences](const json &args, const bridge::CallContext &) {
		                              std::string target = args.at("target").get<std::string>();
		                              if (!findSnippetTarget(target)) {
			                              return unknownTarget(target);
		                              }
		                              // After saving, the reply carries the settings stored for
		                              // the newly chosen target.
		                              saveSnippetTarget(preferences, target);
		                              return Outcome::success(json {
		                                  {"target", target},
		                                  {"settings", snippetSettingsToJson(loadSnippetSettings(preferences, target))}});
	                              }));

	table.add(bridge::syncCommand(
	    "set_snippet_settings",
	    {ArgSpec::required_("target", JsonType::String), ArgSpec::required_("settings", JsonType::Object)},
	    [&preferences](const json &args, const bridge::CallContext &) {
		    std::string target = args.at("target").get<std::string>();
		    if (!findSnippetTarget(target)) {
			    return unknownTarget(target);
		    }
		    // The reply echoes what saveSnippetSettings returns, not the raw `settings` argument.
		    SnippetSettings saved = saveSnippetSettings(preferences, target, args.at("settings"));
		    return Outcome::success(json {{"target", target}, {"settings", snippetSettingsToJson(saved)}});
	    }));
}

} // namespace zephra::interchange
