// The invitation e-mail step against answers our own server never gives: a gateway or a hosted
// function answering with plain text instead of JSON. `zephra-cloud` always answers its
// functions in JSON, so a loopback HTTP server plays the function endpoint here; the client
// under test is the real one, over a real socket.
#include "cloud/invitation_backend.hpp"
#include "cloud/invitation_texts.hpp"

#include "support/loopback_http_server.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace zephra::cloud;

namespace {

struct PlainAnswer {
	const char *label;
	int status;
	const char *content_type;
	std::string body;
	bool skipped;
	std::string reason, error;
};

TEST(InviteEmailAnswers, PlainTextBodiesAreReadAsTheDetail) {
	const std::string long_text(400, 'x');
	const PlainAnswer cases[] = {
	    {"a key the delivery service refused", 500, "text/plain", "Invalid API key\n", false, "",
	     friendlyEmailError("Invalid API key")},
	    {"an unverified sender domain", 500, "text/plain; charset=utf-8", "Please verify your domain first", false, "",
	     friendlyEmailError("Please verify your domain first")},
	    {"a function missing behind a gateway", 502, "text/plain", "Function not found", true, "edge_unavailable", ""},
	    {"a long text is cut", 500, "text/plain", long_text, false, "", long_text.substr(0, 277) + "\u2026"},
	    {"the status decides before the text", 503, "text/plain", "Invalid API key", true, "edge_unavailable", ""},
	    {"an empty body falls back to the client's own message", 500, "text/plain", "", false, "",
	     "The backend answered with status 500"},
	};
	for (const auto &c : cases) {
		zephra::testkit::LoopbackHttpServer gateway([&c](httplib::Server &server) {
			server.Post("/functions/v1/send-workspace-invite", [&c](const httplib::Request &, httplib::Response &res) {
				res.status = c.status;
				res.set_content(c.body, c.content_type);
			});
		});
		BackendClient client;
		client.config.url = gateway.url("");
		client.config.anon_key = "anon";
		client.access_token = [] { return std::string("token"); };
		std::string logged;
		auto outcome = sendInviteEmail(client, {"b@example.com", "Acme", "orvane-api://invite?token=t", "", "", "member"},
		                               nullptr, [&](const std::string &line) { logged = line; });
		EXPECT_FALSE(outcome.sent) << c.label;
		EXPECT_EQ(outcome.skipped, c.skipped) << c.label;
		EXPECT_EQ(outcome.reason, c.reason) << c.label;
		EXPECT_EQ(outcome.error, c.error) << c.label;
		EXPECT_NE(logged, "") << c.label << ": a failed invocation is logged";
	}
}

} // namespace
