#include "http/body_encoding.hpp"
#include "http/http_payload.hpp"
#include "http/response_sink.hpp"
#include "http_test_support.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zephra::http {
namespace {

namespace fs = std::filesystem;

std::string patterned(size_t size) {
	std::string bytes(size, '\0');
	for (size_t i = 0; i < size; i++) {
		bytes[i] = static_cast<char>('a' + (i * 31 + i / 4093) % 26);
	}
	return bytes;
}

// The spilled file must hold exactly the bytes that arrived, however libcurl cut them: the
// writes are gathered into blocks, and pieces that straddle a block edge, fill it exactly or
// are larger than a whole block take different paths.
TEST(ResponseBodySink, SpillFileHoldsTheBodyWhateverThePieceSizes) {
	constexpr size_t MiB = 1024 * 1024;
	struct Case {
		const char *name;
		std::vector<size_t> pieces; // repeated until the body is used up
	};
	const Case cases[] = {
	    {"16 KiB pieces, as libcurl hands them over", {16 * 1024}},
	    {"odd sizes that straddle every block edge", {1, 16383, 700001, 3}},
	    {"whole pieces larger than a block", {3 * MiB + 7}},
	    {"a piece that fills the waiting block exactly", {2 * MiB + 1, MiB - 1, MiB, 5}},
	    {"one byte past the inline limit, then one piece", {INLINE_BODY_LIMIT + 1, 5 * MiB}},
	};
	const std::string body = patterned(9 * MiB + 12345);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		testkit::TempDir dir;
		ResponseBodySink sink(dir.path());
		sink.setContentType("application/octet-stream");
		size_t at = 0;
		for (size_t k = 0; at < body.size(); k++) {
			size_t n = std::min(c.pieces[k % c.pieces.size()], body.size() - at);
			ASSERT_TRUE(sink.append(std::string_view(body).substr(at, n))) << sink.error();
			at += n;
		}
		HttpResponsePayload response;
		ASSERT_TRUE(sink.finish(response)) << sink.error();
		EXPECT_EQ(response.body_bytes, body.size());
		EXPECT_TRUE(response.body_truncated);
		ASSERT_TRUE(response.body_spill_path);
		EXPECT_TRUE(testkit::readFile(*response.body_spill_path) == body) << "spill file differs from the body";
		EXPECT_EQ(response.body_encoding, "utf8");
		EXPECT_EQ(response.body, body.substr(0, TEXT_PREVIEW_CHARS));
	}
}

TEST(ResponseBodySink, DiscardingMidBodyRemovesThePartialSpillFile) {
	testkit::TempDir dir;
	{
		ResponseBodySink sink(dir.path());
		ASSERT_TRUE(sink.append(patterned(INLINE_BODY_LIMIT + 100)));
		ASSERT_TRUE(sink.append(patterned(1000))); // still waiting in the block, not on disk
		EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
		sink.discard();
		EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
	}
	{
		// Dropped without finish (a failed transfer): the same.
		ResponseBodySink sink(dir.path());
		ASSERT_TRUE(sink.append(patterned(INLINE_BODY_LIMIT + 100)));
	}
	EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

// The ASCII fast path reads 64 and 8 bytes at a time; a non-ASCII byte anywhere in or across
// those windows must still be looked at.
TEST(IsValidUtf8, FindsANonAsciiByteAtEveryOffsetOfTheWideWindows) {
	for (size_t at = 0; at < 200; at++) {
		std::string bad(200, 'x');
		bad[at] = '\xFF';
		EXPECT_FALSE(isValidUtf8(bad)) << "0xFF at " << at;
		std::string good(200, 'x');
		good.replace(at, 2, "\xC3\xA9");
		good.resize(200);
		EXPECT_EQ(isValidUtf8(good), at < 199) << "é at " << at; // at 199 only its lead byte is left
	}
}

} // namespace
} // namespace zephra::http
