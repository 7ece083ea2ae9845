// Real public API descriptions (tests/fixtures/openapi) served from a loopback server and
// imported end to end through the HTTP engine.
#include "interchange/openapi/openapi_builder.hpp"
#include "interchange/openapi/openapi_fetch.hpp"

#include "http/http_engine.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace zephra;
using namespace zephra::interchange;

namespace {

std::string readFixture(const std::string &name) {
	// The file is read whole and in binary mode, so its bytes reach the server unchanged. A
	// missing file yields an empty string, which the caller's ASSERT reports.
	std::ifstream in(std::string(ZEPHRA_OPENAPI_FIXTURES) + "/" + name, std::ios::binary);
	std::ostringstream out;
	out << in.rdbuf();
	return out.str();
}

TEST(RealDocuments, ImportWithTheirOperationsFoldersAndAuth) {
	struct Case {
		std::string file;
		int requests;
		int folders;
		std::string auth;
		std::string base_url; // "" → the server's own origin
		std::string name;
	};
	// Counts worked out from the documents by hand-checked script, independent of the importer.
	const std::vector<Case> cases = {
	    {"readme-swagger2-petstore.json", 20, 3, "apikey", "http://petstore.swagger.io/v2", "Swagger Petstore"},
	    {"readme-swagger2-petstore.yaml", 20, 3, "apikey", "http://petstore.swagger.io/v2", "Swagger Petstore"},
	    {"readme-oas3-petstore.json", 20, 3, "apikey", "http://petstore.swagger.io/v2", "Swagger Petstore"},
	    {"readme-oas3-petstore.yaml", 20, 3, "apikey", "http://petstore.swagger.io/v2", "Swagger Petstore"},
	    {"readme-oas3-petstore-expanded.json", 4, 1, "none", "http://petstore.swagger.io/api", "Swagger Petstore"},
	    {"readme-oas3-schema-circular.json", 3, 1, "none", "https://httpbin.org", "Circular reference examples"},
	    {"readme-oas3-security-multiple.json", 4, 1, "apikey", "https://httpbin.org", ""},
	    {"readme-oas3-request-examples.json", 11, 4, "none", "https://httpbin.org/anything", "Support for request body and parameter examples"},
	    {"readme-oas3-star-trek.json", 120, 40, "none", "http://stapi.co/api/v1/rest", "STAPI"},
	    {"readme-oas31-train-travel.json", 7, 4, "none", "https://api.example.com", "Train Travel API"},
	    {"apis-guru-spotify.json", 88, 14, "none", "https://api.spotify.com/v1", "Spotify Web API"},
	    {"apis-guru-sendgrid.json", 334, 59, "apikey", "http://api.sendgrid.com/v3", "Email Activity (beta)"},
	    {"apis-guru-mux.json", 91, 19, "basic", "https://api.mux.com", "Mux API"},
	    {"apis-guru-adafruit.json", 71, 11, "apikey", "https://io.adafruit.com/api/v2", "Adafruit IO REST API"},
	    {"apis-guru-hetzner.json", 144, 27, "none", "https://api.hetzner.cloud/v1", "Hetzner Cloud API"},
	};
	// Every body is read before the server starts, so the handler only looks names up. An empty
	// body stops the test before anything is fetched.
	std::map<std::string, std::string> bodies;
	for (const auto &c : cases) {
		bodies[c.file] = readFixture(c.file);
		ASSERT_FALSE(bodies[c.file].empty()) << c.file;
	}
	testkit::LoopbackHttpServer server([&](httplib::Server &s) {
		// The captured file name selects the body, and unknown names get 404. Names containing
		// .yaml are served with a YAML content type, so the JSON and YAML copies of each document
		// both go through the importer.
		s.Get(R"(/specs/(.+))", [&](const httplib::Request &req, httplib::Response &res) {
			auto it = bodies.find(req.matches[1]);
			if (it == bodies.end()) {
				res.status = 404;
				return;
			}
			res.set_content(it->second, it->first.find(".yaml") != std::string::npos ? "application/yaml" : "application/json");
		});
	});
	testkit::TempDir spill;
	http::HttpEngine engine(spill.path());
	// One fetcher over the real engine is shared by all fifteen cases.
	auto fetch = engineDocumentFetcher(engine);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.file);
		std::string url = server.url("/specs/" + c.file);
		auto loaded = loadOpenApiDocument(url, fetch);
		ASSERT_TRUE(loaded.loaded) << loaded.error;
		// The fetched URL is passed in the build options. The first collection variable is then
		// expected to hold each document's base URL.
		auto built = buildOpenApiCollection(loaded.loaded->document, OpenApiBuildOptions {std::nullopt, std::nullopt, url});
		ASSERT_TRUE(built.tree) << built.error;
		const auto &tree = *built.tree;
		EXPECT_EQ(tree.summary.requests, c.requests);
		EXPECT_EQ(tree.summary.folders, c.folders);
		EXPECT_EQ(tree.collection.auth.type, c.auth);
		EXPECT_EQ(tree.collection.variables.at(0).value, c.base_url);
		// The case for readme-oas3-security-multiple.json has an empty name, so its title is not
		// checked.
		if (!c.name.empty()) {
			EXPECT_EQ(tree.collection.name, c.name);
		}
		for (const auto &request : tree.requests) {
			// rfind(…, 0) == 0 checks that every request URL starts with the {{baseUrl}}/
			// variable.
			EXPECT_EQ(request.url.rfind("{{baseUrl}}/", 0), 0u) << request.url;
			if (request.body.mode == "raw") {
				// Every synthesised body is JSON the UI can pretty-print.
				EXPECT_TRUE(parseJsonLimited(request.body.raw.value_or(""))) << request.name;
			}
		}
	}
}

} // namespace
