// The cookie table: what a send changes is merged with what others stored meanwhile, the
// dialog's edits are checked, and each workspace keeps its own jar.
#include "data/cookie_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zephra;
using namespace zephra::data;

namespace {

// expires defaults to 0; the expiry test shows such a cookie is kept at any listing time, like a
// session cookie.
StoredCookie cookie(const std::string &domain, const std::string &name, const std::string &value, std::int64_t expires = 0) {
	StoredCookie c;
	c.domain = domain;
	c.name = name;
	c.value = value;
	c.expires = expires;
	return c;
}

// Renders each cookie as "domain name=value", so a list and its order compare as strings. The
// expectations below are ordered by domain, then by name.
std::vector<std::string> names(const std::vector<StoredCookie> &cookies) {
	std::vector<std::string> out;
	for (const auto &c : cookies) {
		out.push_back(c.domain + " " + c.name + "=" + c.value);
	}
	return out;
}

// A repository on a temporary file with no secret store or hooks. NOW is a fixed clock value
// passed to each listing, so expiry checks never depend on the real time.
struct CookieStoreTest : ::testing::Test {
	testkit::TempDir dir;
	Repository repo {Database::open(dir / "orvane.db"), nullptr, nullptr};
	static constexpr std::int64_t NOW = 1'800'000'000;
};

TEST_F(CookieStoreTest, ASendWritesOnlyWhatItChanged) {
	// With an empty before-list, every cookie in the after-list is stored as new.
	applyCookieChanges(repo, "w1", {}, {cookie("a.test", "keep", "1"), cookie("a.test", "gone", "1"), cookie("a.test", "edit", "1")});
	auto start = listCookies(repo, "w1", NOW);
	ASSERT_EQ(start.size(), 3u);
	// Meanwhile another send stored a cookie of its own and changed one this send also holds.
	applyCookieChanges(repo, "w1", start, [&] {
		auto jar = start;
		jar.push_back(cookie("b.test", "other", "1"));
		return jar;
	}());
	// This send deleted one and changed another; "keep" it did not touch.
	std::vector<StoredCookie> after {cookie("a.test", "keep", "1"), cookie("a.test", "edit", "2")};
	// Compared with start, this send deletes "gone", changes "edit" and leaves "keep". The other
	// send's cookie is in neither list, so it stays.
	applyCookieChanges(repo, "w1", start, after);
	EXPECT_EQ(names(listCookies(repo, "w1", NOW)), (std::vector<std::string> {"a.test edit=2", "a.test keep=1", "b.test other=1"}));
	// The row's id survives a change of value: the dialog's selection stays on it.
	auto byName = [](const std::vector<StoredCookie> &jar, const std::string &name) {
		// Dereferences the found iterator, so the name must be in the jar.
		return std::find_if(jar.begin(), jar.end(), [&](const StoredCookie &c) { return c.name == name; })->id;
	};
	EXPECT_EQ(byName(listCookies(repo, "w1", NOW), "edit"), byName(start, "edit"));
}

TEST_F(CookieStoreTest, ExpiredCookiesLeaveOnTheNextListing) {
	// "old" expired one second before NOW, "fresh" lasts 60 more, and "session" has 0.
	applyCookieChanges(repo, "w1", {}, {cookie("a.test", "old", "1", NOW - 1), cookie("a.test", "fresh", "1", NOW + 60), cookie("a.test", "session", "1")});
	EXPECT_EQ(names(listCookies(repo, "w1", NOW)), (std::vector<std::string> {"a.test fresh=1", "a.test session=1"}));
	// The listing also deletes the expired row from the table, not just hides it.
	EXPECT_EQ(repo.db.selectValue("SELECT count(*) FROM cookies WHERE name = 'old'"), 0);
}

TEST_F(CookieStoreTest, EachWorkspaceHasItsOwnJar) {
	applyCookieChanges(repo, "w1", {}, {cookie("a.test", "k", "team")});
	// The empty workspace id is a jar of its own, separate from w1's.
	applyCookieChanges(repo, "", {}, {cookie("a.test", "k", "local")});
	EXPECT_EQ(names(listCookies(repo, "w1", NOW)), std::vector<std::string> {"a.test k=team"});
	EXPECT_EQ(names(listCookies(repo, "", NOW)), std::vector<std::string> {"a.test k=local"});
	auto team = listCookies(repo, "w1", NOW)[0];
	// Deletion is scoped by workspace and returns whether a row was removed.
	EXPECT_FALSE(deleteCookie(repo, "", team.id)) << "another workspace's id deletes nothing";
	EXPECT_TRUE(deleteCookie(repo, "w1", team.id));
	EXPECT_TRUE(listCookies(repo, "w1", NOW).empty());
	EXPECT_EQ(listCookies(repo, "", NOW).size(), 1u);
}

TEST_F(CookieStoreTest, ClearingAllOrOneDomain) {
	applyCookieChanges(repo, "w1", {}, {cookie("a.test", "x", "1"), cookie("a.test", "y", "1"), cookie("b.test", "z", "1")});
	// The domain matches ignoring case and its leading dot, so ".A.test" clears both a.test
	// cookies; the return value is the count removed.
	EXPECT_EQ(clearCookies(repo, "w1", std::string(".A.test")), 2);
	EXPECT_EQ(names(listCookies(repo, "w1", NOW)), std::vector<std::string> {"b.test z=1"});
	// nullopt clears the workspace's whole jar.
	EXPECT_EQ(clearCookies(repo, "w1", std::nullopt), 1);
	EXPECT_TRUE(listCookies(repo, "w1", NOW).empty());
}

TEST_F(CookieStoreTest, EditsAreCheckedBeforeTheyAreStored) {
	struct Case {
		const char *what;
		StoredCookie cookie;
		const char *error;
	} cases[] = {
	    {"no name", cookie("a.test", "", "1"), "Cookie name is required"},
	    {"name with a space", cookie("a.test", "a b", "1"), "Cookie name may not contain spaces, ';', ',' or '='"},
	    {"name with =", cookie("a.test", "a=b", "1"), "Cookie name may not contain spaces, ';', ',' or '='"},
	    {"value with ;", cookie("a.test", "a", "1; Path=/"), "Cookie value may not contain ';' or control characters"},
	    {"value with a line break", cookie("a.test", "a", "1\r\nX: y"), "Cookie value may not contain ';' or control characters"},
	    {"no domain", cookie("", "a", "1"), "Cookie domain is required"},
	    {"domain with a slash", cookie("a.test/x", "a", "1"), "Cookie domain is not a host name"},
	    {"path without a slash", [] { auto c = cookie("a.test", "a", "1"); c.path = "api"; return c; }(), "Cookie path must start with '/'"},
	    {"bad SameSite", [] { auto c = cookie("a.test", "a", "1"); c.sameSite = "Loose"; return c; }(), "SameSite must be Strict, Lax or None"},
	};
	// Each refused save returns no cookie and exactly the listed message.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		auto result = saveCookie(repo, "w1", c.cookie);
		EXPECT_FALSE(result.cookie);
		EXPECT_EQ(result.error, c.error);
	}
	EXPECT_TRUE(listCookies(repo, "w1", NOW).empty()) << "a refused edit stores nothing";
}

TEST_F(CookieStoreTest, AnEditReplacesTheCookieItNames) {
	auto first = saveCookie(repo, "w1", cookie(".Api.Test", "sid", "1"));
	ASSERT_TRUE(first.cookie) << first.error;
	// Saving stores the domain lower-cased and without its leading dot.
	EXPECT_EQ(first.cookie->domain, "api.test");
	StoredCookie changed = *first.cookie;
	changed.domain = "www.test";
	changed.value = "2";
	changed.secure = true;
	auto second = saveCookie(repo, "w1", changed);
	ASSERT_TRUE(second.cookie);
	// Editing keeps the id even when the domain changes, so the row is replaced rather than a new
	// one added.
	EXPECT_EQ(second.cookie->id, first.cookie->id);
	auto all = listCookies(repo, "w1", NOW);
	ASSERT_EQ(all.size(), 1u);
	EXPECT_EQ(all[0].domain, "www.test");
	EXPECT_EQ(all[0].value, "2");
	EXPECT_TRUE(all[0].secure);
	// A new cookie under the identity of a stored one takes its place instead of doubling it.
	auto twin = saveCookie(repo, "w1", cookie("www.test", "sid", "3"));
	ASSERT_TRUE(twin.cookie);
	EXPECT_EQ(names(listCookies(repo, "w1", NOW)), std::vector<std::string> {"www.test sid=3"});
}

} // namespace
