// The sidebar orders its own lists on every change (a drag, a favourite); this runs the same
// table of cases as its Vitest suite, so the tree it shows and the core's order cannot drift.
#include "tree/tree_rules.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zephra::tree {
namespace {

using nlohmann::json;

// Reads the whole file at TREE_ORDER_CASES_FILE. If it cannot be read, the text is empty and
// json::parse throws, which fails the test.
json sharedCases() {
	std::ifstream in(TREE_ORDER_CASES_FILE, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return json::parse(text.str());
}

template <typename Record>
std::vector<std::string> idsOf(const std::vector<Record> &records) {
	std::vector<std::string> ids;
	for (const auto &r : records) {
		ids.push_back(r.id);
	}
	return ids;
}

TEST(SharedTreeOrderCases, Collections) {
	json cases = sharedCases()["collections"];
	// A missing key reads as null, and null counts as empty, so an absent table cannot pass with
	// no cases run.
	ASSERT_FALSE(cases.empty());
	for (const auto &c : cases) {
		std::vector<data::Collection> items;
		for (const auto &item : c["items"]) {
			data::Collection collection;
			collection.id = item["id"].get<std::string>();
			collection.sortOrder = item["sortOrder"].get<double>();
			collection.favorite = item["favorite"].get<bool>();
			items.push_back(collection);
		}
		// The case label is printed so a failure names its row in the table.
		EXPECT_EQ(idsOf(orderCollections(items)), c["order"].get<std::vector<std::string>>()) << c["label"].get<std::string>();
	}
}

TEST(SharedTreeOrderCases, FoldersAndRequests) {
	json cases = sharedCases()["siblings"];
	ASSERT_FALSE(cases.empty());
	for (const auto &c : cases) {
		std::vector<data::Folder> folders;
		std::vector<data::RequestRecord> requests;
		for (const auto &item : c["items"]) {
			data::Folder folder;
			folder.id = item["id"].get<std::string>();
			folder.sortOrder = item["sortOrder"].get<double>();
			folders.push_back(folder);
			// Each item becomes both a folder and a request with the same id and sortOrder, so one
			// expected order checks that orderFolders and orderRequests agree.
			data::RequestRecord request;
			request.id = folder.id;
			request.sortOrder = folder.sortOrder;
			requests.push_back(request);
		}
		auto expected = c["order"].get<std::vector<std::string>>();
		EXPECT_EQ(idsOf(orderFolders(folders)), expected) << c["label"].get<std::string>();
		EXPECT_EQ(idsOf(orderRequests(requests)), expected) << c["label"].get<std::string>();
	}
}

} // namespace
} // namespace zephra::tree
