/*
 * Tests the SigV4 signer at three levels: signSigV4 on its own against fixed vectors and path
 * cases, signPayloadSigV4 on request payloads (URL rewriting, header replacement and body hash by
 * mode), and whole requests built by assembleRequest and sent through HttpEngine to a byte-level
 * server that recomputes the signature from what it received. The first two levels share SUITE_KEY
 * and SUITE_DATE, so the expected canonical strings and signatures stay fixed. A change to
 * canonical form therefore shows up first as a vector mismatch, and in the end-to-end test as a
 * 403 whose body holds the server's canonical request.
 */
#include "pipeline/aws_sigv4.hpp"

#include "http/http_engine.hpp"
#include "pipeline/request_assembly.hpp"
#include "pipeline_fixtures.hpp"
#include "support/raw_http_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <sstream>

namespace zephra::pipeline {
namespace {

using Headers = std::vector<http::HeaderPair>;

// The region and service here form the credential scope "us-east-1/service" that every expected
// Authorization value in the vector and payload tests contains.
const AwsSigV4Key SUITE_KEY {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", "us-east-1", "service"};
// Passed as the signing time; its first eight characters become the scope date in the string to
// sign and in the Credential part of Authorization.
constexpr const char *SUITE_DATE = "20150830T123600Z";
// Used as the payload hash for requests without a body, so it is also the last line of those
// cases' expected canonical requests.
constexpr const char *EMPTY_HASH = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Cases of AWS's published SigV4 test suite (fixed key, region, service and date above): the
// request, and the canonical request, string to sign and signature the suite gives for it.
struct SuiteCase {
	// Shown through SCOPED_TRACE so a failure names the case.
	const char *name;
	SigV4Request request;
	// Only compared when non-empty; the test checks the first character, so an empty string skips
	// the comparison.
	const char *canonical; // "" where only the signature is checked
	// Only the final line of the string to sign; the test prepends the fixed algorithm, timestamp
	// and scope lines before comparing.
	const char *string_to_sign_hash;
	const char *signature;
};

// Each case copies base, so the header lists are independent and the cases do not share state.
std::vector<SuiteCase> suiteCases() {
	Headers base {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", SUITE_DATE}};
	// Inserts the extra headers at index 1, between Host and X-Amz-Date. The expected canonical
	// requests list the headers sorted by lowercase name anyway, so the input order is not what
	// makes them match.
	auto with = [&](Headers extra) {
		Headers h = base;
		h.insert(h.begin() + 1, extra.begin(), extra.end());
		return h;
	};
	return {
	    {"get-vanilla", {"GET", "/", "", base, EMPTY_HASH},
	     "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n"
	     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
	     "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63",
	     "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
	    {"post-vanilla", {"POST", "/", "", base, EMPTY_HASH}, "", "",
	     "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
	    {"get-vanilla-query-order-key-case", {"GET", "/", "Param2=value2&Param1=value1", base, EMPTY_HASH},
	     "GET\n/\nParam1=value1&Param2=value2\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\n"
	     "host;x-amz-date\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
	     "", "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
	    {"get-header-value-trim",
	     {"GET", "/", "", with({{"My-Header1", " value1"}, {"My-Header2", " \"a   b   c\""}}), EMPTY_HASH},
	     "GET\n/\n\nhost:example.amazonaws.com\nmy-header1:value1\nmy-header2:\"a b c\"\nx-amz-date:20150830T123600Z\n\n"
	     "host;my-header1;my-header2;x-amz-date\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
	     "a726db9b0df21c14f559d0a978e563112acb1b9e05476f0a6a1c7d68f28605c7",
	     "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
	    {"post-x-www-form-urlencoded",
	     {"POST", "/", "", {{"Content-Type", "application/x-www-form-urlencoded"}, base[0], base[1]}, sha256Hex("Param1=value1")},
	     "POST\n/\n\ncontent-type:application/x-www-form-urlencoded\nhost:example.amazonaws.com\n"
	     "x-amz-date:20150830T123600Z\n\ncontent-type;host;x-amz-date\n"
	     "9095672bbd1f56dfc5b65f3e153adc8731a4a654192329106275f4c7b24d0b6e",
	     "", "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a"},
	    {"get-utf8", {"GET", "/\xE1\x88\xB4", "", base, EMPTY_HASH},
	     "GET\n/%E1%88%B4\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n"
	     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
	     "", "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
	};
}

// The Authorization check reuses s.signedHeaders from the signer's own output, so it tests the
// header's layout and signature, not the list of signed names; the canonical strings check those
// names where given.
TEST(AwsSigV4, PublishedTestSuiteVectors) {
	for (const auto &c : suiteCases()) {
		SCOPED_TRACE(c.name);
		auto s = signSigV4(c.request, SUITE_KEY, SUITE_DATE);
		// For example, get-header-value-trim expects the leading spaces dropped and the inner runs
		// of spaces collapsed to one, giving my-header2:"a b c".
		if (*c.canonical) {
			EXPECT_EQ(s.canonicalRequest, c.canonical);
		}
		if (*c.string_to_sign_hash) {
			EXPECT_EQ(s.stringToSign, std::string("AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n") +
			                              c.string_to_sign_hash);
		}
		EXPECT_EQ(s.signature, c.signature);
		EXPECT_EQ(s.authorization, "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, SignedHeaders=" +
		                               s.signedHeaders + ", Signature=" + c.signature);
	}
}

// Covers duplicate slashes collapsed, dot segments resolved, an already-encoded %20 encoded again
// to %2520, and an empty path becoming "/". Under service "s3" the same kind of path is kept
// exactly as given.
TEST(AwsSigV4, PathsAreNormalisedAndEncodedTwiceExceptForS3) {
	struct Case {
		const char *path;
		const char *service;
		const char *canonical_uri;
	} cases[] = {
	    {"//example//", "service", "/example/"},
	    {"/example/..", "service", "/"},
	    {"/./", "service", "/"},
	    {"/a%20b", "service", "/a%2520b"},
	    {"", "service", "/"},
	    {"/a%20b//c", "s3", "/a%20b//c"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		AwsSigV4Key key = SUITE_KEY;
		key.service = c.service;
		auto s = signSigV4({"GET", c.path, "", {{"Host", "h"}, {"X-Amz-Date", SUITE_DATE}}, EMPTY_HASH}, key, SUITE_DATE);
		// The canonical request starts with "GET\n", so the URI begins at offset 4 and runs to the
		// next newline; for example, "GET\n/example/\n..." yields "/example/".
		EXPECT_EQ(s.canonicalRequest.substr(4, s.canonicalRequest.find('\n', 4) - 4), c.canonical_uri);
	}
}

// A minimal bodyless GET, which the tests change field by field.
http::HttpRequestPayload getPayload(std::string url) {
	http::HttpRequestPayload p;
	p.method = "GET";
	p.url = std::move(url);
	p.body_mode = "none";
	return p;
}

// Exact, case-sensitive match on the first header with that name. The "<absent>" sentinel lets a
// test tell a missing header from one with an empty value.
std::string headerOf(const Headers &headers, std::string_view name) {
	for (const auto &[n, v] : headers) {
		if (n == name) {
			return v;
		}
	}
	return "<absent>";
}

TEST(AwsSigV4, SigningAPayloadMatchesTheSuiteAndSendsWhatItSigned) {
	auto p = getPayload("https://example.amazonaws.com/?Param2=value2&Param1=value1#frag");
	signPayloadSigV4(p, SUITE_KEY, SUITE_DATE);
	// The query is sent in the order it was signed in, without the fragment.
	EXPECT_EQ(p.url, "https://example.amazonaws.com/?Param1=value1&Param2=value2");
	EXPECT_EQ(headerOf(p.headers, "X-Amz-Date"), SUITE_DATE);
	EXPECT_EQ(headerOf(p.headers, "Authorization"),
	          "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, SignedHeaders=host;x-amz-date, "
	          "Signature=b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500");

	// The default port is not part of Host; spaces in the query are sent as %20; a session
	// token is sent and signed; headers the user set under the signer's names are replaced.
	auto q = getPayload("http://Example.amazonaws.com:80/a b?x=1+2&y=%2B");
	// The lowercase "authorization" and the stale X-Amz-Date are expected to be replaced, so the
	// signer must match the names it sets without regard to case; X-Trace is a user header that
	// must survive.
	q.headers = {{"authorization", "Bearer old"}, {"X-Amz-Date", "19990101T000000Z"}, {"X-Trace", "t"}};
	AwsSigV4Key temp = SUITE_KEY;
	temp.sessionToken = "token/with+chars";
	signPayloadSigV4(q, temp, SUITE_DATE);
	// The URL keeps the host spelling and the :80 as given, while the path space and the "+" in
	// the query both become %20. An existing %2B is left as it is.
	EXPECT_EQ(q.url, "http://Example.amazonaws.com:80/a%20b?x=1%202&y=%2B");
	Headers expected_names {{"X-Trace", "t"}, {"X-Amz-Date", SUITE_DATE}, {"X-Amz-Security-Token", "token/with+chars"}};
	// Four headers: the user's X-Trace first, then the signer's date and token, with Authorization
	// last.
	ASSERT_EQ(q.headers.size(), 4u);
	EXPECT_EQ(Headers(q.headers.begin(), q.headers.begin() + 3), expected_names);
	// Rebuilds what a server would see: the path and query as sent, and Host lowercased without
	// the default port. Signing this separately and getting the same Authorization proves the sent
	// header covers exactly these values.
	SigV4Request again {"GET", "/a%20b", "x=1%202&y=%2B",
	                    {{"Host", "example.amazonaws.com"}, {"X-Trace", "t"}, {"X-Amz-Date", SUITE_DATE},
	                     {"X-Amz-Security-Token", "token/with+chars"}},
	                    EMPTY_HASH};
	EXPECT_EQ(q.headers[3], http::HeaderPair("Authorization", signSigV4(again, temp, SUITE_DATE).authorization));
	// The user's own X-Trace header is signed too, and the signed names come out sorted.
	EXPECT_NE(q.headers[3].second.find("SignedHeaders=host;x-amz-date;x-amz-security-token;x-trace,"), std::string::npos);
}

// The table shows X-Amz-Content-Sha256 is sent for s3 and for UNSIGNED-PAYLOAD, and not for raw or
// urlencoded bodies under another service. The hash follows the body mode: the raw text, the
// encoded form, or UNSIGNED-PAYLOAD for multipart.
TEST(AwsSigV4, BodyHashByMode) {
	struct Case {
		const char *mode;
		const char *service;
		std::string hash;
		bool hash_header;
	} cases[] = {
	    {"raw", "service", sha256Hex("{\"a\":1}"), false},
	    {"raw", "s3", sha256Hex("{\"a\":1}"), true},
	    {"urlencoded", "service", sha256Hex("Param1=value1"), false},
	    {"form-data", "service", "UNSIGNED-PAYLOAD", true},
	    {"none", "s3", EMPTY_HASH, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.mode) + "/" + c.service);
		auto p = getPayload("https://example.amazonaws.com/");
		p.method = "POST";
		p.body_mode = c.mode;
		// All three bodies are filled in every case, so only body_mode decides which one is
		// hashed.
		p.raw_body = "{\"a\":1}";
		p.urlencoded = {{"Param1", "value1"}};
		p.form_data = {{"f", "v", "text", std::nullopt}};
		AwsSigV4Key key = SUITE_KEY;
		key.service = c.service;
		signPayloadSigV4(p, key, SUITE_DATE);
		EXPECT_EQ(headerOf(p.headers, "X-Amz-Content-Sha256"), c.hash_header ? c.hash : "<absent>");
		if (std::string(c.mode) == "urlencoded") {
			// Given by the signer so that it is signed: the suite's post-x-www-form-urlencoded.
			EXPECT_EQ(headerOf(p.headers, "Authorization"),
			          "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
			          "SignedHeaders=content-type;host;x-amz-date, "
			          "Signature=ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a");
		}
	}
}

// A server that checks signatures the way AWS does: from the request exactly as it arrived
// (the raw request target, the headers named in SignedHeaders, the body's hash) and the
// secret it knows. A byte-level server, since a library server would decode the target.
struct VerifyingServer {
	// Changed per case; a secret the client does not share makes the recomputed signature differ.
	std::string secret;
	// Recorded before any check, so the test can inspect the header even on a 400 or 403 reply.
	std::string last_authorization {};

	// Parses the request line and headers by hand. The target is split at the first '?' with no
	// decoding, and header names are lowercased while the raw values are kept.
	std::string check(const testkit::RawExchange &e) {
		auto reply = [](int status, const std::string &reason, const std::string &body) {
			return testkit::RawHttpServer::response(status, reason, {"Content-Type: text/plain"}, body);
		};
		std::istringstream head(e.head);
		std::string line;
		std::getline(head, line);
		std::istringstream request_line(line);
		SigV4Request wire;
		std::string target;
		request_line >> wire.method >> target;
		size_t q = target.find('?');
		wire.path = target.substr(0, q);
		wire.query = q == std::string::npos ? "" : target.substr(q + 1);
		std::vector<http::HeaderPair> received;
		// getline has already removed the '\n', so the blank line that ends the head reads as
		// "\r".
		while (std::getline(head, line) && line != "\r") {
			if (!line.empty() && line.back() == '\r') {
				line.pop_back();
			}
			size_t colon = line.find(':');
			// The value keeps the space after the colon; only the lookup lambda strips it, so the
			// signer under test is what must trim values for the wire headers.
			received.emplace_back(asciiLowerForTest(line.substr(0, colon)), line.substr(colon + 1));
		}
		auto header = [&](const std::string &name) {
			for (const auto &[n, v] : received) {
				if (n == name) {
					// A value of only spaces yields an empty string instead of an out-of-range
					// substr.
					return std::string(v.substr(v.find_first_not_of(' ') == std::string::npos ? v.size() : v.find_first_not_of(' ')));
				}
			}
			return std::string();
		};
		std::string auth = header("authorization");
		last_authorization = auth;
		std::smatch m;
		static const std::regex FORM(
		    R"(AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, SignedHeaders=([^,]+), Signature=([0-9a-f]{64}))");
		if (!std::regex_match(auth, m, FORM)) {
			return reply(400, "Bad Request", "malformed authorization");
		}
		// The appended ';' lets the loop also find the last name; for example, "host;x-amz-date"
		// becomes "host;x-amz-date;", which yields "host" and then "x-amz-date".
		std::string names = m[5].str() + ";";
		for (size_t start = 0, semi; (semi = names.find(';', start)) != std::string::npos; start = semi + 1) {
			std::string name = names.substr(start, semi - start);
			for (const auto &[n, v] : received) {
				// Only received headers named in SignedHeaders reach the rebuilt request, in
				// SignedHeaders order; a header sent twice is added once per occurrence.
				if (n == name) {
					wire.headers.emplace_back(n, v);
				}
			}
		}
		std::string claimed_hash = header("x-amz-content-sha256");
		// The UNSIGNED-PAYLOAD claim is taken at its word. Any other claim is ignored and the body
		// as received is hashed, so a body that differs from the one signed fails.
		wire.payloadHash = claimed_hash == "UNSIGNED-PAYLOAD" ? claimed_hash : sha256Hex(e.body);
		// Access key, region and service come from the Credential field; the secret is the
		// server's own.
		AwsSigV4Key key {m[1].str(), secret, "", m[3].str(), m[4].str()};
		// The signing time is the request's own X-Amz-Date header.
		auto expected = signSigV4(wire, key, header("x-amz-date"));
		if (expected.signature != m[6].str()) {
			// The body carries the server's canonical request; the test prints it on a status
			// mismatch, so the differing line can be compared with the client's.
			return reply(403, "Forbidden", "SignatureDoesNotMatch\n" + expected.canonicalRequest);
		}
		// Echoes the access key and the session token so the test can confirm both travelled as
		// set.
		return reply(200, "OK", "signed by " + m[1].str() + " token=" + header("x-amz-security-token"));
	}

	static std::string asciiLowerForTest(std::string text) {
		for (char &c : text) {
			// The cast to unsigned char keeps std::tolower defined for bytes above 127.
			c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		}
		return text;
	}

	// Declared last, so it is constructed after, and destroyed before, the members its handler
	// reads.
	testkit::RawHttpServer server {[this](const testkit::RawExchange &e) { return check(e); }};
};

// Blocks on a promise that the engine callback fulfils. After 60 s it records a failure and
// returns a default HttpResult, whose missing response then stops the caller's ASSERT.
http::HttpResult sendThrough(http::HttpEngine &engine, const http::HttpRequestPayload &payload) {
	std::promise<http::HttpResult> promise;
	auto future = promise.get_future();
	engine.execute(payload, "aws-e2e", [&promise](http::HttpResult r) { promise.set_value(std::move(r)); });
	if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
		ADD_FAILURE() << "no answer within 60 s";
		return {};
	}
	return future.get();
}

// Runs the whole chain: variables resolved, URL and query encoded, headers trimmed, body
// serialised per mode, signed, sent, and verified from the raw bytes.
TEST(AwsSigV4, AssembledRequestsAreAcceptedByAServerThatRecomputesTheSignature) {
	testkit::TempDir dir;
	http::HttpEngine engine {dir.path() / "spill"};
	VerifyingServer server {"s3cr3t/KEY+x"};

	VariableScope scope;
	// The secret reaches the signer only through {{awsSecret}}, so substitution has to happen
	// before signing.
	scope.environment = {testing::var("base", server.server.url("")), testing::var("awsSecret", "s3cr3t/KEY+x", true, true)};

	data::RequestRecord r;
	r.id = "req";
	r.method = "POST";
	// The path space, the unsorted query with spaces and quotes, and the padded header value
	// exercise encoding, sorting and trimming end to end.
	r.url = "{{base}}/v1/items/a b";
	r.queryParams = {testing::kv("z", "last"), testing::kv("filter", "name eq 'x y'"), testing::kv("a", "1")};
	r.headers = {testing::kv("X-Custom", "  spaced   value ")};
	r.body.mode = "raw";
	r.body.raw = R"({"n":1})";
	r.auth.type = "awsv4";
	r.auth.awsAccessKey = "AKIDTEST";
	r.auth.awsSecretKey = "{{awsSecret}}";
	r.auth.awsSessionToken = "sess+tok";
	r.auth.awsRegion = "eu-west-1";
	r.auth.awsService = "execute-api";

	struct Case {
		const char *name;
		std::string body_mode;
		std::string secret_on_server;
		int status;
	} cases[] = {
	    {"raw JSON body", "raw", "s3cr3t/KEY+x", 200},
	    {"urlencoded body", "urlencoded", "s3cr3t/KEY+x", 200},
	    {"multipart body, unsigned", "form-data", "s3cr3t/KEY+x", 200},
	    {"server knows another secret", "raw", "other-secret", 403},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		server.secret = c.secret_on_server;
		r.body.mode = c.body_mode;
		// Both alternative bodies are set on each pass, so the mode alone picks what is sent and
		// hashed.
		r.body.urlencoded = std::vector<data::KeyValueRow> {testing::kv("k", "v w")};
		r.body.formData = std::vector<data::FormDataRow> {{"f1", "field", "value", true, "text", std::nullopt, std::nullopt}};
		// Reassembled for every case, so each signature matches that case's body mode.
		auto resolved = assembleRequest(r, std::nullopt, scope);
		ASSERT_TRUE(resolved.unresolved.empty());
		auto result = sendThrough(engine, resolved.payload);
		ASSERT_TRUE(result.response) << result.error;
		EXPECT_EQ(result.response->status, c.status) << result.response->body;
		if (c.status == 200) {
			EXPECT_EQ(result.response->body, "signed by AKIDTEST token=sess+tok");
		}
		// The scope comes from the record's region and service, even when the request is refused.
		EXPECT_NE(server.last_authorization.find("/eu-west-1/execute-api/aws4_request"), std::string::npos);
		// The secret itself never travels.
		EXPECT_EQ(server.last_authorization.find("s3cr3t"), std::string::npos);
	}
}

// assembleRequest reports the missing variable by name, and the payload carries no Authorization
// header at all.
TEST(AwsSigV4, AnUnresolvedKeyIsNotSignedWith) {
	data::RequestRecord r;
	r.method = "GET";
	r.url = "https://example.amazonaws.com/";
	r.auth.type = "awsv4";
	r.auth.awsAccessKey = "AKID";
	r.auth.awsSecretKey = "{{missing}}";
	auto resolved = assembleRequest(r, std::nullopt, VariableScope {});
	EXPECT_EQ(resolved.unresolved, std::vector<std::string> {"missing"});
	EXPECT_EQ(headerOf(resolved.payload.headers, "Authorization"), "<absent>");
}

} // namespace
} // namespace zephra::pipeline
