#pragma once

// The order a run sends requests in: the collection tree walked depth first, each level's
// child folders before its own requests, siblings by sort order (ties by name) — the order
// the sidebar shows and an exported file keeps.

#include "data/records.hpp"

#include <string>
#include <vector>

namespace zephra::runner {

struct PlannedRequest {
	const data::RequestRecord *request; // points into the collection the plan was made from
	std::string path;                    // "Folder/Sub/Request name"
	std::vector<std::string> folder_ids; // outermost first
};

struct PlanResult {
	std::vector<PlannedRequest> steps;
	std::string error; // a --folder name that matches nothing
};

// `root_folder_id` limits the walk to one folder (and its sub-folders). Each `only_folders`
// entry names a folder (by name or id) whose requests are run; the selected folders keep tree
// order and a request under two selected folders runs once.
PlanResult planRun(const std::vector<data::Folder> &folders, const std::vector<data::RequestRecord> &requests,
                   const data::OptString &root_folder_id, const std::vector<std::string> &only_folders);

} // namespace zephra::runner
