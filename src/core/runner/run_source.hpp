#pragma once

// What a run works on, loaded once before the first request: the collection tree (from a
// Postman file or from the local database), the environment, the globals and the
// command line's variables. Nothing here is written back: a run leaves the user's data as
// it found it.

#include "data/records.hpp"
#include "http/network_settings.hpp"
#include "runner/run_options.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zephra::secrets {
class SecretStore;
}

namespace zephra::runner {

// Scripts a Postman file keeps on the collection and on folders. They run around every
// request below them, outermost first, as they do where such files come from; the database
// has no place for them, so a database source has none.
struct LevelScripts {
	std::string pre_request;
	std::string post_response;
};

struct RunCollection {
	data::Collection collection;
	std::vector<data::Folder> folders;        // live ones only
	std::vector<data::RequestRecord> requests; // live ones only
	data::OptString root_folder_id;           // SOURCE named a folder: run only below it
	std::vector<data::VariableRow> environment;
	data::OptString environment_name;
	std::vector<data::VariableRow> globals;
	LevelScripts collection_scripts;
	std::unordered_map<std::string, LevelScripts> folder_scripts; // by folder id
	std::vector<std::string> warnings; // shown before the run, do not fail it
	// A run from the database: the keychain, where the window caches OAuth 2.0 tokens (the run
	// sends them and fetches or refreshes them the same way), and this machine's network
	// settings (client certificates, CA file, proxy). Absent for a collection file.
	std::shared_ptr<secrets::SecretStore> secrets;
	std::optional<http::NetworkSettings> network;
};

struct SourceResult {
	std::optional<RunCollection> value;
	std::string error; // for exit status 2
};

// SOURCE is read as a file when such a file exists, else looked up in the database of
// `data_dir` (collections by id, then by name; then folders the same way). The database is
// never created by a run: a missing one means no such collection.
SourceResult loadRunSource(const RunOptions &options, const std::filesystem::path &data_dir);

// Reads a Postman collection file into a RunCollection (no environment yet).
SourceResult loadCollectionFile(const std::filesystem::path &file);

// Rows of a Postman environment or globals export, secrets with their values.
struct VariablesFileResult {
	std::optional<std::vector<data::VariableRow>> rows;
	std::string name;
	std::string error;
};
VariablesFileResult loadVariablesFile(const std::filesystem::path &file, const char *what);

// `--env-var KEY=VALUE`: replaces the value of an existing row (and enables it), else adds one.
void applyEnvVars(std::vector<data::VariableRow> &rows, const std::vector<std::pair<std::string, std::string>> &vars);

} // namespace zephra::runner
