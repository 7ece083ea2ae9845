// Finding and fetching a document: the candidate list, the strictly ordered tries through the
// real HTTP engine against a loopback server, and every failure note.
#include "interchange/openapi/openapi_fetch.hpp"
#include "interchange/openapi/openapi_locate.hpp"

#include "http/http_engine.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

using namespace zephra;
using namespace zephra::interchange;

namespace {

// The smallest document that loads, with one GET on /a titled Mini. It is shared by the server
// routes and the fake fetcher below.
const char *MINIMAL_DOC = R"({"openapi":"3.0.0","info":{"title":"Mini"},"paths":{"/a":{"get":{}}}})";

TEST(CandidateUrls, GuessesLocationsInOrder) {
	struct Case {
		std::string input;
		std::vector<std::string> expected;
	};
	// Candidates follow a fixed order: the whole URL without its trailing slash, then its -json
	// form, then six well-known places at the root, then swagger.json, openapi.json and
	// swagger-ui-init.js under the path. In the second case, whitespace, the default port 443 and
	// the fragment are dropped and the host is lowercased.
	const std::vector<Case> cases = {
	    {"https://h/docs/",
	     {"https://h/docs", "https://h/docs-json", "https://h/openapi.json", "https://h/swagger.json", "https://h/v3/api-docs",
	      "https://h/api-docs", "https://h/swagger/v1/swagger.json", "https://h/api/swagger.json", "https://h/docs/swagger.json",
	      "https://h/docs/openapi.json", "https://h/docs/swagger-ui-init.js"}},
	    // Site root: no path, so only the whole URL and the well-known places.
	    {"  https://H.example:443/#top ",
	     {"https://h.example", "https://h.example/openapi.json", "https://h.example/swagger.json",
	      "https://h.example/v3/api-docs", "https://h.example/api-docs", "https://h.example/swagger/v1/swagger.json",
	      "https://h.example/api/swagger.json"}},
	    // A document URL with a query keeps it only in the first candidate; a nested path adds
	    // the parent's "-json" form.
	    {"http://127.0.0.1:8080/api/v1/doc.json?x=1#frag",
	     {"http://127.0.0.1:8080/api/v1/doc.json?x=1", "http://127.0.0.1:8080/api/v1/doc.json",
	      "http://127.0.0.1:8080/api/v1/doc.json-json", "http://127.0.0.1:8080/openapi.json",
	      "http://127.0.0.1:8080/swagger.json", "http://127.0.0.1:8080/v3/api-docs", "http://127.0.0.1:8080/api-docs",
	      "http://127.0.0.1:8080/swagger/v1/swagger.json", "http://127.0.0.1:8080/api/swagger.json",
	      "http://127.0.0.1:8080/api/v1/doc.json/swagger.json", "http://127.0.0.1:8080/api/v1/doc.json/openapi.json",
	      "http://127.0.0.1:8080/api/v1/doc.json/swagger-ui-init.js", "http://127.0.0.1:8080/api/v1-json"}},
	    {"   ", {}},
	};
	// Whole vectors are compared, so order matters as well as content. Blank input gives an empty
	// list rather than the invalid-URL exception.
	for (const auto &c : cases) {
		EXPECT_EQ(candidateDocumentUrls(c.input), c.expected) << c.input;
	}
}

TEST(CandidateUrls, RefusesWhatIsNotAnAbsoluteUrl) {
	// The inputs lack a scheme or a host, or carry port 99999, which is out of range.
	for (const char *input : {"petstore.swagger.io/v2", "/docs", "http://", "https://h:99999/", "://x"}) {
		try {
			candidateDocumentUrls(input);
			// Reaching this line means the input was accepted.
			ADD_FAILURE() << "accepted " << input;
		} catch (const std::invalid_argument &e) {
			EXPECT_STREQ(e.what(), "Enter a valid http{s} URL") << input;
		}
		// The fetcher always fails, so a matching error can only come from the URL check that runs
		// before any fetch.
		EXPECT_EQ(loadOpenApiDocument(input, [](const std::string &) { return FetchedText::failure(); }).error,
		          "Enter a valid http{s} URL");
	}
}

// A loopback server whose routes answer each kind of failure, and records what it was asked.
class DocumentServer : public ::testing::Test {
protected:
	void SetUp() override {
		// Each route answers with one kind of failure, or with a document in a form the loader
		// must unwrap.
		server_ = std::make_unique<testkit::LoopbackHttpServer>([this](httplib::Server &s) {
			// This runs before routing for every request and records the path and the User-Agent
			// and Accept headers. The records are written on server threads and read by the test
			// thread, so mutex_ guards them. Returning Unhandled lets the matching route answer.
			s.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &) {
				std::lock_guard lock(mutex_);
				requested_.push_back(req.path);
				user_agents_.push_back(req.get_header_value("User-Agent"));
				accepts_.push_back(req.get_header_value("Accept"));
				return httplib::Server::HandlerResponse::Unhandled;
			});
			s.Get("/ok/openapi.json", [](const httplib::Request &, httplib::Response &res) { res.set_content(MINIMAL_DOC, "application/json"); });
			// A body of only whitespace is reported as empty body.
			s.Get("/blank", [](const httplib::Request &, httplib::Response &res) { res.set_content(" \n\t ", "text/plain"); });
			// Valid JSON without an openapi or swagger key.
			s.Get("/other.json", [](const httplib::Request &, httplib::Response &res) { res.set_content(R"({"paths":{}})", "application/json"); });
			s.Get("/page", [](const httplib::Request &, httplib::Response &res) { res.set_content("<html>docs</html>", "text/html"); });
			s.Get("/html", [](const httplib::Request &, httplib::Response &res) { res.set_content("<html>docs</html>", "text/html"); });
			// The init script carries MINIMAL_DOC as the swaggerDoc value inside JavaScript, and
			// the loader must extract it from there.
			s.Get("/page/swagger-ui-init.js", [](const httplib::Request &, httplib::Response &res) {
				res.set_content(std::string("window.onload = function() {\n  var options = {\n  \"swaggerDoc\": ") + MINIMAL_DOC +
				                    ",\n  \"customOptions\": {}\n};\n}",
				                "application/javascript");
			});
			// swaggerDoc is present, but the object after it is cut off.
			s.Get("/ui", [](const httplib::Request &, httplib::Response &res) { res.set_content("<script>var x = {\"swaggerDoc\": {broken", "text/html"); });
			s.Get("/moved", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/ok/openapi.json"); });
			s.Get("/latin1.json", [](const httplib::Request &, httplib::Response &res) {
				// Not UTF-8: the engine hands it over in Base64 and the importer decodes it.
				res.set_content(std::string(R"({"openapi":"3.0.1","info":{"title":"Caf)") + "\xE9" + R"("},"paths":{}})",
				                "application/octet-stream");
			});
			s.Get("/yaml", [](const httplib::Request &, httplib::Response &res) {
				res.set_content("openapi: 3.0.0\ninfo:\n  title: From YAML\npaths:\n  /a:\n    get: {}\n", "application/yaml");
			});
			// Valid YAML that is not an OpenAPI document.
			s.Get("/yaml-other", [](const httplib::Request &, httplib::Response &res) { res.set_content("name: x\nlist: [1, 2]\n", "text/yaml"); });
			s.Get("/aliases.yaml", [](const httplib::Request &, httplib::Response &res) {
				// Aliases that double at every level: about 2^40 values once expanded.
				std::string text = "a0: &a0 [x, x]\n";
				// This builds anchors a0 through a40, each listing the previous one twice, so the
				// parsed text is small but its full expansion doubles at each of the 40 levels.
				for (int i = 1; i <= 40; ++i) {
					text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + ", *a" +
					        std::to_string(i - 1) + "]\n";
				}
				res.set_content(text, "application/yaml");
			});
			s.Get("/deep.json", [](const httplib::Request &, httplib::Response &res) {
				// The nesting is 100000 arrays deep, to trip the depth limit rather than the size
				// limit.
				res.set_content(std::string(100000, '[') + std::string(100000, ']'), "application/json");
			});
		});
		// The fetcher needs only engine_, which already exists because members are constructed
		// before SetUp runs.
		fetch_ = engineDocumentFetcher(engine_);
	}

	// The list is copied under the lock, so assertions never read it while a server thread
	// appends.
	std::vector<std::string> requested() {
		std::lock_guard lock(mutex_);
		return requested_;
	}

	testkit::TempDir spill_dir_;
	// engine_ is declared after spill_dir_ so the spill directory exists when the engine receives
	// its path.
	http::HttpEngine engine_ {spill_dir_.path()};
	std::unique_ptr<testkit::LoopbackHttpServer> server_;
	DocumentFetcher fetch_;
	std::mutex mutex_;
	std::vector<std::string> requested_, user_agents_, accepts_;
};

TEST_F(DocumentServer, DirectDocumentUrlLoadsOnTheFirstTry) {
	auto url = server_->url("/ok/openapi.json");
	// A direct document URL is its own first candidate, so only one request is made, and
	// resolved_url and source_url are both the input.
	auto result = loadOpenApiDocument(url, fetch_);
	ASSERT_TRUE(result.loaded) << result.error;
	EXPECT_EQ(result.loaded->resolved_url, url);
	EXPECT_EQ(result.loaded->source_url, url);
	EXPECT_EQ(result.loaded->document["info"]["title"], "Mini");
	EXPECT_EQ(requested(), std::vector<std::string>({"/ok/openapi.json"}));
	std::lock_guard lock(mutex_);
	// These show the headers the engine fetcher sends with every document request.
	EXPECT_EQ(user_agents_.at(0), "Zephra-Swagger-Import");
	EXPECT_EQ(accepts_.at(0), "application/json, text/javascript, */*");
}

TEST_F(DocumentServer, SwaggerUiPageLoadsThroughItsInitScript) {
	// Input /page/ yields the same eleven candidates as the /docs/ case. /page answers with HTML,
	// and the next nine have no route here. The eleventh, the init script, loads, and no request
	// goes past it.
	auto result = loadOpenApiDocument(server_->url("/page/"), fetch_);
	ASSERT_TRUE(result.loaded) << result.error;
	EXPECT_EQ(result.loaded->resolved_url, server_->url("/page/swagger-ui-init.js"));
	// Every candidate before it was asked for, in order, and nothing after it.
	auto asked = requested();
	ASSERT_EQ(asked.size(), 11u);
	EXPECT_EQ(asked.front(), "/page");
	EXPECT_EQ(asked.back(), "/page/swagger-ui-init.js");
}

TEST_F(DocumentServer, RedirectsBase64AndYamlBodiesLoad) {
	auto moved = loadOpenApiDocument(server_->url("/moved"), fetch_);
	ASSERT_TRUE(moved.loaded) << moved.error;
	// The redirect is followed, but resolved_url stays the candidate that was requested, not the
	// redirect target.
	EXPECT_EQ(moved.loaded->resolved_url, server_->url("/moved"));

	auto latin1 = loadOpenApiDocument(server_->url("/latin1.json"), fetch_);
	ASSERT_TRUE(latin1.loaded) << latin1.error;
	EXPECT_EQ(latin1.loaded->document["info"]["title"], "Caf\xEF\xBF\xBD"); // the stray byte became U+FFFD

	auto yaml = loadOpenApiDocument(server_->url("/yaml"), fetch_);
	ASSERT_TRUE(yaml.loaded) << yaml.error;
	EXPECT_EQ(yaml.loaded->document["info"]["title"], "From YAML");
}

TEST_F(DocumentServer, EveryFailureIsNotedAndTheFirstEightListed) {
	// Each input's first candidate shows one kind of failure.
	struct Case {
		std::string path;
		std::string note;
	};
	const std::vector<Case> cases = {
	    {"/missing.json", "HTTP 404"},
	    {"/blank", "empty body"},
	    {"/other.json", "JSON is not OpenAPI/Swagger"},
	    {"/html", "not JSON"},
	    {"/ui", "no swaggerDoc"},
	    {"/yaml-other", "YAML is not OpenAPI/Swagger"},
	    {"/deep.json", "document nested too deeply"},
	    {"/aliases.yaml", "document nested too deeply or too large"},
	};
	// Each path expands to eleven candidates, which is more than the eight notes the error keeps.
	// The first note must name that path's own failure.
	for (const auto &c : cases) {
		auto result = loadOpenApiDocument(server_->url(c.path), fetch_);
		ASSERT_FALSE(result.loaded) << c.path;
		std::string first_note = server_->url(c.path) + " \xE2\x86\x92 " + c.note;
		EXPECT_EQ(result.error.rfind("Could not load an OpenAPI document from that URL.\nTried:\n" + first_note + "\n", 0), 0u)
		    << result.error;
		// Eight notes at most, though more candidates were tried.
		size_t lines = static_cast<size_t>(std::count(result.error.begin(), result.error.end(), '\n'));
		// The heading and Tried lines account for two newlines. The listed notes add seven more,
		// which means eight notes are kept.
		EXPECT_EQ(lines, 2u + 7u) << result.error;
	}
}

TEST_F(DocumentServer, UnreachableHostGivesFetchFailed) {
	// The port is read before the server is destroyed, so the URL points at a port with no
	// listener.
	int port = server_->port();
	server_.reset(); // nothing listens there any more
	std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x.json";
	auto result = loadOpenApiDocument(url, fetch_);
	ASSERT_FALSE(result.loaded);
	// The note must sit between newlines, as a whole line of the list.
	EXPECT_NE(result.error.find("\n" + url + " \xE2\x86\x92 fetch failed\n"), std::string::npos) << result.error;
}

TEST(DocumentLoader, FetcherErrorsWithAMessageAreQuotedAndTriesAreStrictlyInOrder) {
	std::vector<std::string> asked;
	auto fetcher = [&](const std::string &url) -> FetchedText {
		asked.push_back(url);
		if (asked.size() == 1) {
			throw std::runtime_error("socket closed");
		}
		if (asked.size() == 2) {
			return FetchedText::failure(std::string("DESKTOP_REQUIRED"));
		}
		return FetchedText::response(200, MINIMAL_DOC);
	};
	auto result = loadOpenApiDocument("https://h/docs", fetcher);
	ASSERT_TRUE(result.loaded);
	EXPECT_EQ(result.loaded->resolved_url, "https://h/openapi.json");
	EXPECT_EQ(asked, std::vector<std::string>({"https://h/docs", "https://h/docs-json", "https://h/openapi.json"}));

	auto failing = loadOpenApiDocument("https://h/", [](const std::string &) -> FetchedText { throw std::runtime_error("boom"); });
	EXPECT_NE(failing.error.find("https://h \xE2\x86\x92 boom"), std::string::npos);
}

TEST_F(DocumentServer, LargeDocumentComesBackFromTheSpillFile) {
	// Over the engine's 2 MiB inline limit, so the body arrives through a spill file.
	std::string doc = R"({"openapi":"3.0.0","info":{"title":"Big","description":")" + std::string(3 * 1024 * 1024, 'x') +
	                  R"("},"paths":{"/a":{"get":{}}}})";
	// A separate server serves the 3 MiB document so the fixture's routes stay unchanged. The [&]
	// capture requires doc to outlive big, which it does because doc is declared first.
	testkit::LoopbackHttpServer big([&](httplib::Server &s) {
		s.Get("/big.json", [&](const httplib::Request &, httplib::Response &res) { res.set_content(doc, "application/json"); });
	});
	auto result = loadOpenApiDocument(big.url("/big.json"), fetch_);
	// Only the first 300 characters of a failure message are printed, to keep the test output
	// short.
	ASSERT_TRUE(result.loaded) << result.error.substr(0, 300);
	EXPECT_EQ(result.loaded->document["info"]["description"].get<std::string>().size(), 3u * 1024 * 1024);
	// The spill file is gone once read.
	EXPECT_TRUE(std::filesystem::is_empty(spill_dir_.path()) || !std::filesystem::exists(spill_dir_.path()));
}

} // namespace
