// Dart targets: Dio and the http package. Texts are Dart-quoted; with trimming on, every quoted
// text except the URL, the method and header keys is trimmed as it is quoted.
#include "interchange/shared/snippet_json_text.hpp"
#include "interchange/snippets/snippet_templates.hpp"

namespace zephra::interchange::snippet {

namespace {

// Writes each import on its own line, then a blank line, then wraps the body in an async main,
// prefixing every body line with one indent unit. For example, the body "a\nb" with a two-space
// unit becomes "  a\n  b\n" inside the braces.
std::string withBoilerplate(const std::vector<std::string> &imports, const std::string &body, const std::string &u) {
	std::string out;
	for (const auto &line : imports) {
		out += line + "\n";
	}
	out += "\nvoid main() async {\n";
	size_t start = 0;
	// The loop runs while start <= size rather than < so that a body ending in '\n' still produces
	// one last line holding only the indent unit.
	while (start <= body.size()) {
		size_t end = body.find('\n', start);
		// When no newline is left, substr with npos takes the rest of the body as the last line.
		out += u + body.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
		if (end == std::string::npos) {
			break;
		}
		start = end + 1;
	}
	return out + "}\n";
}

} // namespace

// Builds the script as a list of lines: an optional headers map, then at most one `data` variable,
// then the dio.request call that refers to both by name. The data source is chosen in this order:
// urlencoded pairs, then form fields, then a non-empty raw body.
std::string dartDio(const Input &in) {
	const SnippetRequest &r = in.r;
	const std::string &u = in.unit;
	const std::string uu = u + u;
	const bool t = in.s.trimRequestBody;
	std::vector<std::string> lines;
	if (!r.headers.empty()) {
		std::vector<std::string> entries;
		for (const auto &[k, v] : r.headers) {
			entries.push_back(u + dartQuote(k, false) + ": " + dartQuote(v, t));
		}
		lines.push_back("var headers = {\n" + join(entries, ",\n") + "\n};");
	}
	// Records whether a `data` variable was declared, so that `data: data` is passed to the
	// request only when that name exists.
	bool has_data = true;
	if (!r.urlencoded.empty()) {
		std::vector<std::string> entries;
		for (const auto &[k, v] : r.urlencoded) {
			entries.push_back(u + dartQuote(k, t) + ": " + dartQuote(v, t));
		}
		lines.push_back("var data = {\n" + join(entries, ",\n") + "\n};");
	} else if (!r.form.empty()) {
		std::vector<std::string> entries;
		std::vector<std::string> files;
		// Form fields take two passes: every file field is gathered into a single 'files' list
		// placed ahead of the text fields, whatever their original order. A file field with an
		// empty value gets a placeholder path.
		for (const auto &f : r.form) {
			if (f.file) {
				files.push_back(uu + "await MultipartFile.fromFile(" + dartQuote(f.value.empty() ? std::string("/path/to/file") : f.value, t) + ")");
			}
		}
		if (!files.empty()) {
			entries.push_back(u + "'files': [\n" + join(files, ",\n") + "\n" + u + "]");
		}
		for (const auto &f : r.form) {
			if (!f.file) {
				entries.push_back(u + dartQuote(f.key, t) + ": " + dartQuote(f.value, t));
			}
		}
		lines.push_back("var data = FormData.fromMap({\n" + join(entries, ",\n") + "\n});");
	} else if (hasRawBody(r)) {
		// JSON parsing is tried only when isJsonBody says so. A failed parse yields nullopt and
		// falls to the triple-quoted, escaped raw text. The stringify indent falls back to two
		// spaces when the unit is empty.
		auto parsed = isJsonBody(r) ? parseJsonLimited(*r.rawBody) : std::nullopt;
		if (parsed) {
			lines.push_back("var data = json.encode(" + jsonStringify(*parsed, u.empty() ? std::string("  ") : u) + ");");
		} else {
			lines.push_back("var data = '''" + dartEscape(*r.rawBody) + "''';");
		}
	} else {
		has_data = false;
	}
	lines.push_back("var dio = Dio();");
	lines.push_back("var response = await dio.request(");
	lines.push_back(u + dartQuote(r.url, false) + ",");
	lines.push_back(u + "options: Options(");
	lines.push_back(uu + "method: " + dartQuote(upper(r.method), false) + ",");
	if (!r.headers.empty()) {
		lines.push_back(uu + "headers: headers,");
	}
	if (!in.s.followRedirect) {
		lines.push_back(uu + "followRedirects: false,");
	}
	// requestTimeout goes in as a bare integer, unchanged. It is emitted only when positive.
	if (in.s.requestTimeout > 0) {
		lines.push_back(uu + "receiveTimeout: " + std::to_string(in.s.requestTimeout) + ",");
	}
	lines.push_back(u + "),");
	if (has_data) {
		lines.push_back(u + "data: data,");
	}
	// The leading ");" closes the dio.request( call opened above. The success branch tests for
	// status 200 only.
	lines.insert(lines.end(), {");", "", "if (response.statusCode == 200) {", u + "print(json.encode(response.data));", "}", "else {",
	                           u + "print(response.statusMessage);", "}"});
	std::string body = join(lines, "\n");
	if (in.s.includeBoilerplate) {
		return withBoilerplate({"import 'dart:convert';", "import 'package:dio/dio.dart';"}, body, u);
	}
	return body;
}

// The headers map is always declared, and may be empty, because the generated call always passes
// `headers: headers`. The method is lowercased to name the http package function, so "POST"
// becomes http.post.
std::string dartHttp(const Input &in) {
	const SnippetRequest &r = in.r;
	const std::string &u = in.unit;
	const bool t = in.s.trimRequestBody;
	std::vector<std::string> entries;
	for (const auto &[k, v] : r.headers) {
		entries.push_back(u + dartQuote(k, false) + ": " + dartQuote(v, t));
	}
	std::string call = "var response = await http." + lower(r.method) + "(Uri.parse(" + dartQuote(r.url, false) + "), headers: headers";
	if (hasRawBody(r)) {
		// Only a non-empty raw body is passed as `body`.
		call += ", body: " + dartQuote(*r.rawBody, t);
	}
	if (in.s.requestTimeout > 0) {
		// The timeout stays in milliseconds by wrapping it in a Duration, unlike Dio's bare
		// number.
		call += ", timeout: Duration(milliseconds: " + std::to_string(in.s.requestTimeout) + ")";
	}
	call += ");";
	std::string body = "var headers = {\n" + join(entries, ",\n") + "\n};\n" + call + "\nprint(response.body);";
	if (in.s.includeBoilerplate) {
		return withBoilerplate({"import 'package:http/http.dart' as http;"}, body, u);
	}
	return body;
}

} // namespace zephra::interchange::snippet
