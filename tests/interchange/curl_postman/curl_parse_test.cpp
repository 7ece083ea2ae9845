// Reading pasted cURL commands: normalisation, the tokeniser, every flag, the URL rules, and
// every error with its hint.

#include "interchange/curl/curl_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zephra::interchange {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Keeps the order and every duplicate, so the comparisons also check header order and repeated
// names.
Headers headersOf(const ParsedCurl &p) {
	Headers out;
	for (const auto &h : p.headers) {
		out.emplace_back(h.key, h.value);
	}
	return out;
}

// body is optional: nullopt means the command had no body, while "" means an empty body was given.
struct ParseCase {
	const char *name;
	std::string text;
	std::string method;
	std::string url;
	Headers headers;
	std::optional<std::string> body;
	std::vector<std::string> warnings;
};

class CurlParseOk : public testing::TestWithParam<ParseCase> {};

TEST_P(CurlParseOk, ReadsTheRequest) {
	const ParseCase &c = GetParam();
	CurlParseResult r = parseCurlCommand(c.text);
	ASSERT_TRUE(r.ok()) << r.error.message;
	EXPECT_EQ(r.parsed->method, c.method);
	EXPECT_EQ(r.parsed->url, c.url);
	EXPECT_EQ(headersOf(*r.parsed), c.headers);
	EXPECT_EQ(r.parsed->bodyText, c.body);
	EXPECT_EQ(r.warnings, c.warnings);
}

// The expected warning when the scheme is filled in for a bare host.
const std::string NO_SCHEME = "Added https:// because the URL had no scheme.";

// Case by case: with -G, --data-urlencode pairs go before -d data in the query ("b=c%20d&a=1"),
// and the body orders them the same way. -I wins over -X POST but keeps the body. -X POST wins
// over -G for the method, yet -G still moves the data into the query. A 41-character stray token
// is shown as its first 39 in the warning. -sSL is not split into single flags. After "--" the
// later -H is not read, so only header A appears.
INSTANTIATE_TEST_SUITE_P(
    Table, CurlParseOk,
    testing::Values(
        ParseCase {"bare_url", "https://api.example.com/users", "GET", "https://api.example.com/users", {}, {}, {}},
        ParseCase {"bare_localhost", "localhost:3000/health", "GET", "https://localhost:3000/health", {}, {}, {NO_SCHEME}},
        ParseCase {"bare_dotted_host", "  api.example.com/v1?x=1 ", "GET", "https://api.example.com/v1?x=1", {}, {}, {NO_SCHEME}},
        ParseCase {"quoted_single_url", "'https://h.example.com/a%20b'", "GET", "https://h.example.com/a%20b", {}, {}, {}},
        ParseCase {"inline_short_flags", "curl -XPOST -H'Content-Type: application/json' -d '{\"a\":1}' https://h/x", "POST",
                   "https://h/x", {{"Content-Type", "application/json"}}, "{\"a\":1}", {}},
        ParseCase {"get_moves_data_to_query", "curl https://h/x -G -d a=1 --data-urlencode \"b=c d\"", "GET",
                   "https://h/x?b=c%20d&a=1", {}, {}, {}},
        ParseCase {"get_appends_with_ampersand", "curl 'https://h/x?z=0' --get --data q=1", "GET", "https://h/x?z=0&q=1", {}, {}, {}},
        ParseCase {"pairs_before_data_in_body", "curl -d a=1 --data-urlencode b=2 https://h/x", "POST", "https://h/x", {}, "b=2&a=1", {}},
        ParseCase {"urlencode_without_name_is_data", "curl --data-urlencode 'x y' https://h/x", "POST", "https://h/x", {}, "x y", {}},
        ParseCase {"urlencode_leading_equals_is_data", "curl --data-urlencode =abc https://h/x", "POST", "https://h/x", {}, "=abc", {}},
        ParseCase {"long_flag_with_equals", "curl --data=x --request=put https://h/x", "PUT", "https://h/x", {}, "x", {}},
        ParseCase {"method_trimmed_and_upper_cased", "curl -X ' patch ' https://h/x", "PATCH", "https://h/x", {}, {}, {}},
        ParseCase {"later_method_wins", "curl -X PUT -X DELETE https://h/x", "DELETE", "https://h/x", {}, {}, {}},
        ParseCase {"head_overrides_method", "curl -X POST -I -d a https://h/x", "HEAD", "https://h/x", {}, "a", {}},
        ParseCase {"x_method_beats_get", "curl -G -X POST -d a=1 https://h/x", "POST", "https://h/x?a=1", {}, {}, {}},
        ParseCase {"header_trimmed_and_split_at_first_colon", "curl -H '  X-Time :  12:30 ' https://h/x", "GET", "https://h/x",
                   {{"X-Time", "12:30"}}, {}, {}},
        ParseCase {"duplicate_headers_kept", "curl -H 'A: 1' -H 'a: 2' https://h/x", "GET", "https://h/x", {{"A", "1"}, {"a", "2"}}, {}, {}},
        ParseCase {"agent_cookie_referer", "curl -A ua/1 -b 'k=v; x=y' -e https://r.example.com/ https://h/x", "GET", "https://h/x",
                   {{"User-Agent", "ua/1"}, {"Cookie", "k=v; x=y"}, {"Referer", "https://r.example.com/"}}, {}, {}},
        ParseCase {"url_flag", "curl --url https://h/x -H 'A: 1'", "GET", "https://h/x", {{"A", "1"}}, {}, {}},
        ParseCase {"later_url_replaces", "curl https://a.example.com http://b.example.com/x", "GET", "http://b.example.com/x", {}, {}, {}},
        ParseCase {"second_plain_token_skipped", "curl https://h/x stray", "GET", "https://h/x", {}, {},
                   {"Skipped unexpected token \xE2\x80\x9Cstray\xE2\x80\x9D."}},
        ParseCase {"skipped_token_cut_to_40", "curl https://h/x " + std::string(41, 'z'), "GET", "https://h/x", {}, {},
                   {"Skipped unexpected token \xE2\x80\x9C" + std::string(39, 'z') + "\xE2\x80\xA6\xE2\x80\x9D."}},
        ParseCase {"ignored_value_flags", "curl -o out.json --max-time 5 -w '%{http_code}' -x http://p:1 https://h/x", "GET",
                   "https://h/x", {}, {},
                   {"Ignored -o (not needed to rebuild the request).", "Ignored --max-time (not needed to rebuild the request).",
                    "Ignored -w (not needed to rebuild the request).", "Ignored -x (not needed to rebuild the request)."}},
        ParseCase {"silent_flags", "curl -s -S -v --compressed -i -f --http2 -4 --ipv6 --no-progress-meter --location-trusted https://h/x",
                   "GET", "https://h/x", {}, {}, {}},
        ParseCase {"combined_short_flags_are_unknown", "curl -sSL https://h/x", "GET", "https://h/x", {}, {}, {"Ignored unknown flag -sSL."}},
        ParseCase {"unknown_long_flag_value_becomes_token", "curl --retry 3 https://h/x", "GET", "https://h/x", {}, {},
                   {"Ignored unknown flag --retry."}},
        ParseCase {"unknown_flag_with_equals", "curl --foo=bar https://h/x", "GET", "https://h/x", {}, {}, {"Ignored unknown flag --foo."}},
        ParseCase {"double_dash_ends_options", "curl -H 'A: 1' -- -notflag https://h/x -H 'B: 2'", "GET", "https://h/x", {{"A", "1"}}, {}, {}},
        ParseCase {"protocol_relative", "curl //h.example.com/x", "GET", "https://h.example.com/x", {}, {}, {}},
        ParseCase {"variable_host_is_accepted", "curl https://{{host}}/x", "GET", "https://{{host}}/x", {}, {}, {}},
        ParseCase {"form_file_upload_is_named", "curl -F 'doc=@/home/me/.ssh/id_rsa;type=text/plain' -F n=v https://h/x", "POST",
                   "https://h/x", {}, {}, {"The request uploads the local file \xE2\x80\x9C/home/me/.ssh/id_rsa\xE2\x80\x9D when sent."}},
        ParseCase {"form_string_is_no_upload", "curl --form-string 'doc=@/etc/passwd' https://h/x", "POST", "https://h/x", {}, {}, {}},
        ParseCase {"value_may_be_url_like_dash", "curl -d - https://h/x", "POST", "https://h/x", {}, "-", {}},
        ParseCase {"empty_quoted_data_is_a_value", "curl -d '' https://h/x", "POST", "https://h/x", {}, "", {}},
        ParseCase {"empty_quoted_token_alone_is_skipped", "curl '' https://h/x ''", "GET", "https://h/x", {}, {}, {}},
        ParseCase {"windows_program_path", "'C:\\tools\\CURL.EXE' https://h/x", "GET", "https://h/x", {}, {}, {}},
        ParseCase {"posix_program_path", "/usr/bin/curl https://h/x", "GET", "https://h/x", {}, {}, {}}),
    [](const testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

struct NormaliseCase {
	const char *name;
	std::string text;
	std::string url;
	Headers headers;
};

class CurlNormalise : public testing::TestWithParam<NormaliseCase> {};

// Each case must parse with no warnings at all. Only the URL and headers are checked, so the case
// proves that prompts, a BOM, CRLF and line continuations are stripped without changing the
// request.
TEST_P(CurlNormalise, StripsPromptsAndJoinsLines) {
	const NormaliseCase &c = GetParam();
	CurlParseResult r = parseCurlCommand(c.text);
	ASSERT_TRUE(r.ok()) << r.error.message;
	EXPECT_EQ(r.parsed->url, c.url);
	EXPECT_EQ(headersOf(*r.parsed), c.headers);
	EXPECT_TRUE(r.warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CurlNormalise,
    testing::Values(NormaliseCase {"bom_and_crlf", "\xEF\xBB\xBF" "curl https://h/x \\\r\n  -H 'A: 1'\r\n", "https://h/x", {{"A", "1"}}},
                    NormaliseCase {"dollar_prompt", "$ curl https://h/x", "https://h/x", {}},
                    NormaliseCase {"user_host_prompt", "me@box:~/src$   curl https://h/x", "https://h/x", {}},
                    NormaliseCase {"root_prompt", "# curl https://h/x", "https://h/x", {}},
                    NormaliseCase {"zsh_prompt", "host% curl https://h/x", "https://h/x", {}},
                    NormaliseCase {"powershell_prompt", "PS> curl.exe https://h/x", "https://h/x", {}},
                    NormaliseCase {"cmd_prompt", "c:\\Users\\me> curl https://h/x ^\n -H \"A: 1\"", "https://h/x", {{"A", "1"}}},
                    NormaliseCase {"backslash_continuation_with_trailing_blanks", "curl https://h/x \\ \t\n-H 'A: 1' \\\n-H 'B: 2'",
                                   "https://h/x",
                                   {{"A", "1"}, {"B", "2"}}},
                    NormaliseCase {"double_quotes_unescape_anything", "curl https://h/x -H \"A: \\\"q\\\" \\$x \\n\"", "https://h/x",
                                   {{"A", "\"q\" $x n"}}},
                    NormaliseCase {"single_quotes_keep_backslashes", "curl https://h/x -H 'A: a\\b'", "https://h/x", {{"A", "a\\b"}}},
                    NormaliseCase {"bare_backslash_escapes", "curl https://h/x -H A:\\ b", "https://h/x", {{"A", "b"}}},
                    NormaliseCase {"newline_separates_tokens", "curl\nhttps://h/x\n-H\n'A: 1'", "https://h/x", {{"A", "1"}}}),
    [](const testing::TestParamInfo<NormaliseCase> &info) { return std::string(info.param.name); });

TEST(CurlParse, WordsSpanQuotesAsInAShell) {
	// What browsers' "Copy as cURL" writes for values with apostrophes, newlines and bytes.
	CurlParseResult r = parseCurlCommand(
	    "curl 'https://h/x' -H 'X-Name: O'\\''Brien' -H X-Mixed:' a'\"b\"c "
	    "--data-raw $'{\"a\":\"it\\'s\\\\n\",\"t\":\"\\t\\u20ac\\x41\\101\"}'");
	ASSERT_TRUE(r.ok()) << r.error.message;
	EXPECT_EQ(headersOf(*r.parsed), (Headers {{"X-Name", "O'Brien"}, {"X-Mixed", "abc"}}));
	EXPECT_EQ(r.parsed->bodyText, "{\"a\":\"it's\\n\",\"t\":\"\t\xE2\x82\xAC" "AA\"}");
	EXPECT_TRUE(r.warnings.empty());

	CurlParseResult inline_value = parseCurlCommand("curl --data-raw='{\"a\": 1}' -H'Accept: x' https://h/x");
	ASSERT_TRUE(inline_value.ok());
	EXPECT_EQ(inline_value.parsed->bodyText, "{\"a\": 1}");
	EXPECT_EQ(headersOf(*inline_value.parsed), (Headers {{"Accept", "x"}}));

	// A $'...' escape that yields a byte that is not valid UTF-8 comes out as the same replacement
	// sequence the robustness test expects.
	CurlParseResult bytes = parseCurlCommand("curl https://h/x -d $'\\xff'");
	ASSERT_TRUE(bytes.ok());
	EXPECT_EQ(bytes.parsed->bodyText, "\xEF\xBF\xBD");
}

// -u keeps everything after the first colon in one user string. ";type=..." is cut from the file
// path. --form-string is never an upload, even with '@'. A form body leaves bodyText empty.
TEST(CurlParse, FlagsAndFormFields) {
	CurlParseResult r = parseCurlCommand(
	    "curl -k -L -u 'me:p:w' -F name=Ann -F 'avatar=@/tmp/a b.png;type=image/png' --form-string 'raw=@not-a-file' https://h/x");
	ASSERT_TRUE(r.ok()) << r.error.message;
	const ParsedCurl &p = *r.parsed;
	EXPECT_EQ(p.method, "POST");
	EXPECT_TRUE(p.insecure);
	EXPECT_TRUE(p.followRedirects);
	EXPECT_EQ(p.user, "me:p:w");
	ASSERT_EQ(p.form.size(), 3u);
	EXPECT_EQ(p.form[0].key, "name");
	EXPECT_EQ(p.form[0].value, "Ann");
	EXPECT_FALSE(p.form[0].isFile);
	EXPECT_EQ(p.form[1].value, "/tmp/a b.png");
	EXPECT_TRUE(p.form[1].isFile);
	EXPECT_EQ(p.form[2].value, "@not-a-file");
	EXPECT_FALSE(p.form[2].isFile);
	EXPECT_FALSE(p.bodyText);
}

// Unknown flags are collected in order. Because -sSL is not split, the L inside it does not turn
// on followRedirects.
TEST(CurlParse, UnknownFlagsAreListed) {
	CurlParseResult r = parseCurlCommand("curl -sSL --retry 2 https://h/x");
	ASSERT_TRUE(r.ok());
	EXPECT_EQ(r.parsed->unknownFlags, (std::vector<std::string> {"-sSL", "--retry"}));
	EXPECT_FALSE(r.parsed->followRedirects);
}

struct ErrorCase {
	const char *name;
	std::string text;
	std::string message;
	std::string hint;
};

class CurlParseError : public testing::TestWithParam<ErrorCase> {};

TEST_P(CurlParseError, FailsWithMessageAndHint) {
	const ErrorCase &c = GetParam();
	CurlParseResult r = parseCurlCommand(c.text);
	ASSERT_FALSE(r.ok());
	EXPECT_EQ(r.error.message, c.message);
	EXPECT_EQ(r.error.hint, c.hint);
}

// An input of only a BOM and a prompt strips down to nothing and reports the same error as empty
// input. "curl" alone and "curl" with only flags give different hints. The unknown-method message
// quotes the value untrimmed, although " patch " is accepted after trimming. A value starting with
// '-' counts as missing unless it is "-" alone. Any @file after a data flag is refused, and -F
// together with -d is rejected.
INSTANTIATE_TEST_SUITE_P(
    Table, CurlParseError,
    testing::Values(
        ErrorCase {"empty", "  \n\t ", "Paste a cURL command to import.",
                   "Starts with curl, or paste a full URL like https://api.example.com/users."},
        ErrorCase {"only_bom_and_prompt", "\xEF\xBB\xBFPS>   ", "Paste a cURL command to import.",
                   "Starts with curl, or paste a full URL like https://api.example.com/users."},
        ErrorCase {"unclosed_single", "curl 'https://h/x", "Unclosed single quote in the cURL command.",
                   "Add the missing ' or paste the command again from your browser."},
        ErrorCase {"unclosed_double", "curl \"https://h/x", "Unclosed double quote in the cURL command.",
                   "Add the missing \" \xE2\x80\x94 Chrome\xE2\x80\x99s \xE2\x80\x9C" "Copy as cURL\xE2\x80\x9D should already be balanced."},
        ErrorCase {"unclosed_ansi_c", "curl https://h/x -d $'a\\'b", "Unclosed single quote in the cURL command.",
                   "Add the missing ' or paste the command again from your browser."},
        ErrorCase {"escaped_closing_double", "curl -H \"A: \\\"", "Unclosed double quote in the cURL command.",
                   "Add the missing \" \xE2\x80\x94 Chrome\xE2\x80\x99s \xE2\x80\x9C" "Copy as cURL\xE2\x80\x9D should already be balanced."},
        ErrorCase {"not_curl", "wget https://h/x", "This doesn\xE2\x80\x99t look like a cURL command.",
                   "Commands start with curl. You can also paste a single https:// URL."},
        ErrorCase {"curlish_program", "curly https://h/x", "This doesn\xE2\x80\x99t look like a cURL command.",
                   "Commands start with curl. You can also paste a single https:// URL."},
        ErrorCase {"no_arguments", "curl", "cURL is missing a URL.", "Example: curl https://api.example.com/health"},
        ErrorCase {"only_empty_arguments", "curl '' \"\"", "cURL is missing a URL.", "Example: curl https://api.example.com/health"},
        ErrorCase {"missing_value_at_end", "curl https://h/x -H", "Flag -H is missing a value.", "Example: curl -H VALUE https://api.example.com"},
        ErrorCase {"missing_value_before_flag", "curl -d -k https://h/x", "Flag -d is missing a value.",
                   "Example: curl -d VALUE https://api.example.com"},
        ErrorCase {"unknown_method", "curl -X ' trace' https://h/x", "Unknown HTTP method \xE2\x80\x9C trace\xE2\x80\x9D.",
                   "Use one of GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS."},
        ErrorCase {"header_without_colon", "curl -H 'Accept' https://h/x", "Header is missing a name.", "Use -H \"Header-Name: value\"."},
        ErrorCase {"header_colon_first", "curl -H ': x' https://h/x", "Header is missing a name.", "Use -H \"Header-Name: value\"."},
        ErrorCase {"header_blank_name", "curl -H '  : x' https://h/x", "Header is missing a name.", "Use -H \"Header-Name: value\"."},
        ErrorCase {"file_body", "curl -d @file.json https://h/x", "File bodies (@path) can\xE2\x80\x99t be imported.",
                   "Paste the payload inline after -d or --data-raw."},
        ErrorCase {"file_body_binary", "curl --data-binary=@x.bin https://h/x", "File bodies (@path) can\xE2\x80\x99t be imported.",
                   "Paste the payload inline after -d or --data-raw."},
        ErrorCase {"form_without_name", "curl -F =x https://h/x", "A form field is missing a name.",
                   "Use -F name=value or -F file=@/path/to/file."},
        ErrorCase {"form_without_equals", "curl -F x https://h/x", "A form field is missing a name.",
                   "Use -F name=value or -F file=@/path/to/file."},
        ErrorCase {"no_url_token", "curl -H 'A: 1'", "cURL is missing a URL.", "Add a URL: curl https://api.example.com/users"},
        ErrorCase {"other_scheme", "curl ftp://h.example.com/x", "That URL isn\xE2\x80\x99t a valid HTTP address.",
                   "Use http:// or https://, for example https://api.example.com/v1."},
        ErrorCase {"opaque_scheme", "curl mailto:a@b.example.com", "That URL isn\xE2\x80\x99t a valid HTTP address.",
                   "Use http:// or https://, for example https://api.example.com/v1."},
        ErrorCase {"scheme_only", "curl https://", "That URL isn\xE2\x80\x99t a valid HTTP address.",
                   "Use http:// or https://, for example https://api.example.com/v1."},
        ErrorCase {"mixed_body", "curl -F a=1 -d b=2 https://h/x", "This cURL mixes -F (multipart) and -d (data).",
                   "Use one body style, then import again."}),
    [](const testing::TestParamInfo<ErrorCase> &info) { return std::string(info.param.name); });

// --data-urlencode pairs are kept apart from -d data, so combining them with -F is not the
// mixed-body error.
TEST(CurlParse, FormWithUrlencodedPairsIsNotMixed) {
	CurlParseResult r = parseCurlCommand("curl -F a=1 --data-urlencode b=2 https://h/x");
	ASSERT_TRUE(r.ok()) << r.error.message;
	EXPECT_EQ(r.parsed->form.size(), 1u);
	EXPECT_EQ(r.parsed->urlencodedPairs.size(), 1u);
}

// Warnings gathered before the failing flag stay in the result alongside the error.
TEST(CurlParse, WarningsBeforeAnErrorAreKept) {
	CurlParseResult r = parseCurlCommand("curl -sSL -X FOO https://h/x");
	ASSERT_FALSE(r.ok());
	EXPECT_EQ(r.warnings, (std::vector<std::string> {"Ignored unknown flag -sSL."}));
}

struct UrlLikeCase {
	const char *word;
	bool urlLike;
};

// From the table: an http or https scheme in any case counts. localhost counts, with an optional
// port of digits, a path or a query. A dotted host needs a final label of letters, at least two. A
// non-numeric port, a space or another scheme rejects the word.
TEST(CurlParse, UrlLikeWords) {
	const UrlLikeCase cases[] = {
	    {"https://x", true},          {"HTTP://X", true},        {"localhost", true},         {"localhost:8080", true},
	    {"LOCALHOST:1/x", true},      {"localhost?q", true},     {"api.example.com", true},   {"a.b.io:443#f", true},
	    {"example.c", false},         {"example.c0m", false},    {"example", false},          {"localhostx", false},
	    {"localhost:", false},        {"a.b.com:x", false},      {"https://a b", false},      {"", false},
	    {"api.example.com/a b", false}, {"ftp://a.example.com", false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(isUrlLike(c.word), c.urlLike) << c.word;
	}
}

// The first word must be curl or curl.exe in any case, at the start of a line or after a prompt
// sign that itself starts the line. Any line may hold it, but an indented line does not count.
TEST(CurlParse, LooksLikeCurl) {
	const std::pair<const char *, bool> cases[] = {
	    {"curl https://h", true},
	    {"  CURL.EXE -v x", true},
	    {"curl", true},
	    {"curlx https://h", false},
	    {"https://h/curl x", false},
	    {"$ curl https://h", true},
	    {"user@host:~$ curl x", false}, // the prompt sign must open the line
	    {"> curl.exe x", true},
	    {"# mycurl x", false},
	    {"echo hi\ncurl https://h", true},
	    {"echo hi\n  curl https://h", false},
	    {"", false},
	    {"   ", false},
	};
	for (const auto &[text, expected] : cases) {
		EXPECT_EQ(looksLikeCurl(text), expected) << text;
	}
	// The word may start up to 24 characters after the prompt sign.
	EXPECT_TRUE(looksLikeCurl("$" + std::string(23, 'x') + " curl x"));
	EXPECT_FALSE(looksLikeCurl("$" + std::string(24, 'x') + " curl x"));
}

// ~ * ' ( ) ! are left unescaped. Decoding leaves '+' as it is. A malformed escape or bytes that
// are not UTF-8 give an empty optional instead of text.
TEST(CurlParse, UriComponentCoding) {
	EXPECT_EQ(encodeUriComponent("a b&c=d/é~*'()!"), "a%20b%26c%3Dd%2F%C3%A9~*'()!");
	EXPECT_EQ(decodeUriComponent("users%20list"), "users list");
	EXPECT_EQ(decodeUriComponent("a+b"), "a+b");
	EXPECT_FALSE(decodeUriComponent("%zz"));
	EXPECT_FALSE(decodeUriComponent("%4"));
	EXPECT_FALSE(decodeUriComponent("%FF")); // not UTF-8
}

// ---- robustness -------------------------------------------------------------------------------

TEST(CurlParseRobustness, InvalidUtf8IsRepairedNotPassedOn) {
	// Each invalid byte is replaced separately, so the two bad bytes in the header become two
	// replacement sequences.
	CurlParseResult r = parseCurlCommand("curl https://h/x -H 'A: \xFF\xFE' -d '\xC3'");
	ASSERT_TRUE(r.ok());
	// Every text that leaves the parser can be written as JSON.
	EXPECT_NO_THROW((void)curlParseResultToJson(r).dump());
	EXPECT_EQ(r.parsed->headers[0].value, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// A single 1 MiB quoted word must pass through the tokeniser whole.
TEST(CurlParseRobustness, OneMegabyteLine) {
	std::string body(1 << 20, 'a');
	CurlParseResult r = parseCurlCommand("curl https://h/x --data-raw '" + body + "'");
	ASSERT_TRUE(r.ok());
	EXPECT_EQ(r.parsed->bodyText->size(), body.size());
}

// Each chunk is 23 bytes and adds two headers, so about 45,600 chunks make up the megabyte, giving
// about 91,000 headers. Each value holds the other kind of quote, which must not open a new quoted
// span.
TEST(CurlParseRobustness, OneMegabyteOfFlagsAndQuotes) {
	std::string text = "curl https://h/x";
	while (text.size() < (1u << 20)) {
		text += " -H 'X: \"' -H \"Y: '\" \\\n";
	}
	CurlParseResult r = parseCurlCommand(text);
	ASSERT_TRUE(r.ok());
	EXPECT_GT(r.parsed->headers.size(), 10000u);
}

// The open quote is reported even when the word runs to the end of a megabyte of input.
TEST(CurlParseRobustness, UnbalancedQuoteAfterAMegabyte) {
	std::string text = "curl https://h/x -d '" + std::string(1 << 20, 'x');
	CurlParseResult r = parseCurlCommand(text);
	ASSERT_FALSE(r.ok());
	EXPECT_EQ(r.error.message, "Unclosed single quote in the cURL command.");
}

} // namespace
} // namespace zephra::interchange
