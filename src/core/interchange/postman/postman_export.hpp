#pragma once

// A collection or one of its folders written as a Postman Collection Format v2.1 file.

#include "data/records.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::interchange {

// The schema identifier the format publishes for v2.1.0.
inline constexpr std::string_view POSTMAN_SCHEMA_V21 = "https://schema.getpostman.com/json/collection/v2.1.0/collection.json";

struct PostmanExport {
	std::string fileName;              // "{name}.postman_collection.json"
	nlohmann::ordered_json document;   // valid when error is empty
	std::string text;                  // the document with two-space indentation
	std::string error;                 // "Secret value leaked at {path}.value"

	bool ok() const {
		return error.empty();
	}
};

// `folders` and `requests` may hold records of other collections and tombstones: only the
// live records of this collection are written. Secret variable values are emptied; request
// scripts go out as the format's events.
PostmanExport exportCollectionFile(const data::Collection &collection, const std::vector<data::Folder> &folders,
                                   const std::vector<data::RequestRecord> &requests);
// The folder's tree under the folder's name, without the collection's variables and auth.
PostmanExport exportFolderFile(const data::Folder &folder, const data::Collection &collection,
                               const std::vector<data::Folder> &folders, const std::vector<data::RequestRecord> &requests);

// The file name made from a collection (or "collection-folder") name: forbidden characters
// removed, blanks as `-`, at most 80 characters, "collection" when nothing is left.
std::string postmanExportFileName(std::string_view name);

// The path ("export.variable[0]") of the first object that carries `secret: true` and a
// non-empty string `value`, if any.
std::optional<std::string> findLeakedSecret(const nlohmann::ordered_json &document);

} // namespace zephra::interchange
