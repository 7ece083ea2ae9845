// Requests written as cURL commands: the exact text, shell quoting, the round trip back through
// the parser, and the commands run by the real `curl` against a loopback server.

#include "auth_blocks.hpp"
#include "interchange/curl/curl_build.hpp"
#include "interchange/curl/curl_export.hpp"
#include "support/loopback_http_server.hpp"
#include "support/raw_http_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

namespace zephra::interchange {
namespace {

// Rows are enabled unless a test passes false, which is how the tests show disabled rows being
// left out of the command.
data::KeyValueRow kv(std::string key, std::string value, bool enabled = true) {
	return data::KeyValueRow {data::newUuid(), std::move(key), std::move(value), enabled};
}

data::FormDataRow textField(std::string key, std::string value) {
	data::FormDataRow r;
	r.id = data::newUuid();
	r.key = std::move(key);
	r.value = std::move(value);
	return r;
}

// The file name is the text after the last '/', so "/tmp/x y.bin" gives "x y.bin". With no '/',
// rfind returns npos, npos + 1 wraps to 0, and the whole path becomes the name.
data::FormDataRow fileField(std::string key, std::string path) {
	data::FormDataRow r;
	r.id = data::newUuid();
	r.key = std::move(key);
	r.type = "file";
	r.fileName = path.substr(path.rfind('/') + 1);
	r.filePath = std::move(path);
	return r;
}

// Auth is forced to "none" so no auth flag appears unless a test sets one. Method and URL are
// taken as given, so an empty URL reaches curlFromRequest unchanged.
data::RequestRecord request(std::string method, std::string url) {
	data::RequestRecord r = data::newRequest();
	r.method = std::move(method);
	r.url = std::move(url);
	r.auth.type = "none";
	return r;
}

// In the cases below, values made only of letters, digits and the characters / : . _ - = % + stay
// bare. Anything with a space, '&', '?', braces, '$', non-ASCII bytes, or nothing at all is
// wrapped in single quotes. An embedded apostrophe becomes '\'' (close the quote, write an escaped
// apostrophe, reopen), so the shell rebuilds it. The empty value becomes '' so the shell still
// passes one argument.
TEST(CurlFromRequest, ShellQuoting) {
	const std::pair<const char *, const char *> cases[] = {
	    {"https://h.example.com/a/b_c-1.json", "https://h.example.com/a/b_c-1.json"},
	    {"https://h/a?b=1&c=%20+x", "'https://h/a?b=1&c=%20+x'"}, // & ends a command, ? is a pattern
	    {"a=b%20c+d", "a=b%20c+d"},
	    {"Accept:", "Accept:"},
	    {"a b", "'a b'"},
	    {"it's", "'it'\\''s'"},
	    {"{{token}}", "'{{token}}'"},
	    {"$HOME", "'$HOME'"},
	    {"", "''"},
	    {"caf\xC3\xA9", "'caf\xC3\xA9'"},
	};
	for (const auto &[value, quoted] : cases) {
		EXPECT_EQ(shellQuote(value), quoted) << value;
	}
}

// Pins the exact layout: "curl", then every flag and every value on its own two-space-indented
// line, joined by " \" and a newline. Order is method, URL, headers, auth header, body. The
// disabled X-Off row and the empty-key row produce nothing. -X POST is written even though
// --data-raw alone would make curl send POST.
TEST(CurlFromRequest, EveryFlagAndValueOnItsOwnLine) {
	data::RequestRecord r = request("POST", "https://api.example.com/v1/notes?draft=1");
	r.headers = {kv("Accept", "application/json"), kv("X-Off", "1", false), kv("", "ignored"), kv("X-Note", "it's")};
	r.auth.type = "bearer";
	r.auth.bearerToken = "{{token}}";
	r.body.mode = "raw";
	r.body.raw = "{\"a\":\"it's\"}";
	// The URL is quoted because of '?'. The apostrophes in both the X-Note header and the body use
	// the '\'' form.
	EXPECT_EQ(curlFromRequest(r), "curl \\\n"
	                              "  -X \\\n"
	                              "  POST \\\n"
	                              "  'https://api.example.com/v1/notes?draft=1' \\\n"
	                              "  -H \\\n"
	                              "  'Accept: application/json' \\\n"
	                              "  -H \\\n"
	                              "  'X-Note: it'\\''s' \\\n"
	                              "  -H \\\n"
	                              "  'Authorization: Bearer {{token}}' \\\n"
	                              "  --data-raw \\\n"
	                              "  '{\"a\":\"it'\\''s\"}'");
}

TEST(CurlFromRequest, AuthAndBodyForms) {
	data::RequestRecord get = request("GET", "");
	EXPECT_EQ(curlFromRequest(get), "curl \\\n  https://");

	data::RequestRecord basic = request("GET", "https://h/x");
	basic.auth.type = "basic";
	// Basic auth with neither username nor password still emits -u with a lone ':' rather than
	// dropping the flag.
	EXPECT_EQ(curlFromRequest(basic), "curl \\\n  https://h/x \\\n  -u \\\n  :");

	data::RequestRecord key_in_query = request("GET", "https://h/x");
	key_in_query.auth = test::apiKeyAuth("k", "v", "query");
	// An API key placed in the query adds nothing to the command: the expected text is the
	// unchanged URL.
	EXPECT_EQ(curlFromRequest(key_in_query), "curl \\\n  https://h/x");

	data::RequestRecord key_in_header = key_in_query;
	// Resetting the optional placement makes the key go out as a header, so an unset placement
	// behaves like "header".
	key_in_header.auth.apiKeyIn.reset();
	EXPECT_EQ(curlFromRequest(key_in_header), "curl \\\n  https://h/x \\\n  -H \\\n  'k: v'");

	data::RequestRecord empty_bearer = request("GET", "https://h/x");
	empty_bearer.auth.type = "bearer";
	empty_bearer.auth.bearerToken = "";
	// An empty bearer token produces no Authorization header at all.
	EXPECT_EQ(curlFromRequest(empty_bearer), "curl \\\n  https://h/x");

	data::RequestRecord digest = request("GET", "https://h/x");
	digest.auth.type = "digest";
	digest.auth.digestUsername = "ann";
	digest.auth.digestPassword = "p w";
	EXPECT_EQ(curlFromRequest(digest), "curl \\\n  https://h/x \\\n  --digest \\\n  -u \\\n  'ann:p w'");

	data::RequestRecord aws = request("GET", "https://h/x");
	aws.auth.type = "awsv4";
	aws.auth.awsAccessKey = "AKID";
	aws.auth.awsSecretKey = "{{secret}}";
	aws.auth.awsRegion = "eu-west-1";
	aws.auth.awsService = "s3";
	// SigV4 is written as --aws-sigv4 with the provider string aws:amz:<region>:<service>. The key
	// pair goes through -u, quoted because of the braces in the placeholder.
	EXPECT_EQ(curlFromRequest(aws), "curl \\\n  https://h/x \\\n  --aws-sigv4 \\\n  aws:amz:eu-west-1:s3 \\\n  -u \\\n  'AKID:{{secret}}'");
	aws.auth.awsSessionToken = "tok";
	// A session token adds an X-Amz-Security-Token header. Only its presence is checked, not its
	// position among the flags.
	EXPECT_NE(curlFromRequest(aws).find("-H \\\n  'X-Amz-Security-Token: tok'"), std::string::npos);

	data::RequestRecord oauth = request("GET", "https://h/x");
	oauth.auth.type = "oauth2";
	oauth.auth.oauth2AccessToken = "at";
	EXPECT_EQ(curlFromRequest(oauth), "curl \\\n  https://h/x \\\n  -H \\\n  'Authorization: Bearer at'");

	data::RequestRecord encoded = request("PUT", "https://h/x");
	encoded.body.mode = "urlencoded";
	encoded.body.urlencoded = std::vector<data::KeyValueRow> {kv("a", "1 2"), kv("off", "x", false), kv("", "y")};
	// Each enabled, named urlencoded row becomes one --data-urlencode "key=value". The disabled
	// row and the empty-key row are dropped, and -X PUT keeps the method.
	EXPECT_EQ(curlFromRequest(encoded), "curl \\\n  -X \\\n  PUT \\\n  https://h/x \\\n  --data-urlencode \\\n  'a=1 2'");

	data::RequestRecord form = request("POST", "https://h/x");
	form.body.mode = "form-data";
	form.body.formData = std::vector<data::FormDataRow> {textField("n", "v"), fileField("f", "/tmp/x y.bin")};
	// Text rows are written as name=value and file rows as name=@path. Only the file row is
	// quoted, because its path has a space.
	EXPECT_EQ(curlFromRequest(form), "curl \\\n  -X \\\n  POST \\\n  https://h/x \\\n  -F \\\n  n=v \\\n  -F \\\n  'f=@/tmp/x y.bin'");

	data::RequestRecord head = request("HEAD", "https://h/x");
	// HEAD is written as -I rather than -X HEAD.
	EXPECT_EQ(curlFromRequest(head), "curl \\\n  -I \\\n  https://h/x");

	data::RequestRecord empty_raw = request("POST", "https://h/x");
	empty_raw.body.mode = "raw";
	empty_raw.body.raw = "";
	// An empty raw body writes no data flag, while -X POST still keeps the method.
	EXPECT_EQ(curlFromRequest(empty_raw), "curl \\\n  -X \\\n  POST \\\n  https://h/x");
}

// ---- round trip: request → cURL → parse → the same request -------------------------------------

void expectSameRequest(const data::RequestRecord &a, const data::RequestRecord &b) {
	// The records are compared through their JSON form, so every serialised field takes part
	// unless it is erased below.
	nlohmann::json ja = a;
	nlohmann::json jb = b;
	// Identity, timestamps and the name are not part of a command line; row ids are new.
	for (const char *field : {"id", "name", "createdAt", "updatedAt", "collectionId", "folderId", "workspaceId", "ownerId",
	                          "sortOrder", "createdBy", "updatedBy", "deletedAt"}) {
		ja.erase(field);
		jb.erase(field);
	}
	// The lambda receives itself as a parameter because a lambda cannot name itself. It removes
	// "id" at every object depth before recursing, so the fresh row ids made by the parser never
	// count as differences.
	auto strip_ids = [](nlohmann::json &j, auto &self) -> void {
		if (j.is_object()) {
			j.erase("id");
			for (auto &[k, v] : j.items()) {
				self(v, self);
			}
		} else if (j.is_array()) {
			for (auto &v : j) {
				self(v, self);
			}
		}
	};
	strip_ids(ja, strip_ids);
	strip_ids(jb, strip_ids);
	// dump(1) prints both sides indented, so a failing field can be found by eye.
	EXPECT_EQ(ja, jb) << ja.dump(1) << "\n----\n" << jb.dump(1);
}

// Most records end headers and queryParams with an empty row and reset body or auth to defaults.
// expectSameRequest compares these lists and structures as they are, so the rebuilt request must
// contain exactly the same rows. queryParams hold decoded values, for example "a%20b" in the URL
// is stored as "a b".
std::vector<data::RequestRecord> roundTripRequests() {
	std::vector<data::RequestRecord> out;

	data::RequestRecord json_post = request("POST", "https://api.example.com/v1/items?page=2&q=a%20b");
	json_post.headers = {kv("Accept", "application/json"), kv("X-Trace", "it's \"quoted\""), kv("", "")};
	json_post.queryParams = {kv("page", "2"), kv("q", "a b"), kv("", "")};
	json_post.body.mode = "raw";
	// The JSON body has newlines, an apostrophe and a multibyte character, all of which must
	// survive quoting and parsing.
	json_post.body.raw = "{\n  \"name\": \"O'Brien\",\n  \"tags\": [\n    \"a\",\n    \"\xE2\x82\xAC\"\n  ]\n}";
	json_post.auth = test::bearerAuth("tok-123");
	out.push_back(json_post);

	// Plain http with a port and a fragment; the basic password contains both ':' and a space.
	data::RequestRecord xml_put = request("PUT", "http://127.0.0.1:8080/doc#part");
	xml_put.headers = {kv("Content-Type", "application/xml"), kv("", "")};
	xml_put.queryParams = {kv("", "")};
	xml_put.body.mode = "raw";
	xml_put.body.rawLanguage = "xml";
	xml_put.body.raw = "<a b='1'>x &amp; y</a>";
	xml_put.auth = test::basicAuth("me", "p:w d");
	out.push_back(xml_put);

	data::RequestRecord text_delete = request("DELETE", "https://h.example.com/notes/7");
	text_delete.headers = {kv("X-Custom", "{{apiKey}}"), kv("", "")};
	text_delete.queryParams = {kv("", "")};
	text_delete.body.mode = "raw";
	text_delete.body.rawLanguage = "text";
	// The body holds a newline, apostrophes, $HOME and backticks, which a shell would expand if
	// the quoting let them through.
	text_delete.body.raw = "line one\nline 'two' $HOME `x`";
	// Default-constructed auth rather than the "none" set by request(), so the round trip must
	// reproduce the default form.
	text_delete.auth = data::AuthConfig {};
	out.push_back(text_delete);

	data::RequestRecord key_auth = request("GET", "https://h.example.com/things");
	key_auth.headers = {kv("", "")};
	key_auth.queryParams = {kv("", "")};
	key_auth.body = data::BodyConfig {};
	key_auth.auth = test::apiKeyAuth("Api-Key", "k 1", "header");
	out.push_back(key_auth);

	data::RequestRecord encoded = request("PATCH", "https://h.example.com/form");
	encoded.headers = {kv("", "")};
	encoded.queryParams = {kv("", "")};
	encoded.body = data::BodyConfig {};
	encoded.body.mode = "urlencoded";
	encoded.body.urlencoded = std::vector<data::KeyValueRow> {kv("a", "1 & 2"), kv("b", "caf\xC3\xA9")};
	out.push_back(encoded);

	data::RequestRecord form = request("POST", "https://h.example.com/upload");
	form.headers = {kv("", "")};
	form.queryParams = {kv("", "")};
	form.body = data::BodyConfig {};
	form.body.mode = "form-data";
	form.body.formData = std::vector<data::FormDataRow> {textField("title", "My file"), fileField("file", "/tmp/report 1.pdf")};
	out.push_back(form);

	data::RequestRecord options = request("OPTIONS", "https://h.example.com/");
	options.headers = {kv("", "")};
	options.queryParams = {kv("", "")};
	options.body = data::BodyConfig {};
	out.push_back(options);

	// Copying options keeps its empty rows and default body. The query's %2F appears decoded as
	// "/" in queryParams.
	data::RequestRecord head = options;
	head.method = "HEAD";
	head.url = "https://h.example.com/status?verbose=1&x=%2F";
	head.queryParams = {kv("verbose", "1"), kv("x", "/"), kv("", "")};
	out.push_back(head);
	return out;
}

TEST(CurlRoundTrip, RequestToCommandAndBack) {
	for (const auto &original : roundTripRequests()) {
		SCOPED_TRACE(original.method + " " + original.url);
		std::string command = curlFromRequest(original);
		// The command goes through the same parse-and-build path a pasted command would take.
		CurlImport import = parseAndBuildCurl(command, CurlBuildOptions {false});
		ASSERT_TRUE(import.ok()) << import.parse.error.message << "\n" << command;
		// The only warnings name the local files the command would upload.
		std::vector<std::string> expected_warnings;
		// The warning list is compared exactly, so it is built only from enabled file rows that
		// have a path; any other warning fails the test.
		if (original.body.mode == "form-data" && original.body.formData) {
			for (const auto &row : *original.body.formData) {
				if (row.enabled && row.type == "file" && row.filePath) {
					expected_warnings.push_back("The request uploads the local file \xE2\x80\x9C" + *row.filePath + "\xE2\x80\x9D when sent.");
				}
			}
		}
		EXPECT_EQ(import.parse.warnings, expected_warnings) << command;
		expectSameRequest(original, import.build->request);
	}
}

// ---- the commands run by the real curl ---------------------------------------------------------

struct Received {
	std::string method;
	std::string target;
	httplib::Headers headers;
	std::string body;
	httplib::MultipartFormDataMap files;
};

// The same recorder is registered under ".*" for six methods. No Head route is registered, yet the
// HEAD case below expects a recorded request.
class RecordingServer {
public:
	RecordingServer()
	    : server_([this](httplib::Server &s) {
		      auto record = [this](const httplib::Request &req, httplib::Response &res) {
			      // The handler runs on the server's thread while the test reads last(), so both
			      // sides take the mutex.
			      std::lock_guard<std::mutex> lock(mutex_);
			      last_ = Received {req.method, req.target, req.headers, req.body, req.files};
			      res.set_content("ok", "text/plain");
		      };
		      s.Get(".*", record);
		      s.Post(".*", record);
		      s.Put(".*", record);
		      s.Patch(".*", record);
		      s.Delete(".*", record);
		      s.Options(".*", record);
	      }) {
	}
	// Returns a copy taken under the lock, so the caller never reads last_ while a handler writes
	// it.
	Received last() {
		std::lock_guard<std::mutex> lock(mutex_);
		return last_;
	}
	std::string url(const std::string &path) const {
		return server_.url(path);
	}

private:
	std::mutex mutex_;
	Received last_;
	// Declared last so it is built after mutex_ and last_, which its handler uses through this. It
	// is also destroyed first, so the server stops before those members go away.
	testkit::LoopbackHttpServer server_;
};

// Runs the copied command in a POSIX shell; returns curl's exit status and the status code.
std::pair<int, std::string> runInShell(const std::string &command) {
	// The extra flags are appended as one more continuation line, in the same format as the
	// exported command. --noproxy '*' ignores proxy settings, -s -S hides progress but keeps
	// errors, -o /dev/null drops the response body, and -w prints only the status code. 2>&1 puts
	// any curl error into output for the failure message.
	std::string full = command + " \\\n  --noproxy '*' -s -S --max-time 10 -o /dev/null -w '%{http_code}' 2>&1";
	// The unique_ptr with pclose as its deleter closes the pipe on the early-failure path.
	std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(full.c_str(), "r"), pclose);
	if (!pipe) {
		return {-1, "popen failed"};
	}
	std::string output;
	std::array<char, 256> buffer {};
	while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get())) {
		output += buffer.data();
	}
	// release() hands the pipe to this explicit pclose, so the deleter does not close it a second
	// time. The raw wait status is 0 only when curl exited with 0.
	int status = pclose(pipe.release());
	return {status, output};
}

// Returns the first value stored under the name. "<missing>" lets checks tell an absent header
// from an empty one.
std::string header(const Received &r, const std::string &name) {
	auto it = r.headers.find(name);
	return it == r.headers.end() ? std::string("<missing>") : it->second;
}

TEST(CurlFromRequestWithRealCurl, MethodHeadersAndBodyArrive) {
	RecordingServer server;
	testkit::TempDir dir;
	std::string upload = (dir / "up load.txt").string();
	// The file name has a space and the content has apostrophes, so both the -F quoting and the
	// upload are exercised.
	std::ofstream(upload) << "file 'contents'\n";

	struct Case {
		data::RequestRecord request;
		std::function<void(const Received &)> check;
	};
	std::vector<Case> cases;

	data::RequestRecord json_post = request("POST", server.url("/v1/items?q=a%20b&x=1"));
	json_post.headers = {kv("Content-Type", "application/json"), kv("X-Quote", "it's \"q\" $HOME"), kv("X-Off", "no", false)};
	json_post.body.mode = "raw";
	json_post.body.raw = "{\"name\": \"O'Brien\", \"note\": \"line\\nbreak \xE2\x82\xAC\"}";
	json_post.auth = test::bearerAuth("tok-1");
	cases.push_back({json_post, [](const Received &r) {
		                 EXPECT_EQ(r.method, "POST");
		                 EXPECT_EQ(r.target, "/v1/items?q=a%20b&x=1");
		                 EXPECT_EQ(header(r, "Content-Type"), "application/json");
		                 EXPECT_EQ(header(r, "X-Quote"), "it's \"q\" $HOME");
		                 EXPECT_EQ(header(r, "X-Off"), "<missing>");
		                 EXPECT_EQ(header(r, "Authorization"), "Bearer tok-1");
		                 EXPECT_EQ(r.body, "{\"name\": \"O'Brien\", \"note\": \"line\\nbreak \xE2\x82\xAC\"}");
	                 }});

	data::RequestRecord basic_put = request("PUT", server.url("/doc"));
	basic_put.body.mode = "raw";
	basic_put.body.raw = "multi\nline 'text' `cmd` \\ end";
	basic_put.auth = test::basicAuth("me", "p'w d");
	cases.push_back({basic_put, [](const Received &r) {
		                 EXPECT_EQ(r.method, "PUT");
		                 EXPECT_EQ(header(r, "Authorization"), "Basic bWU6cCd3IGQ="); // me:p'w d
		                 EXPECT_EQ(r.body, "multi\nline 'text' `cmd` \\ end");
	                 }});

	data::RequestRecord encoded = request("PATCH", server.url("/form"));
	encoded.body.mode = "urlencoded";
	encoded.body.urlencoded = std::vector<data::KeyValueRow> {kv("a", "1 & 2"), kv("b", "caf\xC3\xA9"), kv("c", "off", false)};
	encoded.auth = test::apiKeyAuth("X-API-Key", "k'1", "header");
	cases.push_back({encoded, [](const Received &r) {
		                 EXPECT_EQ(r.method, "PATCH");
		                 EXPECT_EQ(header(r, "X-API-Key"), "k'1");
		                 EXPECT_EQ(r.body, "a=1+%26+2&b=caf%C3%A9"); // curl's own encoding of the pairs
	                 }});

	data::RequestRecord form = request("POST", server.url("/upload"));
	form.body.mode = "form-data";
	form.body.formData = std::vector<data::FormDataRow> {textField("title", "My 'file'"), fileField("file", upload)};
	cases.push_back({form, [](const Received &r) {
		                 EXPECT_EQ(r.method, "POST");
		                 ASSERT_EQ(r.files.count("title"), 1u);
		                 EXPECT_EQ(r.files.find("title")->second.content, "My 'file'");
		                 ASSERT_EQ(r.files.count("file"), 1u);
		                 // The server sees only the base name, taken from the path by fileField.
		                 EXPECT_EQ(r.files.find("file")->second.filename, "up load.txt");
		                 EXPECT_EQ(r.files.find("file")->second.content, "file 'contents'\n");
	                 }});

	data::RequestRecord del = request("DELETE", server.url("/notes/7"));
	del.headers = {kv("Accept", "*/*")};
	cases.push_back({del, [](const Received &r) {
		                 EXPECT_EQ(r.method, "DELETE");
		                 EXPECT_EQ(r.target, "/notes/7");
		                 EXPECT_EQ(r.body, "");
	                 }});

	data::RequestRecord get = request("GET", server.url("/plain"));
	cases.push_back({get, [](const Received &r) { EXPECT_EQ(r.method, "GET"); }});

	data::RequestRecord head = request("HEAD", server.url("/head"));
	cases.push_back({head, [](const Received &r) {
		                 EXPECT_EQ(r.method, "HEAD");
		                 EXPECT_EQ(r.target, "/head");
	                 }});

	for (const auto &c : cases) {
		std::string command = curlFromRequest(c.request);
		SCOPED_TRACE(command);
		auto [status, output] = runInShell(command);
		// A zero status plus "200" from -w means curl ran and the server answered. The check then
		// reads what was recorded.
		ASSERT_EQ(status, 0) << output;
		EXPECT_EQ(output, "200");
		// last() is the right record because each command finishes before the next starts.
		c.check(server.last());
	}
}

// curl picks the method from the other flags (GET, or POST once there is data), so a command
// that does not name the method sends another one; every method with every body mode must
// arrive as the request's own method, with the body (HEAD never carries one). A byte-level
// server records them: library servers drop the body of a GET.
TEST(CurlFromRequestWithRealCurl, EveryMethodWithEveryBodyModeKeepsItsMethod) {
	// The raw server answers every exchange with 200 "ok" and keeps the bytes it received,
	// including a GET body.
	testkit::RawHttpServer server([](const testkit::RawExchange &) {
		return testkit::RawHttpServer::response(200, "OK", {"Content-Type: text/plain"}, "ok");
	});
	testkit::TempDir dir;
	std::string photo = (dir / "photo.png").string();
	// The length is given explicitly because the literal contains a NUL byte, where construction
	// from a const char* alone would stop.
	const std::string png("\x89PNG\r\n\x1a\n\0bytes", 13);
	// Opened in binary mode so the bytes are written unchanged.
	std::ofstream(photo, std::ios::binary) << png;
	const char *methods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "HEAD"};
	const char *modes[] = {"none", "raw", "urlencoded", "form-data", "binary", "graphql"};
	// Lower-cases a copy of the head so the search ignores case, then returns the value from the
	// original text. name must be passed in lower case. For "content-type" (12 characters), the
	// value starts at at + 2 + 12 + 2: the CRLF, the name, then ": ".
	auto header = [](const std::string &head, const std::string &name) {
		std::string lower_head = head;
		std::transform(lower_head.begin(), lower_head.end(), lower_head.begin(), [](unsigned char c) { return std::tolower(c); });
		size_t at = lower_head.find("\r\n" + name + ": ");
		if (at == std::string::npos) {
			return std::string("<missing>");
		}
		size_t from = at + 4 + name.size();
		return head.substr(from, head.find("\r\n", from) - from);
	};
	for (const char *method : methods) {
		for (const char *mode : modes) {
			data::RequestRecord r = request(method, server.url(std::string("/m/") + mode));
			r.body.mode = mode;
			// Every body field is filled for every mode, so each case shows that only the selected
			// mode reaches the wire.
			r.body.raw = "{\"q\": 1}";
			r.body.urlencoded = std::vector<data::KeyValueRow> {kv("a", "1 2")};
			r.body.formData = std::vector<data::FormDataRow> {textField("f", "v")};
			r.body.binaryPath = photo;
			r.body.graphqlQuery = "query($id: ID!) { user(id: $id) { name } }";
			r.body.graphqlVariables = "{\"id\": \"7\"}";
			std::string command = curlFromRequest(r);
			SCOPED_TRACE(command);
			// Counting the exchanges before and after proves the command produced exactly one
			// request.
			size_t before = server.exchanges().size();
			auto [status, output] = runInShell(command);
			ASSERT_EQ(status, 0) << output;
			auto exchanges = server.exchanges();
			ASSERT_EQ(exchanges.size(), before + 1);
			const testkit::RawExchange &got = exchanges.back();
			EXPECT_EQ(got.head.substr(0, got.head.find(' ')), method);
			// rfind(..., 0) == 0 is a starts-with test: the request line must carry the record's
			// method and the exact path.
			EXPECT_EQ(got.head.rfind(std::string(method) + " /m/" + mode + " HTTP/1.1\r\n", 0), 0u) << got.head;
			std::string m = mode;
			// A body is expected for every mode except "none", and never for HEAD.
			bool body_expected = m != "none" && std::string(method) != "HEAD";
			if (!body_expected) {
				EXPECT_EQ(got.body, "");
			} else if (m == "raw") {
				EXPECT_EQ(got.body, "{\"q\": 1}");
			} else if (m == "urlencoded") {
				EXPECT_EQ(got.body, "a=1+2");
			} else if (m == "binary") {
				EXPECT_EQ(got.body, png);
				EXPECT_EQ(header(got.head, "content-type"), "image/png");
			} else if (m == "graphql") {
				// The GraphQL variables are sent as a JSON object, not as the original string, and
				// the whole body is compact JSON.
				EXPECT_EQ(got.body, R"({"query":"query($id: ID!) { user(id: $id) { name } }","variables":{"id":"7"}})");
				EXPECT_EQ(header(got.head, "content-type"), "application/json");
			} else {
				// Only the part for field "f" is checked, because the multipart boundary differs
				// on every run.
				EXPECT_NE(got.body.find("name=\"f\"\r\n\r\nv\r\n"), std::string::npos) << got.body;
				EXPECT_EQ(header(got.head, "content-type").rfind("multipart/form-data; boundary=", 0), 0u);
			}
		}
	}
}

} // namespace
} // namespace zephra::interchange
