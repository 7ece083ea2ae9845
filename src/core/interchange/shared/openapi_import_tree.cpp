#include "interchange/shared/openapi_import_tree.hpp"

#include "base/memory_release.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace zephra::interchange::openapi {

namespace {

using nlohmann::json;

json summaryToJson(const ImportSummary &summary) {
	json skipped = json::array();
	for (const auto &s : summary.skipped) {
		skipped.push_back({{"path", s.path}, {"reason", s.reason}});
	}
	return {{"collections", summary.collections},
	        {"folders", summary.folders},
	        {"requests", summary.requests},
	        {"variables", summary.variables},
	        {"environments", summary.environments},
	        {"skippedScripts", summary.skippedScripts},
	        {"skipped", skipped}};
}

// As the transports write every answer: invalid UTF-8 replaced, never thrown on.
void appendJson(std::string &out, const json &value) {
	out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Calls `write(text)` for each piece of the answer in order.
template <typename Write>
void writeAnswer(const ImportTree &tree, const json &extra, Write &&write) {
	std::string piece;
	auto member = [&](const char *key, bool first) {
		piece = first ? "{" : ",";
		appendJson(piece, key);
		piece += ':';
		write(piece);
	};
	auto records = [&](const auto &list) {
		write("[");
		bool first = true;
		for (const auto &record : list) {
			piece = first ? "" : ",";
			appendJson(piece, json(record));
			write(piece);
			first = false;
		}
		write("]");
	};
	// Members in the order a tree would write them (sorted by key).
	json rest = extra;
	rest["summary"] = summaryToJson(tree.summary);
	member("collection", true);
	piece.clear();
	appendJson(piece, json(tree.collection));
	write(piece);
	member("environments", false);
	records(tree.environments);
	member("folders", false);
	records(tree.folders);
	// The other members sort before or after "requests".
	auto others = [&](bool before_requests) {
		for (const auto &[key, value] : rest.items()) {
			if ((key < "requests") != before_requests) {
				continue;
			}
			member(key.c_str(), false);
			piece.clear();
			appendJson(piece, value);
			write(piece);
		}
	};
	others(true);
	member("requests", false);
	records(tree.requests);
	others(false);
	write("}");
}

} // namespace

json importTreeToJson(const ImportTree &tree) {
	return json {
	    {"collection", tree.collection},
	    {"folders", tree.folders},
	    {"requests", tree.requests},
	    {"environments", tree.environments},
	    {"summary", summaryToJson(tree.summary)},
	};
}

std::string importTreeAnswerText(const ImportTree &tree, const json &extra) {
	// Sized once from a sample of the requests (most of the text), so the string does not double
	// its room while the records are still held; what the sample misses grows it as usual.
	constexpr size_t SAMPLE = 512;
	size_t sampled = 0;
	size_t sample_count = std::min(SAMPLE, tree.requests.size());
	for (size_t i = 0; i < sample_count; i++) {
		sampled += json(tree.requests[i]).dump(-1, ' ', false, json::error_handler_t::replace).size() + 1;
	}
	size_t estimate = sample_count ? sampled / sample_count * tree.requests.size() * 11 / 10 : 0;
	std::string out;
	// Also room for the envelope the transports wrap around a result, so that needs no second copy.
	out.reserve(estimate + 64 * 1024);
	base::preferHugePages(out.data(), out.capacity());
	writeAnswer(tree, extra, [&out](std::string_view text) { out.append(text); });
	if (out.capacity() - out.size() < 64) {
		out.reserve(out.size() + 64);
	}
	return out;
}

void releaseImportRecords(ImportTree &tree) {
	tree.requests.clear();
	tree.requests.shrink_to_fit();
	tree.folders.clear();
	tree.folders.shrink_to_fit();
}

std::string importTreeToJsonText(ImportTree &tree, const json &extra) {
	std::string out = importTreeAnswerText(tree, extra);
	releaseImportRecords(tree);
	return out;
}

} // namespace zephra::interchange::openapi
