// TLS and HTTP/2 against real servers on 127.0.0.1 with a certificate made for the run.
#include "http/http_engine.hpp"
#include "http_test_support.hpp"
#include "support/loopback_http_server.hpp"
#include "support/nghttpd_server.hpp"
#include "support/self_signed_cert.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zephra::testkit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The name comparison is exact and case-sensitive, the first matching header wins, and an empty
// string means the header is absent.
std::string headerOf(const http::HttpResponsePayload &response, const std::string &name) {
	for (const auto &[n, v] : response.headers) {
		if (n == name) {
			return v;
		}
	}
	return "";
}

class HttpTlsTest : public ::testing::Test {
protected:
	TempDir temp_;
	// cert_ is built from temp_'s path, which works only because temp_ is declared first; the
	// engine's spill directory also lives inside temp_.
	CertFiles cert_ = makeSelfSignedCert(temp_.path());
	http::HttpEngine engine_ {temp_ / "spill"};
};

TEST_F(HttpTlsTest, SelfSignedCertificateFailsVerificationAndPassesWhenVerificationIsOff) {
	LoopbackHttpServer server(
	    [](httplib::Server &s) {
		    s.Get("/hello", [](const httplib::Request &, httplib::Response &res) {
			    res.set_content("hello over tls", "text/plain");
		    });
	    },
	    cert_.cert, cert_.key);
	json payload = basePayload(server.url("/hello"));
	auto refused = sendAndWait(engine_, payload);
	// With verification on, the self-signed certificate is refused: the error names only the URL,
	// and the detail is in cause.
	EXPECT_EQ(refused.error, "error sending request for url (" + server.url("/hello") + ")");
	// rfind(prefix, 0) == 0 is the starts-with check used throughout these tests.
	EXPECT_EQ(refused.cause.rfind("TLS failure: ", 0), 0u) << refused.cause;

	// The same payload with only verification turned off must now succeed against the same server.
	payload["verifyTls"] = false;
	auto result = sendAndWait(engine_, payload);
	ASSERT_TRUE(result.response) << result.error;
	EXPECT_EQ(result.response->status, 200);
	EXPECT_EQ(result.response->body, "hello over tls");
}

class Http2Test : public HttpTlsTest {
protected:
	// GTEST_SKIP inside SetUp skips the test body, so a machine without nghttpd reports a skip
	// instead of a failure.
	void SetUp() override {
		if (!NghttpdServer::available()) {
			GTEST_SKIP() << "nghttpd (Debian package nghttp2-server) is not installed";
		}
		fs::create_directories(temp_ / "htdocs");
		std::ofstream(temp_ / "htdocs" / "hello.txt") << "hello over h2";
		// Three million bytes of mixed UTF-8, large enough that the test below expects the engine
		// to write the body to a spill file.
		big_ = makeBody("mix", 3000000);
		std::ofstream(temp_ / "htdocs" / "big.txt", std::ios::binary) << big_;
		server_ = std::make_unique<NghttpdServer>((temp_ / "htdocs").string(), cert_.cert, cert_.key);
	}

	std::string big_;
	std::unique_ptr<NghttpdServer> server_;
};

// nghttpd speaks nothing but HTTP/2, so every answer here was negotiated as h2 over ALPN.
TEST_F(Http2Test, SmallAndSpilledBodiesArriveOverHttp2) {
	json payload = basePayload(server_->url("/hello.txt"));
	payload["verifyTls"] = false;
	auto result = sendAndWait(engine_, payload);
	ASSERT_TRUE(result.response) << result.error;
	EXPECT_EQ(result.response->status, 200);
	EXPECT_EQ(result.response->status_text, "OK");
	EXPECT_EQ(result.response->body, "hello over h2");
	// The lower-case lookup relies on HTTP/2 header names arriving in lower case.
	EXPECT_NE(headerOf(*result.response, "server").find("nghttpd"), std::string::npos);

	payload["url"] = server_->url("/big.txt");
	result = sendAndWait(engine_, payload);
	ASSERT_TRUE(result.response) << result.error;
	// A body this large is expected to be spilled, not held in body.
	ASSERT_TRUE(result.response->body_spill_path);
	EXPECT_EQ(result.response->body_bytes, big_.size());
	std::ifstream in(*result.response->body_spill_path, std::ios::binary);
	std::ostringstream spilled;
	spilled << in.rdbuf();
	// EXPECT_TRUE on the comparison avoids printing two multi-megabyte strings if they differ.
	EXPECT_TRUE(spilled.str() == big_);

	// A missing file must still come back as a response, with the status text filled in even
	// though HTTP/2 carries no reason phrase.
	payload["url"] = server_->url("/missing");
	result = sendAndWait(engine_, payload);
	ASSERT_TRUE(result.response) << result.error;
	EXPECT_EQ(result.response->status, 404);
	EXPECT_EQ(result.response->status_text, "Not Found");
}

TEST_F(Http2Test, RequestBodiesTravelOverHttp2AndVerificationStillApplies) {
	json payload = basePayload(server_->url("/hello.txt"));
	payload["verifyTls"] = false;
	payload["method"] = "POST";
	payload["bodyMode"] = "raw";
	payload["rawBody"] = "echo me";
	auto result = sendAndWait(engine_, payload);
	ASSERT_TRUE(result.response) << result.error;
	EXPECT_EQ(result.response->body, "echo me");

	// Reusing the POST payload with verification back on shows that the self-signed certificate is
	// still refused over HTTP/2.
	payload["verifyTls"] = true;
	EXPECT_EQ(sendAndWait(engine_, payload).error,
	          "error sending request for url (" + server_->url("/hello.txt") + ")");
}

} // namespace
} // namespace zephra::testkit
