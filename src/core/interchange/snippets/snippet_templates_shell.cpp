// Command-line and protocol-level targets: cURL, Postman CLI, HTTPie, wget, raw HTTP, C
// libcurl and PowerShell.
#include "interchange/shared/snippet_url.hpp"
#include "interchange/snippets/snippet_templates.hpp"

#include <algorithm>
#include <cmath>

namespace zephra::interchange::snippet {

// Collects the command as a list of tokens and joins them at the end. Each user-supplied value
// goes through shellQuote, while fixed flags and the method are added unquoted.
std::string curl(const Input &in) {
	const SnippetRequest &r = in.r;
	std::vector<std::string> t = {"curl"};
	if (r.method != "GET") {
		t.insert(t.end(), {"--request", r.method});
	}
	t.insert(t.end(), {"--url", shellQuote(r.url)});
	for (const auto &[k, v] : r.headers) {
		t.insert(t.end(), {"--header", shellQuote(k + ": " + v)});
	}
	if (hasRawBody(r)) {
		t.insert(t.end(), {"--data", shellQuote(*r.rawBody)});
	}
	for (const auto &[k, v] : r.urlencoded) {
		t.insert(t.end(), {"--data-urlencode", shellQuote(k + "=" + v)});
	}
	for (const auto &f : r.form) {
		// A file field becomes curl's @path form, with "file" used when no path was given. For
		// example, key doc with value a.pdf gives doc=@a.pdf before quoting. A text field keeps
		// its value as is.
		std::string value = f.file ? "@" + (f.value.empty() ? std::string("file") : f.value) : f.value;
		t.insert(t.end(), {"--form", shellQuote(f.key + "=" + value)});
	}
	if (in.s.followRedirect) {
		t.push_back("--location");
	}
	if (in.s.requestTimeout > 0) {
		// requestTimeout is in milliseconds and is rounded to the nearest whole second, never
		// below 1. For example, 2500 gives 3, 1499 gives 1, and 200 rounds to 0 and is raised to
		// 1.
		long long seconds = std::max<long long>(1, static_cast<long long>(std::floor(in.s.requestTimeout / 1000.0 + 0.5)));
		t.insert(t.end(), {"--max-time", std::to_string(seconds)});
	}
	return joinTokens(t);
}

std::string postmanCli(const Input &in) {
	const SnippetRequest &r = in.r;
	// Here the method is always passed. Only headers and a raw body are carried over.
	std::vector<std::string> t = {"postman", "request", shellQuote(r.url), "--method", r.method};
	for (const auto &[k, v] : r.headers) {
		t.insert(t.end(), {"--header", shellQuote(k + ": " + v)});
	}
	if (hasRawBody(r)) {
		t.insert(t.end(), {"--body", shellQuote(*r.rawBody)});
	}
	return joinTokens(t);
}

std::string shellHttpie(const Input &in) {
	const SnippetRequest &r = in.r;
	std::vector<std::string> t = {"http", r.method, shellQuote(r.url)};
	for (const auto &[k, v] : r.headers) {
		// HTTPie's header item is written with no space after the colon.
		t.push_back(shellQuote(k + ":" + v));
	}
	if (hasRawBody(r)) {
		// The body reaches HTTPie on stdin through a shell here-string.
		t.insert(t.end(), {"<<<", shellQuote(*r.rawBody)});
	}
	return join(t, " ");
}

std::string shellWget(const Input &in) {
	const SnippetRequest &r = in.r;
	std::vector<std::string> t = {"wget", "--method=" + r.method};
	for (const auto &[k, v] : r.headers) {
		t.push_back("--header=" + shellQuote(k + ": " + v));
	}
	if (hasRawBody(r)) {
		t.push_back("--body-data=" + shellQuote(*r.rawBody));
	}
	t.push_back(shellQuote(r.url));
	return joinTokens(t);
}

// The request line carries only the path from splitSnippetUrl, and the host, with its port when
// the URL had one, moves into a Host header. A URL with no host gets no Host line, and an empty
// line separates the headers from the body.
std::string httpRequest(const Input &in) {
	const SnippetRequest &r = in.r;
	SnippetUrlParts url = splitSnippetUrl(r.url);
	std::vector<std::string> lines = {r.method + " " + url.path + " HTTP/1.1"};
	if (!url.host.empty()) {
		lines.push_back("Host: " + url.host + (url.port.empty() ? "" : ":" + url.port));
	}
	for (const auto &[k, v] : r.headers) {
		lines.push_back(k + ": " + v);
	}
	if (hasRawBody(r)) {
		lines.push_back("");
		lines.push_back(*r.rawBody);
	}
	return join(lines, "\n");
}

std::string cLibcurl(const Input &in) {
	const SnippetRequest &r = in.r;
	// CURLOPT_CUSTOMREQUEST is set even for GET. The generated code sets only the method, the URL
	// and a raw body.
	std::vector<std::string> lines = {
	    "CURL *curl = curl_easy_init();",
	    "if(curl) {",
	    "  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, " + J(r.method) + ");",
	    "  curl_easy_setopt(curl, CURLOPT_URL, " + J(r.url) + ");",
	};
	if (hasRawBody(r)) {
		lines.push_back("  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, " + J(*r.rawBody) + ");");
	}
	lines.insert(lines.end(), {"  curl_easy_perform(curl);", "  curl_easy_cleanup(curl);", "}"});
	return join(lines, "\n");
}

std::string powershellRestMethod(const Input &in) {
	const SnippetRequest &r = in.r;
	// The headers hashtable is emitted and passed as -Headers even when it is empty. The trailing
	// $response line makes the script print the result.
	std::vector<std::string> lines = {"$headers = @{"};
	for (const auto &[k, v] : r.headers) {
		lines.push_back("  " + J(k) + " = " + J(v));
	}
	lines.push_back("}");
	std::string call = "$response = Invoke-RestMethod -Uri " + J(r.url) + " -Method " + J(r.method) + " -Headers $headers";
	if (hasRawBody(r)) {
		call += " -Body " + J(*r.rawBody);
	}
	lines.push_back(call);
	lines.push_back("$response");
	return join(lines, "\n");
}

} // namespace zephra::interchange::snippet
