#pragma once

// Postman Collection Format v2.1 (and v2.0, which has the same item tree) collections and
// Postman environment exports, read into new records. Pure functions of parsed JSON: nothing
// is saved here and nothing throws; a document of the wrong kind comes back as an error.

#include "data/records.hpp"
#include "interchange/shared/openapi_import_tree.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::interchange {

// One shape for every import's result, shared with the OpenAPI reader.
using ImportTree = openapi::ImportTree;
using ImportSummary = openapi::ImportSummary;
using SkippedItem = openapi::SkippedItem;

inline constexpr std::string_view NOT_A_COLLECTION = "Not a Postman Collection v2.1 JSON file";
inline constexpr std::string_view NOT_AN_ENVIRONMENT = "Not a Postman environment export JSON";
inline constexpr std::string_view NOT_POSTMAN = "Not a Postman Collection v2.1 or environment export";

// Files larger than this are refused before reading: the value tree of a JSON document takes
// several times its text, and no real collection comes near it.
inline constexpr std::uintmax_t MAX_POSTMAN_FILE_BYTES = 64ull * 1024 * 1024;

struct PostmanImportOptions {
	data::OptString workspaceId;
	data::OptString ownerId; // also createdBy and updatedBy
};

// A JSON object with an array `item`; no schema version is tested.
bool isPostmanCollection(const nlohmann::json &document);
// A JSON object with an array `values`, a string `name` and no `item` key.
bool isPostmanEnvironment(const nlohmann::json &document);

struct PostmanCollectionResult {
	std::optional<ImportTree> tree;
	std::string error; // NOT_A_COLLECTION
};
// The collection, its folders (at most MAX_FOLDER_DEPTH levels) and requests in creation order,
// and one derived environment holding the collection variables and every referenced name.
PostmanCollectionResult buildPostmanCollection(const nlohmann::json &document, const PostmanImportOptions &options);

struct PostmanEnvironmentImport {
	data::Environment environment;
	ImportSummary summary;
};
struct PostmanEnvironmentResult {
	std::optional<PostmanEnvironmentImport> value;
	std::string error; // NOT_AN_ENVIRONMENT
};
PostmanEnvironmentResult buildPostmanEnvironment(const nlohmann::json &document, const std::string &collection_id);

// `{{ name }}` references as imports read them: a name starting with a letter or `_`, then
// letters, digits, `_`, `.` or `-`. Names in order of appearance, repeats included.
std::vector<std::string> postmanVariableReferences(std::string_view text);

// Reading a document: the text must be JSON nested at most base::MAX_JSON_DEPTH levels.
struct PostmanDocument {
	std::optional<nlohmann::json> json;
	std::string error; // the parser's message, or the file's
};
PostmanDocument readPostmanText(std::string_view text);
PostmanDocument readPostmanFile(const std::filesystem::path &file);

nlohmann::json importSummaryToJson(const ImportSummary &summary);

} // namespace zephra::interchange
