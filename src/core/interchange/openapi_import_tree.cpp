/*
 * Serialises an import tree into one JSON object. The collection, folders, requests and
 * environments are converted by the JSON library. A summary block carries the counts, and each
 * skipped entry becomes an object with path and reason.
 */
#include "interchange/openapi_import_tree.hpp"

namespace zephra::interchange::openapi {

nlohmann::json importTreeToJson(const ImportTree &tree) {
	nlohmann::json skipped = nlohmann::json::array();
	for (const auto &s : tree.summary.skipped) {
		skipped.push_back({{"path", s.path}, {"reason", s.reason}});
	}
	return nlohmann::json {
	    {"collection", tree.collection},
	    {"folders", tree.folders},
	    {"requests", tree.requests},
	    {"environments", tree.environments},
	    {"summary",
	     {{"collections", tree.summary.collections},
	      {"folders", tree.summary.folders},
	      {"requests", tree.summary.requests},
	      {"variables", tree.summary.variables},
	      {"environments", tree.summary.environments},
	      {"skippedScripts", tree.summary.skippedScripts},
	      {"skipped", skipped}}},
	};
}

} // namespace zephra::interchange::openapi
