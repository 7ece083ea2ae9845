#include "runner/run_plan.hpp"

#include <functional>
#include <set>
#include <unordered_map>

namespace zephra::runner {

using namespace data;

// Builds the ordered request list of a run from flat folder and request lists. Children are first
// grouped under their parent id, with "" as the collection level, and folders or requests whose
// parent is missing are attached there too. Then --folder names are resolved to ids, and a
// depth-first walk records each request with its path and its chain of folder ids. Each step
// points into `requests`, so that vector has to stay alive and unmoved while the plan is used.
PlanResult planRun(const std::vector<Folder> &folders, const std::vector<RequestRecord> &requests,
                   const OptString &root_folder_id, const std::vector<std::string> &only_folders) {
	// Children of each parent ("" = collection level).
	std::unordered_map<std::string, std::vector<Folder>> child_folders;
	std::unordered_map<std::string, std::vector<RequestRecord>> child_requests;
	std::unordered_map<std::string, const Folder *> by_id;
	std::unordered_map<std::string, const RequestRecord *> request_by_id;
	for (const auto &folder : folders) {
		child_folders[folder.parentFolderId.value_or("")].push_back(folder);
		by_id[folder.id] = &folder;
	}
	for (const auto &request : requests) {
		child_requests[request.folderId.value_or("")].push_back(request);
		request_by_id[request.id] = &request;
	}
	// A folder whose parent is missing (deleted, or dropped by an import) would never be
	// reached; it hangs from the collection instead, as the sidebar shows it.
	for (const auto &folder : folders) {
		if (folder.parentFolderId && !by_id.count(*folder.parentFolderId)) {
			child_folders[""].push_back(folder);
		}
	}
	for (const auto &request : requests) {
		if (request.folderId && !by_id.count(*request.folderId)) {
			child_requests[""].push_back(request);
		}
	}

	PlanResult result;
	std::set<std::string> selected;
	for (const auto &name : only_folders) {
		bool any = false;
		for (const auto &folder : folders) {
			// A name matches by folder name or by id, and every folder sharing that name is
			// selected.
			if (folder.name == name || folder.id == name) {
				selected.insert(folder.id);
				any = true;
			}
		}
		if (!any) {
			result.error = "No folder named \"" + name + "\" in this collection";
			return result;
		}
	}

	std::vector<std::string> trail_ids;
	std::vector<std::string> trail_names;
	std::function<void(const std::string &, bool)> walk = [&](const std::string &parent, bool inside_selected) {
		for (const auto &folder : sortSiblings(child_folders[parent])) {
			if (std::find(trail_ids.begin(), trail_ids.end(), folder.id) != trail_ids.end()) {
				continue; // a cycle in damaged data; never loop
			}
			trail_ids.push_back(folder.id);
			trail_names.push_back(folder.name);
			// Once a walk is inside a selected folder, everything below it is included.
			walk(folder.id, inside_selected || selected.count(folder.id));
			trail_ids.pop_back();
			trail_names.pop_back();
		}
		// With a selection, a level's own requests are listed only at or below a selected folder,
		// though sub-folders are still walked to find deeper selections. Example: selecting "B"
		// under "A" drops A's own requests but keeps B's.
		if (!inside_selected && !selected.empty()) {
			return;
		}
		for (const auto &request : sortSiblings(child_requests[parent])) {
			std::string path;
			for (const auto &name : trail_names) {
				path += name + "/";
			}
			// Looks the request up by id so the pointer targets the caller's vector rather than
			// the sorted copy; the path reads like "A/B/Name".
			result.steps.push_back(PlannedRequest {request_by_id.at(request.id), path + request.name, trail_ids});
		}
	};
	// The root folder's own name starts every path. An id that matches no folder gives an empty
	// plan with no error.
	if (root_folder_id) {
		if (const auto it = by_id.find(*root_folder_id); it != by_id.end()) {
			trail_ids.push_back(it->second->id);
			trail_names.push_back(it->second->name);
			walk(*root_folder_id, selected.empty() || selected.count(*root_folder_id));
		}
	} else {
		walk("", false);
	}
	return result;
}

} // namespace zephra::runner
