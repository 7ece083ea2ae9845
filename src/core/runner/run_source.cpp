/*
 * Loads what a run works on. The source is either a collection file, parsed through the
 * interchange readers, or a collection or folder found by id or name in the local database.
 * loadRunSource picks the path by whether SOURCE is an existing regular file. It then layers on an
 * environment file or database environment, a globals file, and finally the command line's
 * variables. Database reads go through tryRun, which waits on each LocalData job and turns a
 * thrown exception into an error string. Keychain failures while filling secret values become
 * warnings rather than failures.
 */
#include "runner/run_source.hpp"

#include "base/text.hpp"
#include "data/database.hpp"
#include "data/local_data.hpp"
#include "interchange/postman/postman_import.hpp"
#include "pipeline/network_profile.hpp"
#include "secrets/secret_store.hpp"

#include <nlohmann/json.hpp>

namespace zephra::runner {

namespace fs = std::filesystem;
using namespace data;

namespace {

// Every error path in this file returns through here, so a failed SourceResult has no value and a
// non-empty message.
SourceResult failure(std::string message) {
	return SourceResult {std::nullopt, std::move(message)};
}

// The error_code overload makes a missing or unreadable path count as false instead of throwing. A
// directory is also not a regular file, so a directory name given as SOURCE is looked up in the
// database.
bool isRegularFile(const fs::path &path) {
	std::error_code ec;
	return fs::is_regular_file(path, ec);
}

// Runs a repository job and turns a thrown DataError into a message.
template <typename T, typename F>
std::optional<T> tryRun(LocalData &local, F job, std::string &error) {
	// get() blocks until the repository job has finished. Any std::exception thrown by the job or
	// the wait is caught below and reported through `error`.
	try {
		return local.run(std::move(job)).get();
	} catch (const std::exception &e) {
		error = e.what();
		return std::nullopt;
	}
}

// Returns the rows untouched when none is marked secret, so the keychain is never touched for
// plain variables. If loading fails, the original rows come back with a warning, and the run goes
// on instead of failing.
std::vector<VariableRow> withSecrets(LocalData &local, std::string_view scope, const std::string &owner,
                                     std::vector<VariableRow> rows, std::vector<std::string> &warnings) {
	bool any_secret = false;
	for (const auto &row : rows) {
		any_secret = any_secret || row.secret;
	}
	if (!any_secret) {
		return rows;
	}
	std::string error;
	auto loaded = tryRun<std::vector<VariableRow>>(
	    local, [&](Repository &repo) { return loadSecretValues(repo, scope, owner, rows); }, error);
	if (!loaded) {
		warnings.push_back("Secret values could not be read from the keychain (" + error + "); they are empty in this run");
		return rows;
	}
	return *loaded;
}

// Search order: live collections by id, then by name, then live folders by id, then by name. The
// first step with any hit decides. Exactly one hit yields a run; zero or several hits fail.
SourceResult loadFromDatabase(const RunOptions &options, const fs::path &data_dir) {
	fs::path file = data_dir / std::string(DATABASE_FILE_NAME);
	std::string not_found = "No collection file, collection or folder named \"" + options.source + "\"";
	// Checked before opening so a run never creates a database; a missing file reads as "no such
	// collection", with the path appended.
	if (!isRegularFile(file)) {
		return failure(not_found + " (no local database at " + file.string() + ")");
	}
	// Held by shared_ptr because the same store is handed to the result as run.secrets and must
	// outlive this function. LocalData only gets a reference.
	auto secrets = std::make_shared<secrets::SecretStore>(secrets::Backend::Keychain);
	LocalData local(file, *secrets);
	// open() returns an empty string on success, otherwise the error text.
	if (std::string failed = local.open(); !failed.empty()) {
		return failure(std::string(LOAD_FAILURE_PREFIX) + failed);
	}
	// `matches` counts name hits so an ambiguous name can be reported with its count. `kind` names
	// what was searched, for that message.
	struct Found {
		std::optional<Collection> collection;
		std::optional<Folder> folder;
		int matches = 0;
		std::string kind;
	};
	std::string error;
	const std::string &key = options.source;
	auto found = tryRun<Found>(
	    local,
	    [&](Repository &repo) {
		    Found f;
		    auto collections = listCollections(repo);
		    // Soft-deleted collections are dropped first, so they never match and their folders
		    // are never searched.
		    std::erase_if(collections, [](const Collection &c) { return c.deletedAt.has_value(); });
		    for (const auto &c : collections) {
			    // An id hit returns at once, so an id wins over any collection whose name equals
			    // the same text.
			    if (c.id == key) {
				    f.collection = c;
				    f.matches = 1;
				    return f;
			    }
		    }
		    // Every name hit is counted; `collection` keeps the last one, which is used only when
		    // exactly one matched.
		    for (const auto &c : collections) {
			    if (c.name == key) {
				    f.collection = c;
				    f.matches++;
			    }
		    }
		    // Any collection name hit ends the search, so a folder with the same name as a
		    // collection is never considered.
		    if (f.matches) {
			    f.kind = "collections";
			    return f;
		    }
		    // Live folders of every live collection, each paired with its collection so a folder
		    // hit also knows which tree to load.
		    std::vector<std::pair<Collection, Folder>> all;
		    for (const auto &c : collections) {
			    for (auto &folder : listFolders(repo, c.id)) {
				    if (!folder.deletedAt) {
					    all.emplace_back(c, std::move(folder));
				    }
			    }
		    }
		    for (const auto &[c, folder] : all) {
			    if (folder.id == key) {
				    f.collection = c;
				    f.folder = folder;
				    f.matches = 1;
				    return f;
			    }
		    }
		    for (const auto &[c, folder] : all) {
			    if (folder.name == key) {
				    f.collection = c;
				    f.folder = folder;
				    f.matches++;
			    }
		    }
		    // Set even with zero matches. The caller reports not_found then and never shows
		    // `kind`.
		    f.kind = "folders";
		    return f;
	    },
	    error);
	if (!found) {
		return failure(error);
	}
	if (found->matches == 0) {
		return failure(not_found);
	}
	// For example, two live collections named "API" give: 2 collections are named "API"; give its
	// id instead.
	if (found->matches > 1) {
		return failure(std::to_string(found->matches) + " " + found->kind + " are named \"" + key + "\"; give its id instead");
	}
	RunCollection run;
	run.collection = *found->collection;
	run.secrets = secrets;
	// If this job throws, run.network stays unset and the run continues. A secret-read problem
	// reported inside the result only adds a warning.
	if (auto network = tryRun<pipeline::NetworkForSend>(
	        local, [&](Repository &repo) { return pipeline::networkSettingsForSend(repo, *secrets); }, error)) {
		if (!network->error.empty()) {
			run.warnings.push_back("The network settings' secrets could not be read from the keychain (" + network->error + ")");
		}
		run.network = std::move(network->settings);
	}
	// The whole collection tree is still loaded below; root_folder_id is what narrows the run to
	// this folder.
	if (found->folder) {
		run.root_folder_id = found->folder->id;
	}
	// Copied into a local first so the lambdas below can capture it by reference.
	const std::string collection_id = run.collection.id;
	// Loads every folder and request of the collection and drops soft-deleted ones, keeping the
	// header's "live ones only" rule.
	auto tree = tryRun<std::pair<std::vector<Folder>, std::vector<RequestRecord>>>(
	    local,
	    [&](Repository &repo) {
		    auto folders = listFolders(repo, collection_id);
		    auto requests = listRequests(repo, collection_id);
		    std::erase_if(folders, [](const Folder &f) { return f.deletedAt.has_value(); });
		    std::erase_if(requests, [](const RequestRecord &r) { return r.deletedAt.has_value(); });
		    return std::make_pair(std::move(folders), std::move(requests));
	    },
	    error);
	if (!tree) {
		return failure(error);
	}
	run.folders = std::move(tree->first);
	run.requests = std::move(tree->second);
	run.collection.variables = withSecrets(local, "col", collection_id, run.collection.variables, run.warnings);
	// A failed globals load leaves run.globals empty and the run goes on.
	auto globals = tryRun<Globals>(local, [](Repository &repo) { return loadGlobals(repo); }, error);
	if (globals) {
		run.globals = withSecrets(local, "global", std::string(GLOBALS_ROW_ID), *globals, run.warnings);
	}

	// The environment: a file, a name among the collection's, or the active one.
	if (!options.environment || !isRegularFile(*options.environment)) {
		// Taken only when no environment is given or the given one is not an existing file. A file
		// environment is read later by loadRunSource.
		auto environments = tryRun<std::vector<Environment>>(
		    local, [&](Repository &repo) { return listEnvironments(repo, collection_id); }, error);
		if (!environments) {
			return failure(error);
		}
		const Environment *chosen = nullptr;
		for (const auto &env : *environments) {
			// With an option, this picks the first environment whose name or id equals it; without
			// one, the first marked active.
			if (options.environment ? (env.name == *options.environment || env.id == *options.environment) : env.isActive) {
				chosen = &env;
				break;
			}
		}
		// A given but unmatched name fails. With no option and no active environment, the
		// environment stays empty.
		if (options.environment && !chosen) {
			return failure("No environment file or environment of \u201c" + run.collection.name + "\u201d named \"" +
			               *options.environment + "\"");
		}
		if (chosen) {
			run.environment = withSecrets(local, "env", chosen->id, chosen->variables, run.warnings);
			run.environment_name = chosen->name;
		}
	}
	return SourceResult {std::move(run), {}};
}

// The `event` array of a collection or folder: `exec` lines joined, blank ones ignored, a later
// event of the same kind replacing an earlier one (as requests' own scripts are read).
LevelScripts levelScripts(const nlohmann::json &owner) {
	// Example: exec ["a", "", 5, "b"] becomes "a\n\n\nb". Non-string lines turn into empty ones,
	// and a plain string exec is taken whole.
	LevelScripts scripts;
	auto events = owner.find("event");
	// A missing or non-array `event` gives empty scripts.
	if (events == owner.end() || !events->is_array()) {
		return scripts;
	}
	for (const auto &event : *events) {
		if (!event.is_object() || !event.contains("script") || !event["script"].is_object()) {
			continue;
		}
		const auto &script = event["script"];
		std::string text;
		if (auto exec = script.find("exec"); exec != script.end() && exec->is_array()) {
			for (size_t i = 0; i < exec->size(); i++) {
				text += (i ? "\n" : "") + ((*exec)[i].is_string() ? (*exec)[i].get<std::string>() : std::string());
			}
		} else if (exec != script.end() && exec->is_string()) {
			text = exec->get<std::string>();
		}
		auto listen = event.find("listen");
		// Blank text is skipped before `listen` is read, so a blank later event never clears an
		// earlier script. Listen values other than prerequest and test are ignored.
		if (base::isBlank(text) || listen == event.end() || !listen->is_string()) {
			continue;
		}
		if (*listen == "prerequest") {
			scripts.pre_request = std::move(text);
		} else if (*listen == "test") {
			scripts.post_response = std::move(text);
		}
	}
	return scripts;
}

// Pairs folder items with the folders the import made of them: it creates them in this same
// walk order, leaving out the levels deeper than the limit.
void collectFolderScripts(const nlohmann::json &items, int depth, const std::vector<Folder> &folders, size_t &next,
                          std::unordered_map<std::string, LevelScripts> &out) {
	// `next` is one index shared across the recursion, advanced once per folder item at a depth
	// below the limit. Each folder item is matched to folders[next] in walk order.
	if (!items.is_array()) {
		return;
	}
	for (const auto &item : items) {
		// Items without an `item` array member are requests and are skipped.
		if (!item.is_object() || !item.contains("item")) {
			continue;
		}
		// Items at or past the limit take no folder slot. Their children are walked at the same
		// depth, so they take none either.
		if (depth >= MAX_FOLDER_DEPTH) {
			collectFolderScripts(item["item"], depth, folders, next, out);
			continue;
		}
		// Stops when the folders run out rather than reading past the vector.
		if (next >= folders.size()) {
			return;
		}
		LevelScripts scripts = levelScripts(item);
		const std::string &id = folders[next++].id;
		// Only folders with at least one script get a map entry.
		if (!scripts.pre_request.empty() || !scripts.post_response.empty()) {
			out[id] = std::move(scripts);
		}
		collectFolderScripts(item["item"], depth + 1, folders, next, out);
	}
}

} // namespace

SourceResult loadCollectionFile(const fs::path &file) {
	// Order: read JSON, check it is a collection, build the tree, then read the collection and
	// folder scripts from the same JSON.
	interchange::PostmanDocument document = interchange::readPostmanFile(file);
	if (!document.json) {
		return failure(file.string() + " is not a readable JSON file: " + document.error);
	}
	if (!interchange::isPostmanCollection(*document.json)) {
		return failure(file.string() + ": " + std::string(interchange::NOT_A_COLLECTION));
	}
	auto built = interchange::buildPostmanCollection(*document.json, {});
	if (!built.tree) {
		return failure(file.string() + ": " + built.error);
	}
	RunCollection run;
	run.collection = std::move(built.tree->collection);
	run.folders = std::move(built.tree->folders);
	run.requests = std::move(built.tree->requests);
	run.collection_scripts = levelScripts(*document.json);
	size_t next = 0;
	// Starts at depth 0 and slot 0, matching the order in which buildPostmanCollection created
	// run.folders.
	collectFolderScripts((*document.json)["item"], 0, run.folders, next, run.folder_scripts);
	// Every skipped item becomes a warning. Collection-level script notices for the collection
	// itself are the exception when scripts were skipped, because levelScripts above already read
	// them.
	for (const auto &skipped : built.tree->summary.skipped) {
		if (built.tree->summary.skippedScripts > 0 && skipped.path == run.collection.name &&
		    skipped.reason.find("collection-level script") != std::string::npos) {
			continue; // the run reads them itself
		}
		run.warnings.push_back(skipped.path + ": " + skipped.reason);
	}
	return SourceResult {std::move(run), {}};
}

// `what` labels the message, giving for example "Environment file x.json: ..." on a build error.
// `rows` stays empty on any error, which is what callers test.
VariablesFileResult loadVariablesFile(const fs::path &file, const char *what) {
	VariablesFileResult out;
	interchange::PostmanDocument document = interchange::readPostmanFile(file);
	if (!document.json) {
		out.error = std::string(what) + " file " + file.string() + " is not readable JSON: " + document.error;
		return out;
	}
	auto built = interchange::buildPostmanEnvironment(*document.json, "");
	if (!built.value) {
		out.error = std::string(what) + " file " + file.string() + ": " + built.error;
		return out;
	}
	out.rows = std::move(built.value->environment.variables);
	out.name = built.value->environment.name;
	return out;
}

// Each pair changes only the first row with that key, or appends a new row with a fresh id. Pairs
// apply in order, so KEY=1 then KEY=2 leaves "2", because the second pair finds the row the first
// one added.
void applyEnvVars(std::vector<VariableRow> &rows, const std::vector<std::pair<std::string, std::string>> &vars) {
	for (const auto &[key, value] : vars) {
		bool set = false;
		for (auto &row : rows) {
			if (row.key == key) {
				row.value = value;
				row.enabled = true;
				set = true;
				break;
			}
		}
		if (!set) {
			rows.push_back(VariableRow {newUuid(), key, value, true, false});
		}
	}
}

// The source is loaded first. An existing environment file then replaces any database environment.
// A globals file replaces the globals, and the command-line variables are applied last so they
// override both.
SourceResult loadRunSource(const RunOptions &options, const fs::path &data_dir) {
	SourceResult result =
	    isRegularFile(options.source) ? loadCollectionFile(options.source) : loadFromDatabase(options, data_dir);
	if (!result.value) {
		return result;
	}
	RunCollection &run = *result.value;
	if (options.environment && isRegularFile(*options.environment)) {
		auto env = loadVariablesFile(*options.environment, "Environment");
		if (!env.rows) {
			return failure(env.error);
		}
		run.environment = std::move(*env.rows);
		run.environment_name = env.name;
	} else if (options.environment && !run.environment_name) {
		return failure("Environment file not found: " + *options.environment);
	}
	// Not checked for existence here; an unreadable path comes back as loadVariablesFile's read
	// error.
	if (options.globals) {
		auto globals = loadVariablesFile(*options.globals, "Globals");
		if (!globals.rows) {
			return failure(globals.error);
		}
		run.globals = std::move(*globals.rows);
	}
	applyEnvVars(run.environment, options.env_vars);
	return result;
}

} // namespace zephra::runner
