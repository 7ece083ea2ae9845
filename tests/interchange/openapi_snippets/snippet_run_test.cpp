// Generated snippets run for real against a loopback server, for every target whose toolchain
// this machine has: each body mode and each auth type, checked by what arrives.
#include "interchange/snippets/snippet_generate.hpp"

#include "snippet_runners.hpp"
#include "support/self_signed_cert.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace zephra;
using namespace zephra::interchange;
using namespace zephra::snippettest;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const fs::path WORK = ZEPHRA_SNIPPET_WORK;

json row(const std::string &key, const std::string &value) {
	return {{"id", key}, {"key", key}, {"value", value}, {"enabled", true}};
}

// What a target renders beyond the method, the URL and raw bodies.
struct Abilities {
	bool headers = true;
	bool urlencoded = false;
	bool form = false;
	bool redirects = false; // honours followRedirect both ways
};

struct Case {
	std::string name;
	json fields;     // request fields over a GET without anything
	json settings;   // snippet settings
	std::string query; // expected query string ("" for none)
	std::vector<std::pair<std::string, std::string>> headers; // expected (name lower case)
	enum Body { None, Raw, Urlencoded, Form } body = None;
	std::string raw;
	bool via_redirect = false;
	bool expect_arrival = true;
};

std::vector<Case> cases() {
	return {
	    {"get-apikey-query",
	     {{"queryParams", {row("q", "1 2")}},
	      {"headers", {row("X-Test", "yes")}},
	      {"auth", {{"type", "apikey"}, {"apiKeyName", "k"}, {"apiKeyValue", "v1"}, {"apiKeyIn", "query"}}}},
	     json::object(), "q=1+2&k=v1", {{"x-test", "yes"}}, Case::None, "", false, true},
	    {"post-json-bearer",
	     {{"method", "POST"},
	      {"headers", {row("Content-Type", "application/json")}},
	      {"body", {{"mode", "raw"}, {"raw", "{\"a\":1,\"s\":\"x y\"}"}, {"rawLanguage", "json"}}},
	      {"auth", {{"type", "bearer"}, {"bearerToken", "tok123"}}}},
	     json::object(), "", {{"content-type", "application/json"}, {"authorization", "Bearer tok123"}}, Case::Raw,
	     "{\"a\":1,\"s\":\"x y\"}", false, true},
	    {"put-text-basic",
	     {{"method", "PUT"},
	      {"headers", {row("Content-Type", "text/plain")}},
	      {"body", {{"mode", "raw"}, {"raw", "hello\nworld"}, {"rawLanguage", "text"}}},
	      {"auth", {{"type", "basic"}, {"basicUsername", "u"}, {"basicPassword", "p"}}}},
	     json::object(), "", {{"content-type", "text/plain"}, {"authorization", "Basic dTpw"}}, Case::Raw, "hello\nworld", false, true},
	    {"patch-urlencoded-apikey-header",
	     {{"method", "PATCH"},
	      {"body", {{"mode", "urlencoded"}, {"urlencoded", {row("a", "1"), row("b", "x y")}}}},
	      {"auth", {{"type", "apikey"}, {"apiKeyName", "X-Key"}, {"apiKeyValue", "k1"}}}},
	     json::object(), "", {{"x-key", "k1"}}, Case::Urlencoded, "", false, true},
	    {"delete-form",
	     {{"method", "DELETE"},
	      {"body",
	       {{"mode", "form-data"},
	        {"formData",
	         {{{"id", "1"}, {"key", "note"}, {"value", "hi"}, {"enabled", true}, {"type", "text"}},
	          {{"id", "2"}, {"key", "n"}, {"value", "2"}, {"enabled", true}, {"type", "text"}}}}}}},
	     json::object(), "", {}, Case::Form, "", false, true},
	    {"redirect-followed", json::object(), {{"followRedirect", true}}, "", {}, Case::None, "", true, true},
	    {"redirect-not-followed", json::object(), {{"followRedirect", false}}, "", {}, Case::None, "", true, false},
	};
}

std::map<std::string, std::string> parseUrlencoded(const std::string &body) {
	std::map<std::string, std::string> out;
	httplib::Params params;
	httplib::detail::parse_query_text(body, params);
	for (const auto &[k, v] : params) {
		out[k] = v;
	}
	return out;
}

std::string headerName(const std::string &target, const std::string &name) {
	if (target != "r-httr") {
		return name;
	}
	std::string out = name; // httr is handed R names: every character outside A-Z a-z 0-9 became "."
	for (char &c : out) {
		if (!std::isalnum(static_cast<unsigned char>(c))) {
			c = '.';
		}
	}
	return out;
}

struct Prepared {
	const Case *c;
	std::string path;   // where the request must arrive
	std::string method; // the method it must arrive with
	std::string snippet;
};

std::vector<Prepared> prepare(const RecordingServer &server, const std::string &target, const Abilities &can,
                              const std::vector<Case> &all, const std::set<std::string> &skip_cases) {
	std::vector<Prepared> out;
	for (const auto &c : all) {
		if (skip_cases.count(c.name) || (c.via_redirect && !can.redirects)) {
			continue;
		}
		std::string path = "/run/" + target + "/" + c.name;
		json fields = {{"id", "r"}, {"name", "r"}, {"method", "GET"}, {"headers", json::array()},
		               {"queryParams", json::array()}, {"body", {{"mode", "none"}}}, {"auth", {{"type", "none"}}}};
		for (auto it = c.fields.begin(); it != c.fields.end(); ++it) {
			fields[it.key()] = it.value();
		}
		fields["url"] = server.url(c.via_redirect ? "/redirect/" + target + "/" + c.name : path);
		SnippetSettings settings = normaliseSnippetSettings(c.settings);
		std::string snippet =
		    *generateSnippet(target, buildSnippetRequest(fields.get<data::RequestRecord>(), std::nullopt, settings), settings);
		out.push_back(Prepared {&c, path, fields["method"].get<std::string>(), snippet});
	}
	return out;
}

void check(const RecordingServer &server, const std::string &target, const Abilities &can, const Prepared &p,
           const RunResult &result) {
	const Case &c = *p.c;
	SCOPED_TRACE(target + " / " + c.name);
	auto arrived = server.arrivals(p.path);
	if (c.via_redirect) {
		EXPECT_EQ(server.arrivals("/redirect/" + target + "/" + c.name).size(), 1u) << result.output << "\n" << p.snippet;
	}
	if (!c.expect_arrival) {
		EXPECT_TRUE(arrived.empty()) << "followed a redirect it should not have\n" << p.snippet;
		return;
	}
	ASSERT_EQ(result.exit_code, 0) << result.output << "\n---- snippet ----\n" << p.snippet;
	ASSERT_EQ(arrived.size(), 1u) << result.output << "\n---- snippet ----\n" << p.snippet;
	const Arrival &a = arrived.front();
	EXPECT_EQ(a.method, p.method);
	EXPECT_EQ(a.target, p.path + (c.query.empty() ? "" : "?" + c.query));
	if (target != "shell-wget") {
		EXPECT_NE(result.output.find("snippet-ok"), std::string::npos) << result.output;
	}
	for (const auto &[name, value] : c.headers) {
		std::string wanted = headerName(target, name);
		for (char &ch : wanted) {
			ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
		}
		auto found = a.headers.find(wanted);
		if (!can.headers) {
			// The tool may add a content type of its own; nothing else may arrive.
			if (name != "content-type") {
				EXPECT_EQ(found, a.headers.end()) << "this target writes no headers, yet " << name << " arrived";
			}
			continue;
		}
		ASSERT_NE(found, a.headers.end()) << name << "\n" << p.snippet;
		EXPECT_EQ(found->second, value) << name;
	}
	switch (c.body) {
	case Case::None:
		EXPECT_EQ(a.body, "");
		break;
	case Case::Raw:
		// HTTPie's body comes from a here-string, which ends with a newline of its own.
		EXPECT_EQ(a.body, c.raw + (target == "shell-httpie" ? "\n" : "")) << p.snippet;
		break;
	case Case::Urlencoded:
		if (can.urlencoded) {
			EXPECT_EQ(parseUrlencoded(a.body), (std::map<std::string, std::string> {{"a", "1"}, {"b", "x y"}})) << a.body;
		} else {
			EXPECT_EQ(a.body, "");
		}
		break;
	case Case::Form:
		if (can.form) {
			EXPECT_EQ(a.form, (std::map<std::string, std::string> {{"note", "hi"}, {"n", "2"}})) << a.body;
		} else {
			EXPECT_EQ(a.body, "");
		}
		break;
	}
}

// Generates, runs and checks one target over every case it supports.
using Runner = std::function<RunResult(const std::string &target, const std::string &case_name, const std::string &snippet)>;

void runTarget(RecordingServer &server, const std::string &target, const Abilities &can, const Runner &run,
               const std::set<std::string> &skip_cases = {}) {
	auto all = cases();
	for (const auto &p : prepare(server, target, can, all, skip_cases)) {
		check(server, target, can, p, run(target, p.c->name, p.snippet));
	}
}

fs::path caseDir(const std::string &target, const std::string &case_name) {
	return WORK / "runs" / target / case_name;
}

RunResult runScript(const std::string &target, const std::string &case_name, const std::string &file, const std::string &text,
                    const std::string &command) {
	fs::path dir = caseDir(target, case_name);
	fs::remove_all(dir);
	writeFile(dir / file, text);
	return runIn(dir, command);
}

class SnippetsRun : public ::testing::Test {
protected:
	RecordingServer server_;
};

namespace {

snippettest::RunResult shellRun(const std::string &t, const std::string &c, const std::string &s) {
	return runScript(t, c, "run.sh", s, "bash run.sh");
}

} // namespace

TEST_F(SnippetsRun, Curl) {
	ASSERT_TRUE(server_.listening());
	ASSERT_TRUE(haveProgram("curl")) << "curl is missing";
	runTarget(server_, "curl", {true, true, true, true}, shellRun);
}

TEST_F(SnippetsRun, Wget) {
	if (!haveProgram("wget")) {
		GTEST_SKIP() << "wget is not installed";
	}
	runTarget(server_, "shell-wget", {}, shellRun);
}

TEST_F(SnippetsRun, HTTPie) {
	if (!haveProgram("http")) {
		GTEST_SKIP() << "HTTPie (Debian package httpie) is not installed";
	}
	runTarget(server_, "shell-httpie", {}, shellRun);
}

TEST_F(SnippetsRun, CWithLibcurl) {
	if (!haveProgram("cc")) {
		GTEST_SKIP() << "no C compiler";
	}
	runTarget(server_, "c-libcurl", {false}, [](const std::string &t, const std::string &c, const std::string &s) {
		// The snippet is a function body; the test supplies the includes and main().
		std::string program = "#include <curl/curl.h>\nint main(void) {\n" + s + "\nreturn 0;\n}\n";
		return runScript(t, c, "main.c", program, "cc main.c -o main -lcurl && ./main");
	});
}

TEST_F(SnippetsRun, Python) {
	if (!haveProgram("/usr/bin/python3") || runIn(WORK, "/usr/bin/python3 -c 'import requests'").exit_code != 0) {
		GTEST_SKIP() << "python3-requests is not installed";
	}
	runTarget(server_, "python-requests", {true, true, true, true}, [](const std::string &t, const std::string &c, const std::string &s) {
		return runScript(t, c, "main.py", s, "/usr/bin/python3 main.py");
	});
}

// http.client's template always speaks HTTPS to the default port, so this one needs a TLS
// server on 127.0.0.1:443 and a client that trusts its throw-away certificate.
TEST(SnippetsRunTls, PythonHttpClient) {
	if (!haveProgram("/usr/bin/python3")) {
		GTEST_SKIP() << "no python3";
	}
	testkit::TempDir dir;
	auto cert = testkit::makeSelfSignedCert(dir.path());
	RecordingServer server(443, cert.cert, cert.key);
	if (!server.listening()) {
		GTEST_SKIP() << "127.0.0.1:443 is taken or not bindable here";
	}
	std::string env = "SSL_CERT_FILE=" + cert.cert;
	runTarget(server, "python-httpclient", {}, [&](const std::string &t, const std::string &c, const std::string &s) {
		fs::path d = caseDir(t, c);
		fs::remove_all(d);
		writeFile(d / "main.py", s);
		return runIn(d, "/usr/bin/python3 main.py", 60, env);
	}, {"redirect-followed", "redirect-not-followed"});
}

TEST_F(SnippetsRun, Node) {
	if (!haveProgram("node")) {
		GTEST_SKIP() << "no node";
	}
	runTarget(server_, "javascript-fetch", {true, true, true, true}, [](const std::string &t, const std::string &c, const std::string &s) {
		return runScript(t, c, "main.mjs", s, "node main.mjs");
	});
	auto libs = nodeLibraries();
	ASSERT_TRUE(libs) << "the snippet runtime libraries are missing: run scripts/setup.sh (npm ci in tests/interchange/openapi_snippets/node_runtime)";
	std::string node_path = "NODE_PATH=" + (*libs / "node_modules").string();
	auto commonjs = [&](const std::string &t, const std::string &c, const std::string &s) {
		fs::path d = caseDir(t, c);
		fs::remove_all(d);
		writeFile(d / "main.js", s);
		return runIn(d, "node main.js", 60, node_path);
	};
	// An object written as the body of a form makes Node throw: the form case is left out.
	runTarget(server_, "nodejs-native", {true, true, false, true}, commonjs, {"delete-form"});
	runTarget(server_, "nodejs-request", {}, commonjs);
	runTarget(server_, "nodejs-unirest", {}, commonjs);
	// The browser targets run in a jsdom window whose origin is the server's (same-origin
	// requests, no preflight); the first line the snippet logs ends the run.
	auto browser = [&](const std::string &t, const std::string &c, const std::string &s) {
		std::string prelude = "const { JSDOM } = require('jsdom');\n"
		                      "const dom = new JSDOM('<!doctype html><html></html>', { url: " +
		                      json(server_.url("/")).dump() +
		                      " });\n"
		                      "global.window = dom.window;\n"
		                      "global.XMLHttpRequest = dom.window.XMLHttpRequest;\n"
		                      "global.FormData = dom.window.FormData;\n"
		                      "global.URLSearchParams = dom.window.URLSearchParams;\n"
		                      "global.$ = require('jquery'); // binds to the window above\n"
		                      "console.log = (...parts) => { process.stdout.write(parts.join(' ') + '\\n'); process.exit(0); };\n";
		fs::path d = caseDir(t, c);
		fs::remove_all(d);
		writeFile(d / "main.js", prelude + s);
		return runIn(d, "node main.js", 60, node_path);
	};
	runTarget(server_, "javascript-xhr", {true, true, true, false}, browser);
	// jQuery sends an object of form fields URL-encoded, not as multipart: that case is left out.
	runTarget(server_, "javascript-jquery", {true, true, false, false}, browser, {"delete-form"});
	// Axios's template awaits at top level and calls require(): run as a module given require.
	runTarget(server_, "nodejs-axios", {true, true, false, true}, [&](const std::string &t, const std::string &c, const std::string &s) {
		std::string prelude = "import { createRequire } from 'module';\nconst require = createRequire(" +
		                      json((*libs / "index.js").string()).dump() + ");\n";
		return runScript(t, c, "main.mjs", prelude + s, "node main.mjs");
	});
}

TEST_F(SnippetsRun, Go) {
	if (!haveProgram("go")) {
		GTEST_SKIP() << "Go (Debian package golang-go) is not installed";
	}
	// Every case becomes its own main package; one `go build` compiles the whole batch.
	fs::path module = WORK / "go";
	fs::remove_all(module / "cmd");
	fs::remove_all(module / "bin");
	writeFile(module / "go.mod", "module snippets\n\ngo 1.19\n");
	auto all = cases();
	auto prepared = prepare(server_, "go-http", {}, all, {});
	for (const auto &p : prepared) {
		writeFile(module / "cmd" / p.c->name / "main.go", p.snippet);
	}
	std::string env = "GOCACHE=" + (WORK / "go-cache").string() + " GOPATH=" + (WORK / "go-path").string() +
	                  " GOPROXY=off GOFLAGS=-mod=mod GO111MODULE=on";
	auto built = runIn(module, "mkdir -p bin && go build -o bin/ ./cmd/...", 300, env);
	ASSERT_EQ(built.exit_code, 0) << built.output;
	for (const auto &p : prepared) {
		check(server_, "go-http", {}, p, runIn(module, "./bin/" + p.c->name));
	}
}

TEST_F(SnippetsRun, Php) {
	if (!haveProgram("php") || runIn(WORK, "php -r 'exit(function_exists(\"curl_init\") ? 0 : 1);'").exit_code != 0) {
		GTEST_SKIP() << "PHP with curl (Debian packages php-cli php-curl) is not installed";
	}
	runTarget(server_, "php-curl", {true, false, false, false}, [](const std::string &t, const std::string &c, const std::string &s) {
		return runScript(t, c, "main.php", s, "php main.php");
	});
}

TEST_F(SnippetsRun, PhpGuzzle) {
	const std::string guzzle = "/usr/share/php/GuzzleHttp/autoload.php";
	if (!haveProgram("php") || !fs::exists(guzzle)) {
		GTEST_SKIP() << "PHP with Guzzle (Debian packages php-cli php-guzzlehttp-guzzle) is not installed";
	}
	runTarget(server_, "php-guzzle", {}, [&](const std::string &t, const std::string &c, const std::string &s) {
		return runScript(t, c, "main.php", s, "php -d auto_prepend_file=" + guzzle + " main.php");
	});
}

TEST_F(SnippetsRun, Ruby) {
	if (!haveProgram("ruby")) {
		GTEST_SKIP() << "Ruby (Debian package ruby) is not installed";
	}
	runTarget(server_, "ruby-nethttp", {}, [](const std::string &t, const std::string &c, const std::string &s) {
		return runScript(t, c, "main.rb", s, "ruby main.rb");
	});
}

namespace {

snippettest::RunResult rRun(const std::string &t, const std::string &c, const std::string &s) {
	return runScript(t, c, "main.R", s, "Rscript main.R");
}

bool haveRLibrary(const std::string &name) {
	return haveProgram("Rscript") && runIn(WORK, "Rscript -e 'library(" + name + ")'").exit_code == 0;
}

} // namespace

TEST_F(SnippetsRun, RHttr) {
	if (!haveRLibrary("httr")) {
		GTEST_SKIP() << "R with httr (Debian packages r-base-core r-cran-httr) is not installed";
	}
	runTarget(server_, "r-httr", {}, rRun);
}

TEST_F(SnippetsRun, RCurl) {
	if (!haveRLibrary("RCurl")) {
		GTEST_SKIP() << "R with RCurl (Debian packages r-base-core r-cran-rcurl) is not installed";
	}
	runTarget(server_, "r-rcurl", {false}, rRun);
}

} // namespace
