#pragma once

// What an import produces before anything is saved: new records with fresh ids and one import
// time, and the counts the import dialog reports.

#include "data/records.hpp"

#include <string>
#include <vector>

namespace zephra::interchange::openapi {

struct SkippedItem {
	std::string path;
	std::string reason;
};

struct ImportSummary {
	int collections = 0;
	int folders = 0;
	int requests = 0;
	int variables = 0;
	int environments = 0;
	int skippedScripts = 0;
	std::vector<SkippedItem> skipped;
};

struct ImportTree {
	data::Collection collection;
	std::vector<data::Folder> folders;
	std::vector<data::RequestRecord> requests;
	std::vector<data::Environment> environments;
	ImportSummary summary;
};

// Memory (camel-case) form: `collection`, `folders`, `requests`, `environments`, `summary`.
nlohmann::json importTreeToJson(const ImportTree &tree);

// The same answer as text, with `extra` members added, written record by record so that no tree
// of the whole import is built (a tree of 300 000 requests takes gigabytes). The requests and
// folders are released from `tree` once written.
std::string importTreeToJsonText(ImportTree &tree, const nlohmann::json &extra);

// The same text, leaving `tree` as it is (it may be read by another thread meanwhile, e.g. while
// it is saved); `releaseImportRecords` then lets go of the requests and folders.
std::string importTreeAnswerText(const ImportTree &tree, const nlohmann::json &extra);
void releaseImportRecords(ImportTree &tree);

} // namespace zephra::interchange::openapi
