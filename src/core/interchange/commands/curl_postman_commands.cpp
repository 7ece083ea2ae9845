/*
 * Registers bridge commands that turn curl command lines and collection documents into stored
 * records, and records back into curl text or export files. Parsing, building and export run on
 * the calling thread; database reads and writes go through LocalData. For the saving commands,
 * persistThen posts the save job and routes both its outcome and any executor error to the same
 * reply. That reply is moved into a shared_ptr so the validation branches, the posted job and the
 * error handler can all reach it.
 */
#include "interchange/commands/curl_postman_commands.hpp"

#include "base/memory_release.hpp"

#include "bridge/command_table.hpp"
#include "data/local_data.hpp"
#include "http/body_encoding.hpp"
#include "interchange/curl/curl_build.hpp"
#include "interchange/curl/curl_export.hpp"
#include "interchange/curl/curl_import.hpp"
#include "interchange/curl/curl_parse.hpp"
#include "interchange/curl/curl_request_name.hpp"
#include "interchange/postman/postman_export.hpp"
#include "interchange/postman/postman_import.hpp"
#include "interchange/shared/import_persist.hpp"
#include "interchange/shared/oauth_cached_header.hpp"
#include "pipeline/network_profile.hpp"
#include "prefs/atomic_file.hpp"

#include <future>
#include <memory>

namespace zephra::interchange {

using bridge::ArgSpec;
using bridge::JsonType;
using bridge::Outcome;
using nlohmann::json;

namespace {

// Messages quote paths and outside text; the bridge can only carry valid UTF-8.
std::string safeMessage(const std::string &text) {
	// Invalid UTF-8 is replaced lossily rather than rejected, so a message that quotes arbitrary
	// bytes can still be sent.
	return http::isValidUtf8(text) ? text : http::decodeUtf8Lossy(text);
}

double optionalNumber(const json &args, const char *key) {
	auto it = args.find(key);
	// A missing or non-number value reads as 0; for example, an absent collectionSortOrder gives
	// 0.
	return it != args.end() && it->is_number() ? it->get<double>() : 0;
}

ArgSpec optionalId(const char *key) {
	// An optional string argument that may also be null.
	return ArgSpec::optional_(key, JsonType::String).orNull();
}

std::string plural(size_t n) {
	// Pluralising suffix: 1 gives "request", while 0 or 2 give "requests".
	return n == 1 ? "" : "s";
}

std::string inQuotes(const std::string &text) {
	return "\xE2\x80\x9C" + text + "\xE2\x80\x9D";
}

// Answers from the data executor; failures keep their message.
void persistThen(data::LocalData &data, std::shared_ptr<bridge::Reply> reply, std::function<Outcome(data::Repository &)> job) {
	// Both the job and the error handler hold the reply, so it stays alive for whichever one the
	// executor calls. Executor error text passes through safeMessage first.
	data.post([reply, job = std::move(job)](data::Repository &repo) { (*reply)(job(repo)); },
	          [reply](const std::string &error) { (*reply)(Outcome::failure(safeMessage(error))); });
}

void importPostman(const json &args, data::LocalData &data, bridge::Reply reply) {
	auto shared_reply = std::make_shared<bridge::Reply>(std::move(reply));
	data::OptString text = bridge::optionalString(args, "text");
	data::OptString path = bridge::optionalString(args, "path");
	// Exactly one source is required. Both present or both absent compare equal and are refused
	// with INVALID_ARGS. Text alone gives false versus true and proceeds.
	if (!text == !path) {
		(*shared_reply)(Outcome::failure("invalid args `text` for command `import_postman`: give either `text` or `path`",
		                                 bridge::error_code::INVALID_ARGS));
		return;
	}
	// persist defaults to true; false returns the built result without touching the database.
	bool persist = args.value("persist", true);
	PostmanDocument document = text ? readPostmanText(*text) : readPostmanFile(*path);
	if (!document.json) {
		(*shared_reply)(Outcome::failure(safeMessage(document.error.empty() ? "Invalid JSON" : document.error)));
		return;
	}
	// An environment document is tested before the collection test and needs a target collection
	// id.
	if (isPostmanEnvironment(*document.json)) {
		data::OptString collection_id = bridge::optionalString(args, "activeCollectionId");
		if (!collection_id) {
			(*shared_reply)(Outcome::failure("Select a collection before importing an environment"));
			return;
		}
		auto built = buildPostmanEnvironment(*document.json, *collection_id);
		// The parsed document is dropped as soon as the records are built, so it is not held while
		// the answer is made or the rows are saved.
		document.json.reset();
		if (!built.value) {
			(*shared_reply)(Outcome::failure(built.error));
			return;
		}
		auto env = std::make_shared<PostmanEnvironmentImport>(std::move(*built.value));
		size_t n = env->environment.variables.size();
		json result {{"kind", "environment"},
		             {"environment", env->environment},
		             {"summary", importSummaryToJson(env->summary)},
		             {"message", "Imported environment " + inQuotes(env->environment.name) + " (" + std::to_string(n) + " variable" + plural(n) + ")"}};
		if (!persist) {
			(*shared_reply)(Outcome::success(std::move(result)));
			return;
		}
		// The result is captured by value and returned unchanged once the environment has been
		// saved.
		persistThen(data, shared_reply, [env, result = std::move(result)](data::Repository &repo) {
			persistImportedEnvironment(repo, env->environment);
			return Outcome::success(result);
		});
		return;
	}
	// A document that is neither an environment nor a collection is refused with NOT_POSTMAN.
	if (!isPostmanCollection(*document.json)) {
		(*shared_reply)(Outcome::failure(std::string(NOT_POSTMAN)));
		return;
	}
	auto built = buildPostmanCollection(*document.json, {bridge::optionalString(args, "workspaceId"), bridge::optionalString(args, "ownerId")});
	document.json.reset();
	// The document's tree is many small blocks; hand them back before the answer text is made.
	base::releaseFreedMemory();
	if (!built.tree) {
		(*shared_reply)(Outcome::failure(built.error));
		return;
	}
	auto tree = std::make_shared<ImportTree>(std::move(*built.tree));
	size_t r = tree->requests.size();
	size_t f = tree->folders.size();
	// The message counts only the first environment's variables; with no environments it reports
	// 0.
	size_t v = tree->environments.empty() ? 0 : tree->environments.front().variables.size();
	std::string message = "Imported " + inQuotes(tree->collection.name) + " \xE2\x80\x94 " + std::to_string(r) + " request" + plural(r) + ", " +
	                      std::to_string(f) + " folder" + plural(f) + " \xC2\xB7 " + std::to_string(v) + " env variable" + plural(v);
	json extra {{"kind", "collection"}, {"message", message}};
	// Without persistence the answer text is built here, on the calling thread.
	if (!persist) {
		(*shared_reply)(Outcome::successText(openapi::importTreeToJsonText(*tree, extra)));
		return;
	}
	// The answer is written on a thread of its own while the rows are saved: both only read the
	// records, and for a large collection each takes seconds.
	auto answer = std::make_shared<std::future<std::string>>(
	    std::async(std::launch::async, [tree, extra = std::move(extra)] { return openapi::importTreeAnswerText(*tree, extra); }));
	// The save runs first and only then waits on the future, so saving and text building overlap.
	// The records are released only after both are done, since both read the same tree.
	persistThen(data, shared_reply, [tree, answer](data::Repository &repo) {
		persistImportTree(repo, *tree);
		std::string text = answer->get();
		openapi::releaseImportRecords(*tree);
		return Outcome::successText(std::move(text));
	});
}

Outcome exportPostman(const json &args) {
	auto collection = args["collection"].get<data::Collection>();
	std::vector<data::Folder> folders;
	// The full folder and request lists are converted even for a single-folder export, because the
	// folder export also takes the whole lists.
	for (const auto &f : args["folders"]) {
		folders.push_back(f.get<data::Folder>());
	}
	std::vector<data::RequestRecord> requests;
	for (const auto &r : args["requests"]) {
		requests.push_back(r.get<data::RequestRecord>());
	}
	PostmanExport exported;
	if (data::OptString folder_id = bridge::optionalString(args, "folderId")) {
		// folderId must name one of the given folders; otherwise the command fails and names the
		// id.
		auto folder = std::find_if(folders.begin(), folders.end(), [&](const data::Folder &f) { return f.id == *folder_id; });
		if (folder == folders.end()) {
			return Outcome::failure("folder " + *folder_id + " is not among the given folders");
		}
		exported = exportFolderFile(*folder, collection, folders, requests);
	} else {
		exported = exportCollectionFile(collection, folders, requests);
	}
	if (!exported.ok()) {
		return Outcome::failure(exported.error);
	}
	json result {{"fileName", exported.fileName}, {"text", exported.text}};
	if (data::OptString path = bridge::optionalString(args, "path")) {
		// With a path, the export text is also written there atomically and the path is echoed
		// back. A write failure fails the whole command even though the text was built.
		if (std::string failed = prefs::writeFileAtomically(*path, exported.text); !failed.empty()) {
			return Outcome::failure(safeMessage(failed));
		}
		result["path"] = *path;
	}
	return Outcome::success(std::move(result));
}

} // namespace

void registerInterchangeCurlPostmanCommands(bridge::CommandTable &table, data::LocalData &data) {
	table.add(bridge::syncCommand("parse_curl",
	                              {ArgSpec::required_("text", JsonType::String), ArgSpec::optional_("templateEnv", JsonType::Boolean)},
	                              [](const json &args, const bridge::CallContext &) {
		                              CurlBuildOptions options;
		                              // templateEnv defaults to true when absent.
		                              options.templateEnv = args.value("templateEnv", true);
		                              return Outcome::success(curlImportToJson(parseAndBuildCurl(args["text"].get<std::string>(), options)));
	                              }));
	table.add(bridge::syncCommand("looks_like_curl", {ArgSpec::required_("text", JsonType::String)},
	                              [](const json &args, const bridge::CallContext &) {
		                              return Outcome::success(looksLikeCurl(args["text"].get<std::string>()));
	                              }));
	// The command as this machine would send the request: its network settings and, for an
	// OAuth 2.0 block of the request's own, the token cached for it.
	table.add(bridge::asyncCommand("curl_from_request", {ArgSpec::required_("request", JsonType::Object)},
	                               [&data](const json &args, const bridge::CallContext &) {
		                               auto request = args["request"].get<data::RequestRecord>();
		                               CurlContext context;
		                               try {
			                               // This async command blocks on get() until the stored
			                               // network settings are read. An exception leaves
			                               // context.network at its default.
			                               context.network =
			                                   data.run([](data::Repository &repo) { return pipeline::storedNetworkSettings(repo); }).get();
		                               } catch (const std::exception &) {
			                               // No database (it failed to open): the command without them.
		                               }
		                               // The cached authorization is looked up in the secrets
		                               // store by "req" and the request's id, from the request's
		                               // own auth block.
		                               context.oauthAuthorization = cachedOAuthAuthorization(data.secrets(), request.auth, "req", request.id);
		                               return Outcome::success(curlFromRequest(request, context));
	                               }));
	table.add(bridge::syncCommand("suggest_request_name",
	                              {ArgSpec::required_("name", JsonType::String), ArgSpec::required_("method", JsonType::String),
	                               ArgSpec::required_("url", JsonType::String)},
	                              [](const json &args, const bridge::CallContext &) {
		                              return Outcome::success(suggestRequestName(args["name"].get<std::string>(), args["method"].get<std::string>(),
		                                                                         args["url"].get<std::string>()));
	                              }));

	table.add(bridge::callbackCommand(
	    "import_curl",
	    {ArgSpec::required_("text", JsonType::String), optionalId("collectionId"), optionalId("workspaceId"), optionalId("ownerId"),
	     ArgSpec::optional_("collectionSortOrder", JsonType::Number), ArgSpec::optional_("requestSortOrder", JsonType::Number)},
	    [&data](const json &args, const bridge::CallContext &, bridge::Reply reply) {
		    auto shared_reply = std::make_shared<bridge::Reply>(std::move(reply));
		    CurlImport import = parseAndBuildCurl(args["text"].get<std::string>(), CurlBuildOptions {true});
		    // A command line that does not parse is still a bridge success. The answer is the
		    // import's own JSON, and nothing is saved.
		    if (!import.ok()) {
			    (*shared_reply)(Outcome::success(curlImportToJson(import)));
			    return;
		    }
		    CurlImportTarget target {bridge::optionalString(args, "collectionId"), bridge::optionalString(args, "workspaceId"), bridge::optionalString(args, "ownerId"),
		                             optionalNumber(args, "collectionSortOrder"), optionalNumber(args, "requestSortOrder")};
		    // The build moves into a shared_ptr so the posted job owns it after this callback has
		    // returned.
		    auto build = std::make_shared<CurlBuild>(std::move(*import.build));
		    persistThen(data, shared_reply, [build, target](data::Repository &repo) {
			    SavedCurlImport saved = persistCurlImport(repo, *build, target);
			    return Outcome::success(json {{"ok", true}, {"build", curlBuildToJson(*build)}, {"saved", savedCurlImportToJson(saved)}});
		    });
	    }));

	table.add(bridge::inBackground(bridge::callbackCommand(
	    "import_postman",
	    {ArgSpec::optional_("text", JsonType::String), ArgSpec::optional_("path", JsonType::String), optionalId("workspaceId"),
	     optionalId("ownerId"), optionalId("activeCollectionId"), ArgSpec::optional_("persist", JsonType::Boolean)},
	    [&data](const json &args, const bridge::CallContext &, bridge::Reply reply) { importPostman(args, data, std::move(reply)); })));

	// Any import tree (the OpenAPI reader's too) saved the way `import_postman` saves its own.
	table.add(bridge::callbackCommand(
	    "save_import_tree",
	    {ArgSpec::required_("tree", JsonType::Object)
	         .withFields({ArgSpec::required_("collection", JsonType::Object).withFields({ArgSpec::required_("id", JsonType::String)}),
	                      ArgSpec::optional_("folders", JsonType::Array).ofElements(ArgSpec::required_("", JsonType::Object)),
	                      ArgSpec::optional_("requests", JsonType::Array).ofElements(ArgSpec::required_("", JsonType::Object)),
	                      ArgSpec::optional_("environments", JsonType::Array).ofElements(ArgSpec::required_("", JsonType::Object))})},
	    [&data](const json &args, const bridge::CallContext &, bridge::Reply reply) {
		    // The schema has already required tree.collection.id, and any folders, requests or
		    // environments must be arrays of objects. Each record is therefore converted straight
		    // away.
		    const json &in = args["tree"];
		    auto tree = std::make_shared<ImportTree>();
		    tree->collection = in["collection"].get<data::Collection>();
		    // Converts each element to the vector's element type; a key that is absent leaves that
		    // vector empty.
		    auto read = [&in](const char *key, auto &out) {
			    if (auto it = in.find(key); it != in.end()) {
				    for (const auto &record : *it) {
					    out.push_back(record.get<typename std::decay_t<decltype(out)>::value_type>());
				    }
			    }
		    };
		    read("folders", tree->folders);
		    read("requests", tree->requests);
		    read("environments", tree->environments);
		    persistThen(data, std::make_shared<bridge::Reply>(std::move(reply)), [tree](data::Repository &repo) {
			    persistImportTree(repo, *tree);
			    // Answers null once the tree has been saved.
			    return Outcome::success(json(nullptr));
		    });
	    }));

	// Works only from the records in its arguments; no database access and no callback are
	// involved.
	table.add(bridge::asyncCommand(
	    "export_postman",
	    {ArgSpec::required_("collection", JsonType::Object).withFields({ArgSpec::required_("id", JsonType::String)}),
	     ArgSpec::required_("folders", JsonType::Array).ofElements(ArgSpec::required_("", JsonType::Object)),
	     ArgSpec::required_("requests", JsonType::Array).ofElements(ArgSpec::required_("", JsonType::Object)),
	     optionalId("folderId"), ArgSpec::optional_("path", JsonType::String)},
	    [](const json &args, const bridge::CallContext &) { return exportPostman(args); }));
}

} // namespace zephra::interchange
