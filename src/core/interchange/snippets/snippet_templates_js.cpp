// Browser and Node targets: Fetch, XHR, jQuery, Node's http module, Axios, Request, Unirest.
#include "interchange/shared/snippet_url.hpp"
#include "interchange/snippets/snippet_templates.hpp"

namespace zephra::interchange::snippet {

namespace {

// The body expression shared by Fetch and XHR; empty when there is no body.
std::string fetchBodyExpression(const SnippetRequest &r) {
	// The body is chosen in this order: a non-empty raw body as a quoted string, then urlencoded
	// pairs, then form fields. Each choice is a single JavaScript expression, so it can sit after
	// "body: " or inside xhr.send(…).
	if (hasRawBody(r)) {
		return J(*r.rawBody);
	}
	if (!r.urlencoded.empty()) {
		std::vector<std::string> lines;
		for (const auto &[k, v] : r.urlencoded) {
			lines.push_back("  " + J(k) + ": " + J(v));
		}
		return "new URLSearchParams({\n" + join(lines, ",\n") + "\n})";
	}
	if (!r.form.empty()) {
		// The FormData is built inside an immediately invoked arrow function, so that its several
		// statements still form one expression.
		std::vector<std::string> lines = {"(() => {", "  const data = new FormData();"};
		for (const auto &f : r.form) {
			if (f.file) {
				// A file field has no value expression. Its stored value, or "path" when empty, is
				// written into a block comment where the file argument would go.
				lines.push_back("  data.append(" + J(f.key) + ", /* file: " + (f.value.empty() ? std::string("path") : f.value) + " */);");
			} else {
				lines.push_back("  data.append(" + J(f.key) + ", " + J(f.value) + ");");
			}
		}
		lines.push_back("  return data;");
		lines.push_back("})()");
		return join(lines, "\n");
	}
	return "";
}

// Inserts the prefix after every newline but not before the first line, because the first line
// continues text the caller has already written. For example, "a\nb" with "  " gives "a\n  b".
std::string indentFollowingLines(const std::string &text, const std::string &prefix) {
	std::string out;
	for (char c : text) {
		out.push_back(c);
		if (c == '\n') {
			out += prefix;
		}
	}
	return out;
}

// Emits the open text, one `"key": "value"` line per header at line_indent joined by ",\n", and
// the close text on its own line. Callers whose lines are joined with plain "\n" pass a close text
// that ends in a comma.
std::string headerBlock(const SnippetRequest &r, const std::string &open, const std::string &line_indent,
                        const std::string &close) {
	std::vector<std::string> lines;
	for (const auto &[k, v] : r.headers) {
		lines.push_back(line_indent + J(k) + ": " + J(v));
	}
	return open + "\n" + join(lines, ",\n") + "\n" + close;
}

} // namespace

// Options are collected without trailing commas and joined with ",\n", so the last option never
// ends in a comma.
std::string javascriptFetch(const Input &in) {
	const SnippetRequest &r = in.r;
	std::vector<std::string> options = {"  method: " + J(r.method)};
	if (!r.headers.empty()) {
		options.push_back(headerBlock(r, "  headers: {", "    ", "  }"));
	}
	if (std::string body = fetchBodyExpression(r); !body.empty()) {
		// The body's following lines are indented by two spaces so that a multi-line
		// URLSearchParams or FormData expression nests inside the options object.
		options.push_back("  body: " + indentFollowingLines(body, "  "));
	}
	if (!in.s.followRedirect) {
		// "manual" stops fetch from following redirects when followRedirect is off.
		options.push_back("  redirect: \"manual\"");
	}
	if (in.s.requestTimeout > 0) {
		// AbortSignal.timeout takes milliseconds, so requestTimeout is passed through unchanged.
		options.push_back("  signal: AbortSignal.timeout(" + std::to_string(in.s.requestTimeout) + ")");
	}
	return "const response = await fetch(" + J(r.url) + ", {\n" + join(options, ",\n") +
	       "\n});\nconst data = await response.text();\nconsole.log(data);";
}

std::string javascriptXhr(const Input &in) {
	const SnippetRequest &r = in.r;
	// setRequestHeader is valid only after open(), so the header lines come after the xhr.open
	// line.
	std::vector<std::string> lines = {"const xhr = new XMLHttpRequest();", "xhr.open(" + J(r.method) + ", " + J(r.url) + ");"};
	for (const auto &[k, v] : r.headers) {
		lines.push_back("xhr.setRequestHeader(" + J(k) + ", " + J(v) + ");");
	}
	// onload is assigned before send() so that the handler is in place before the request goes
	// out.
	lines.push_back("xhr.onload = () => console.log(xhr.responseText);");
	std::string body = fetchBodyExpression(r);
	lines.push_back(body.empty() ? "xhr.send();" : "xhr.send(" + body + ");");
	return join(lines, "\n");
}

std::string javascriptJquery(const Input &in) {
	const SnippetRequest &r = in.r;
	const std::string &u = in.unit;
	const std::string uu = u + u;
	// The timeout property is always written, even when requestTimeout is 0.
	std::vector<std::string> props = {u + "\"url\": " + J(r.url), u + "\"method\": " + J(r.method),
	                                  u + "\"timeout\": " + std::to_string(in.s.requestTimeout)};
	if (!r.headers.empty()) {
		props.push_back(headerBlock(r, u + "\"headers\": {", uu, u + "}"));
	}
	std::string data;
	// Urlencoded pairs and form fields are merged into one object literal. A file field with an
	// empty value is shown as "file".
	if (!r.urlencoded.empty() || !r.form.empty()) {
		std::vector<std::string> lines;
		for (const auto &[k, v] : r.urlencoded) {
			lines.push_back(uu + J(k) + ": " + J(v));
		}
		for (const auto &f : r.form) {
			lines.push_back(uu + J(f.key) + ": " + J(f.file && f.value.empty() ? std::string("file") : f.value));
		}
		data = "{\n" + join(lines, ",\n") + "\n" + u + "}";
	} else if (hasRawBody(r)) {
		// A raw body flagged as JSON is pretty-printed as a JavaScript object. Any other raw body
		// is a quoted string.
		data = isJsonBody(r) ? prettyJsonBody(r, u) : J(*r.rawBody);
	}
	if (!data.empty()) {
		props.push_back(u + "\"data\": " + data);
	}
	// The ",\n" before "};" leaves a trailing comma after the last property.
	return "var settings = {\n" + join(props, ",\n") + ",\n};\n\n$.ajax(settings).done(function (response) {\n" + u +
	       "console.log(response);\n});";
}

// The URL is split into protocol, host, port and path. The protocol name P serves as both the
// variable name and the module, so "https" yields `var https = require('https')`. With
// followRedirect on, the follow-redirects package's export for that protocol is used instead, and
// maxRedirects 20 is added.
std::string nodejsNative(const Input &in) {
	const SnippetRequest &r = in.r;
	const std::string &u = in.unit;
	const std::string uu = u + u;
	SnippetUrlParts url = splitSnippetUrl(r.url);
	const std::string &P = url.protocol;
	std::vector<std::string> lines;
	lines.push_back(in.s.followRedirect ? "var " + P + " = require('follow-redirects')." + P + ";"
	                                    : "var " + P + " = require('" + P + "');");
	lines.push_back("var fs = require('fs');");
	lines.push_back("");
	// querystring is required only in the urlencoded case, matching the qs.stringify call built
	// further down.
	if (!r.urlencoded.empty()) {
		lines.push_back("var qs = require('querystring');");
		lines.push_back("");
	}
	std::vector<std::string> options = {u + "'method': " + singleQuote(upper(r.method)), u + "'hostname': " + singleQuote(url.host)};
	if (!url.port.empty()) {
		// The port is written unquoted and only when the URL carried one.
		options.push_back(u + "'port': " + url.port);
	}
	options.push_back(u + "'path': " + singleQuote(url.path));
	if (!r.headers.empty()) {
		std::vector<std::string> header_lines;
		for (const auto &[k, v] : r.headers) {
			header_lines.push_back(uu + singleQuote(k) + ": " + singleQuote(v));
		}
		options.push_back(u + "'headers': {\n" + join(header_lines, ",\n") + "\n" + u + "}");
	}
	if (in.s.followRedirect) {
		options.push_back(u + "'maxRedirects': 20");
	}
	lines.push_back("var options = {");
	// All options are joined into a single entry, so commas fall only between options before the
	// surrounding lines are joined with "\n".
	lines.push_back(join(options, ",\n"));
	lines.insert(lines.end(), {"};",
	                           "",
	                           "var req = " + P + ".request(options, function (res) {",
	                           u + "var chunks = [];",
	                           "",
	                           u + "res.on(\"data\", function (chunk) {",
	                           uu + "chunks.push(chunk);",
	                           u + "});",
	                           "",
	                           u + "res.on(\"end\", function (chunk) {",
	                           uu + "var body = Buffer.concat(chunks);",
	                           uu + "console.log(body.toString());",
	                           u + "});",
	                           "",
	                           u + "res.on(\"error\", function (error) {",
	                           uu + "console.error(error);",
	                           u + "});",
	                           "});",
	                           ""});
	std::string body;
	// The body is chosen in this order: urlencoded, then form, then raw, which differs from the
	// Fetch/XHR order. Form fields become a plain object literal, with a placeholder path for an
	// empty file value.
	if (!r.urlencoded.empty()) {
		std::vector<std::string> pairs;
		for (const auto &[k, v] : r.urlencoded) {
			pairs.push_back(uu + singleQuote(k) + ": " + singleQuote(v));
		}
		body = "qs.stringify({\n" + join(pairs, ",\n") + "\n" + u + "})";
	} else if (!r.form.empty()) {
		std::vector<std::string> pairs;
		for (const auto &f : r.form) {
			pairs.push_back(uu + singleQuote(f.key) + ": " +
			                singleQuote(f.file && f.value.empty() ? std::string("/path/to/file") : f.value));
		}
		body = "{\n" + join(pairs, ",\n") + "\n" + u + "}";
	} else if (hasRawBody(r)) {
		body = isJsonBody(r) ? prettyJsonBody(r, u) : J(*r.rawBody);
	}
	if (!body.empty()) {
		lines.push_back("var postData = " + body + ";");
		lines.push_back("");
		// For DELETE only, Content-Length is set from postData.length before the body is written.
		if (upper(r.method) == "DELETE") {
			lines.push_back("req.setHeader('Content-Length', postData.length);");
			lines.push_back("");
		}
		lines.push_back("req.write(postData);");
		lines.push_back("");
	}
	// The timeout, in milliseconds, aborts the request from the setTimeout callback.
	if (in.s.requestTimeout > 0) {
		lines.push_back("req.setTimeout(" + std::to_string(in.s.requestTimeout) + ", function() {");
		lines.push_back(u + "req.abort();");
		lines.push_back("});");
		lines.push_back("");
	}
	// req.end() is always the last line, after any write and timeout setup.
	lines.push_back("req.end();");
	return join(lines, "\n");
}

// The method is lowercased for Axios. A non-empty raw body takes precedence over urlencoded pairs,
// and the pairs are turned into a string with toString(). The headerBlock close includes a comma
// because these lines are joined with "\n".
std::string nodejsAxios(const Input &in) {
	const SnippetRequest &r = in.r;
	std::vector<std::string> lines = {"const axios = require('axios');", "", "const response = await axios.request({",
	                                  "  method: " + J(lower(r.method)) + ",", "  url: " + J(r.url) + ","};
	if (!r.headers.empty()) {
		lines.push_back(headerBlock(r, "  headers: {", "    ", "  },"));
	}
	if (hasRawBody(r)) {
		lines.push_back("  data: " + J(*r.rawBody) + ",");
	} else if (!r.urlencoded.empty()) {
		std::vector<std::string> pairs;
		for (const auto &[k, v] : r.urlencoded) {
			pairs.push_back("    " + J(k) + ": " + J(v));
		}
		lines.push_back("  data: new URLSearchParams({\n" + join(pairs, ",\n") + "\n  }).toString(),");
	}
	if (in.s.requestTimeout > 0) {
		lines.push_back("  timeout: " + std::to_string(in.s.requestTimeout) + ",");
	}
	if (!in.s.followRedirect) {
		// maxRedirects 0 is how redirects are turned off here.
		lines.push_back("  maxRedirects: 0,");
	}
	lines.push_back("});");
	lines.push_back("console.log(response.data);");
	return join(lines, "\n");
}

// Only headers and a non-empty raw body are passed. The callback rethrows any error and prints the
// body.
std::string nodejsRequest(const Input &in) {
	const SnippetRequest &r = in.r;
	std::vector<std::string> lines = {"const request = require('request');", "", "request({", "  method: " + J(r.method) + ",",
	                                  "  url: " + J(r.url) + ","};
	if (!r.headers.empty()) {
		lines.push_back(headerBlock(r, "  headers: {", "    ", "  },"));
	}
	if (hasRawBody(r)) {
		lines.push_back("  body: " + J(*r.rawBody) + ",");
	}
	lines.insert(lines.end(), {"}, (error, response, body) => {", "  if (error) throw new Error(error);", "  console.log(body);", "});"});
	return join(lines, "\n");
}

std::string nodejsUnirest(const Input &in) {
	const SnippetRequest &r = in.r;
	// The lowercased method names the Unirest chain method, for example .post(url).
	std::vector<std::string> lines = {"const unirest = require('unirest');", "", "unirest", "  ." + lower(r.method) + "(" + J(r.url) + ")"};
	for (const auto &[k, v] : r.headers) {
		lines.push_back("  .header(" + J(k) + ", " + J(v) + ")");
	}
	if (hasRawBody(r)) {
		lines.push_back("  .send(" + J(*r.rawBody) + ")");
	}
	lines.push_back("  .end((response) => console.log(response.body));");
	return join(lines, "\n");
}

} // namespace zephra::interchange::snippet
