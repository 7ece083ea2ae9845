/*
 * Checks the tree rules on in-memory folder lists, with no database. Depth counts a folder and its
 * ancestors, height counts the longest chain from a folder down, and the create and move checks
 * compare the two against the five-level limit. FOREST gives a five-deep chain, a two-deep chain
 * and a lone folder to measure against. Descendant listing and the two collection ordering helpers
 * are covered too.
 */
#include "tree/tree_rules.hpp"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::tree;
using data::Collection;
using data::Folder;

namespace {

// Folders given as {id, parent}.
std::vector<Folder> folderRows(std::vector<std::pair<std::string, std::optional<std::string>>> rows) {
	// Every row goes into collection "c". A parent is taken as given, even when no row has that
	// id.
	std::vector<Folder> out;
	for (auto &[id, parent] : rows) {
		Folder f;
		f.id = id;
		f.collectionId = "c";
		f.parentFolderId = parent;
		out.push_back(f);
	}
	return out;
}

// d1 ⊃ d2 ⊃ d3 ⊃ d4 ⊃ d5 ; m1 ⊃ m2 (height 2) ; solo (height 1)
const std::vector<Folder> FOREST = folderRows({{"d1", std::nullopt},
                                         {"d2", "d1"},
                                         {"d3", "d2"},
                                         {"d4", "d3"},
                                         {"d5", "d4"},
                                         {"m1", std::nullopt},
                                         {"m2", "m1"},
                                         {"solo", std::nullopt}});

} // namespace

TEST(TreeRules, DepthAndHeight) {
	EXPECT_EQ(folderDepth(FOREST, "d1"), 1);
	EXPECT_EQ(folderDepth(FOREST, "d5"), 5);
	EXPECT_EQ(folderDepth(FOREST, "missing"), 0);
	EXPECT_EQ(folderHeight(FOREST, "d1"), 5);
	EXPECT_EQ(folderHeight(FOREST, "m1"), 2);
	EXPECT_EQ(folderHeight(FOREST, "solo"), 1);
	// A damaged loop ends the walk instead of hanging.
	auto loop = folderRows({{"x", "y"}, {"y", "x"}});
	// Following x to y and back to x counts two folders before the walk stops.
	EXPECT_EQ(folderDepth(loop, "x"), 2);
	EXPECT_GE(folderHeight(loop, "x"), 1);
}

TEST(TreeRules, CreatingUnderAFolderStopsAtDepthFive) {
	EXPECT_TRUE(canCreateFolderUnder(FOREST, std::nullopt));
	EXPECT_TRUE(canCreateFolderUnder(FOREST, std::string("d4")));
	EXPECT_FALSE(canCreateFolderUnder(FOREST, std::string("d5")));
}

TEST(TreeRules, MovingAFolderKeepsItsDeepestFolderAtDepthFive) {
	struct Case {
		const char *moving;
		std::optional<std::string> target;
		bool allowed;
	};
	const Case cases[] = {
	    {"m1", std::nullopt, true},      // the top level is always fine
	    {"m1", "d3", true},              // height 2 under depth 3: deepest at 5
	    {"m1", "d4", false},             // height 2 under depth 4: deepest at 6
	    {"solo", "d4", true},            // height 1 under depth 4
	    {"solo", "d5", false},           // would sit at depth 6
	    {"m1", "m1", false},             // onto itself
	    {"d1", "d3", false},             // into its own subtree
	    {"d2", "d2", false},
	    {"d3", "solo", true},            // height 3 under depth 1
	    {"d2", "solo", true},            // height 4 under depth 1: deepest at 5
	    {"d1", "solo", false},           // height 5 under depth 1: deepest at 6
	};
	// A failing row is printed as moving and target, with "top" for no parent.
	for (const auto &c : cases) {
		EXPECT_EQ(canMoveFolder(FOREST, c.moving, c.target), c.allowed) << c.moving << " → " << c.target.value_or("top");
	}
}

TEST(TreeRules, DescendantsParentsFirst) {
	// Descendants are listed with parents before children, and the folder itself is left out.
	EXPECT_EQ(descendantFolderIds(FOREST, "d2"), (std::vector<std::string> {"d3", "d4", "d5"}));
	EXPECT_TRUE(descendantFolderIds(FOREST, "solo").empty());
}

TEST(TreeRules, FavouriteSortOrderGoesBelowEveryFavourite) {
	auto col = [](double order, bool favorite) {
		Collection c;
		c.sortOrder = order;
		c.favorite = favorite;
		return c;
	};
	// The lowest favourite is at -2, so the new one goes to -3. The non-favourite at -10 is
	// ignored.
	EXPECT_EQ(favoriteSortOrder({col(3, true), col(-2, true), col(-10, false)}), -3);
	EXPECT_EQ(favoriteSortOrder({col(5, false)}), -1);
	EXPECT_EQ(favoriteSortOrder({}), -1);
	// A lone favourite at 4 still gives -1 rather than 3.
	EXPECT_EQ(favoriteSortOrder({col(4, true)}), -1);
}

TEST(TreeRules, CollectionsListFavouritesFirstThenBySortOrderKeepingTies) {
	auto col = [](const char *id, double order, bool favorite) {
		Collection c;
		c.id = id;
		c.sortOrder = order;
		c.favorite = favorite;
		return c;
	};
	auto ordered = orderCollections({col("a", 2, false), col("b", 1, false), col("f", 9, true), col("c", 1, false), col("g", -1, true)});
	std::vector<std::string> ids;
	for (const auto &c : ordered) {
		ids.push_back(c.id);
	}
	// Favourites come first by sortOrder, g at -1 before f at 9. Then b and c tie at 1 and keep
	// their input order, and a at 2 comes last.
	EXPECT_EQ(ids, (std::vector<std::string> {"g", "f", "b", "c", "a"}));
}
