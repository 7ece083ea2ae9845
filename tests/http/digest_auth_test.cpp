// HTTP Digest through the engine, against a loopback server that issues the challenge and
// checks the answer itself (RFC 7616 with qop=auth, MD5 and SHA-256).
#include "http/http_engine.hpp"
#include "http_test_support.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace zephra::testkit {
namespace {

using nlohmann::json;

std::string hexDigest(const EVP_MD *md, const std::string &data) {
	unsigned char out[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
	static constexpr char DIGITS[] = "0123456789abcdef";
	std::string hex;
	for (unsigned int i = 0; i < length; i++) {
		hex += DIGITS[out[i] >> 4];
		hex += DIGITS[out[i] & 0x0F];
	}
	return hex;
}

// `name="value", name=value, …` of an Authorization: Digest header.
std::map<std::string, std::string> digestParams(std::string_view text) {
	std::map<std::string, std::string> params;
	size_t i = 0;
	while (i < text.size()) {
		while (i < text.size() && (text[i] == ' ' || text[i] == ',')) {
			i++;
		}
		size_t eq = text.find('=', i);
		if (eq == std::string_view::npos) {
			break;
		}
		std::string name(text.substr(i, eq - i));
		i = eq + 1;
		std::string value;
		if (i < text.size() && text[i] == '"') {
			size_t close = text.find('"', i + 1);
			value = std::string(text.substr(i + 1, close - i - 1));
			i = close == std::string_view::npos ? text.size() : close + 1;
		} else {
			size_t comma = text.find(',', i);
			value = std::string(text.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i));
			i = comma == std::string_view::npos ? text.size() : comma;
		}
		params[name] = value;
	}
	return params;
}

// Knows one user; challenges every request without a valid answer to a nonce it issued.
struct DigestServer {
	std::string algorithm = "MD5";
	std::mutex mutex;
	std::vector<std::string> nonces;
	std::atomic<int> challenges {0};
	std::string last_error;

	void handle(const httplib::Request &req, httplib::Response &res) {
		const EVP_MD *md = algorithm == "SHA-256" ? EVP_sha256() : EVP_md5();
		std::string header = req.get_header_value("Authorization");
		std::lock_guard lock(mutex);
		if (header.rfind("Digest ", 0) == 0) {
			auto p = digestParams(std::string_view(header).substr(7));
			std::string ha1 = hexDigest(md, p["username"] + ":" + p["realm"] + ":" + "pa:ss word");
			std::string ha2 = hexDigest(md, req.method + ":" + p["uri"]);
			std::string expected = hexDigest(md, ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":" + p["qop"] + ":" + ha2);
			bool known_nonce = std::find(nonces.begin(), nonces.end(), p["nonce"]) != nonces.end();
			if (p["username"] != "ann" || p["realm"] != "zephra-test" || p["qop"] != "auth" || p["uri"] != req.target) {
				last_error = "wrong parameters: " + header;
			} else if (!known_nonce) {
				last_error = "unknown nonce";
			} else if (p["response"] != expected) {
				last_error = "wrong response";
			} else {
				res.status = 200;
				res.set_header("X-Seen-Body", req.body);
				res.set_content("hello " + p["username"] + " via " + req.method, "text/plain");
				return;
			}
		}
		std::string nonce = "n" + std::to_string(nonces.size()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this));
		nonces.push_back(nonce);
		challenges++;
		res.status = 401;
		res.set_header("WWW-Authenticate", "Digest realm=\"zephra-test\", qop=\"auth\", algorithm=" + algorithm +
		                                       ", nonce=\"" + nonce + "\", opaque=\"op4que\"");
		res.set_content("challenge body", "text/plain");
	}
};

class DigestAuthTest : public ::testing::Test {
protected:
	TempDir temp_;
	http::HttpEngine engine_ {temp_ / "spill"};
	DigestServer digest_;
	LoopbackHttpServer server_ {[this](httplib::Server &s) {
		auto h = [this](const httplib::Request &req, httplib::Response &res) { digest_.handle(req, res); };
		s.Get(".*", h);
		s.Post(".*", h);
		s.Put(".*", h);
	}};

	json payload(const std::string &method, const std::string &password) {
		json p = basePayload(server_.url("/private/data?x=1&y=b"));
		p["method"] = method;
		p["digestAuth"] = {{"username", "ann"}, {"password", password}};
		return p;
	}
};

TEST_F(DigestAuthTest, AnswersTheChallengeWithTheRightResponse) {
	struct Case {
		const char *algorithm;
		const char *method;
		const char *body;
	} cases[] = {
	    {"MD5", "GET", nullptr},
	    {"MD5", "POST", "{\"a\":1}"},
	    {"SHA-256", "PUT", "payload sent twice"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.algorithm) + " " + c.method);
		digest_.algorithm = c.algorithm;
		int before = digest_.challenges;
		json p = payload(c.method, "pa:ss word");
		if (c.body) {
			p["bodyMode"] = "raw";
			p["rawBody"] = c.body;
		}
		auto result = sendAndWait(engine_, p);
		ASSERT_TRUE(result.response) << result.error;
		const auto &r = *result.response;
		EXPECT_EQ(r.status, 200) << digest_.last_error;
		EXPECT_EQ(r.body, std::string("hello ann via ") + c.method);
		// The body reaches the server on the answered request, not only on the challenged one.
		std::string seen = "<absent>";
		bool challenge_header = false;
		for (const auto &[name, value] : r.headers) {
			seen = name == "x-seen-body" ? value : seen;
			challenge_header = challenge_header || name == "www-authenticate";
		}
		EXPECT_EQ(seen, c.body ? c.body : "");
		// Only the final response's head is reported, not the challenge's.
		EXPECT_FALSE(challenge_header);
		EXPECT_EQ(r.status_text, "OK");
		EXPECT_EQ(digest_.challenges - before, 1);
	}
}

TEST_F(DigestAuthTest, AWrongPasswordEndsWithTheServersRefusal) {
	auto result = sendAndWait(engine_, payload("GET", "wrong"));
	ASSERT_TRUE(result.response) << result.error;
	EXPECT_EQ(result.response->status, 401);
	EXPECT_EQ(digest_.last_error, "wrong response");
	EXPECT_EQ(result.response->body, "challenge body");
}

TEST_F(DigestAuthTest, WithoutCredentialsTheChallengeIsTheAnswer) {
	json p = basePayload(server_.url("/private"));
	auto result = sendAndWait(engine_, p);
	ASSERT_TRUE(result.response) << result.error;
	EXPECT_EQ(result.response->status, 401);
	EXPECT_EQ(digest_.challenges, 1);
}

} // namespace
} // namespace zephra::testkit
