// Targets in general-purpose languages: Python, Go, Java, Kotlin, C#, PHP, Ruby, Rust, Swift,
// Objective-C, OCaml and R.
#include "interchange/shared/snippet_url.hpp"
#include "interchange/snippets/snippet_templates.hpp"

namespace zephra::interchange::snippet {

namespace {

// Returns the quoted raw body, or a quoted empty text when there is none. This gives a valid
// literal to the targets that always build a payload: Python http.client, Go, OkHttp and OCaml.
std::string rawOrEmpty(const SnippetRequest &r) {
	return J(hasRawBody(r) ? *r.rawBody : std::string());
}

// Replaces only the first occurrence. If `from` is absent, the text comes back unchanged.
std::string replaceFirst(std::string text, const std::string &from, const std::string &to) {
	if (auto at = text.find(from); at != std::string::npos) {
		text.replace(at, from.size(), to);
	}
	return text;
}

} // namespace

// Every keyword argument is indented four spaces and joined with ",\n". The block lambda renders a
// dict argument whose entries are indented eight spaces.
std::string pythonRequests(const Input &in) {
	const SnippetRequest &r = in.r;
	std::vector<std::string> args = {"    " + J(r.url)};
	auto block = [](const std::string &name, const std::vector<std::pair<std::string, std::string>> &pairs) {
		std::vector<std::string> lines;
		for (const auto &[k, v] : pairs) {
			lines.push_back("        " + J(k) + ": " + J(v));
		}
		return "    " + name + "={\n" + join(lines, ",\n") + "\n    }";
	};
	if (!r.headers.empty()) {
		args.push_back(block("headers", r.headers));
	}
	if (hasRawBody(r)) {
		args.push_back("    data=" + J(*r.rawBody));
	}
	if (!r.urlencoded.empty()) {
		args.push_back(block("data", r.urlencoded));
	}
	if (!r.form.empty()) {
		std::vector<std::pair<std::string, std::string>> fields;
		// Every form field, file or not, goes into files= with its stored value as the entry.
		for (const auto &f : r.form) {
			fields.emplace_back(f.key, f.value);
		}
		args.push_back(block("files", fields));
	}
	if (in.s.requestTimeout > 0) {
		// requests takes seconds, so milliseconds are converted: 400 becomes 0.4 and 2000 becomes
		// 2.
		args.push_back("    timeout=" + secondsText(in.s.requestTimeout));
	}
	if (!in.s.followRedirect) {
		args.push_back("    allow_redirects=False");
	}
	// The lowercased method names the requests function, for example requests.post.
	return "import requests\n\nresponse = requests." + lower(r.method) + "(\n" + join(args, ",\n") + "\n)\nprint(response.text)";
}

std::string pythonHttpClient(const Input &in) {
	const SnippetRequest &r = in.r;
	// The connection is always HTTPSConnection to the split host, and the request line uses the
	// split path. Each header entry ends with its own comma, which Python accepts. With no
	// headers, an empty line sits between the braces.
	SnippetUrlParts url = splitSnippetUrl(r.url);
	std::vector<std::string> header_lines;
	for (const auto &[k, v] : r.headers) {
		header_lines.push_back(in.unit + J(k) + ": " + J(v) + ",");
	}
	std::vector<std::string> lines = {"import http.client",
	                                  "",
	                                  "conn = http.client.HTTPSConnection(" + J(url.host) + ")",
	                                  "headers = {",
	                                  join(header_lines, "\n"),
	                                  "}",
	                                  "payload = " + rawOrEmpty(r),
	                                  "conn.request(" + J(r.method) + ", " + J(url.path) + ", payload, headers)",
	                                  "res = conn.getresponse()",
	                                  "print(res.read().decode())"};
	return join(lines, "\n");
}

std::string goHttp(const Input &in) {
	const SnippetRequest &r = in.r;
	// The payload is always a strings.Reader, holding the empty text when there is no raw body.
	// Errors from NewRequest, Do and ReadAll are discarded with _.
	std::vector<std::string> lines = {"package main", "", "import (", "  \"fmt\"", "  \"io\"", "  \"net/http\"", "  \"strings\"", ")", "",
	                                  "func main() {", "  payload := strings.NewReader(" + rawOrEmpty(r) + ")",
	                                  "  req, _ := http.NewRequest(" + J(r.method) + ", " + J(r.url) + ", payload)"};
	for (const auto &[k, v] : r.headers) {
		lines.push_back("  req.Header.Add(" + J(k) + ", " + J(v) + ")");
	}
	lines.insert(lines.end(), {"  res, _ := http.DefaultClient.Do(req)", "  defer res.Body.Close()", "  body, _ := io.ReadAll(res.Body)",
	                           "  fmt.Println(string(body))", "}"});
	return join(lines, "\n");
}

std::string javaOkHttp(const Input &in) {
	const SnippetRequest &r = in.r;
	// The uppercased method is used only for the GET/HEAD test; the emitted method text stays as
	// given. For those two methods null replaces the body, because OkHttp's builder rejects a body
	// for them. The body is always declared as text/plain.
	std::string m = upper(r.method);
	std::vector<std::string> lines = {"OkHttpClient client = new OkHttpClient();", "",
	                                  "RequestBody body = RequestBody.create(" + rawOrEmpty(r) + ", MediaType.parse(\"text/plain\"));",
	                                  "Request request = new Request.Builder()", "  .url(" + J(r.url) + ")",
	                                  "  .method(" + J(r.method) + ", " + (m == "GET" || m == "HEAD" ? "null" : "body") + ")"};
	for (const auto &[k, v] : r.headers) {
		lines.push_back("  .addHeader(" + J(k) + ", " + J(v) + ")");
	}
	lines.push_back("  .build();");
	lines.push_back("Response response = client.newCall(request).execute();");
	return join(lines, "\n");
}

std::string kotlinOkHttp(const Input &in) {
	// The Kotlin text is derived from the Java output by four exact replacements of whole
	// declaration lines, while the builder chain lines are shared. If the Java generator's fixed
	// lines change, these search texts must change too, or replaceFirst silently leaves Java
	// syntax in place.
	std::string text = javaOkHttp(in);
	text = replaceFirst(text, "OkHttpClient client = new OkHttpClient();", "val client = OkHttpClient()");
	text = replaceFirst(text, "RequestBody body = RequestBody.create", "val body = RequestBody.create");
	text = replaceFirst(text, "Request request = new Request.Builder()", "val request = Request.Builder()");
	text = replaceFirst(text, "Response response = client.newCall(request).execute();", "val response = client.newCall(request).execute()");
	return text;
}

std::string javaUnirest(const Input &in) {
	const SnippetRequest &r = in.r;
	// The lowercased method names the Unirest factory method, for example Unirest.post.
	std::vector<std::string> lines = {"HttpResponse<String> response = Unirest." + lower(r.method) + "(" + J(r.url) + ")"};
	for (const auto &[k, v] : r.headers) {
		lines.push_back("  .header(" + J(k) + ", " + J(v) + ")");
	}
	if (hasRawBody(r)) {
		lines.push_back("  .body(" + J(*r.rawBody) + ")");
	}
	lines.push_back("  .asString();");
	return join(lines, "\n");
}

std::string csharpHttpClient(const Input &in) {
	const SnippetRequest &r = in.r;
	std::vector<std::string> lines = {"var client = new HttpClient();",
	                                  "var request = new HttpRequestMessage(HttpMethod." + capitalised(r.method) + ", " + J(r.url) + ");"};
	for (const auto &[k, v] : r.headers) {
		// TryAddWithoutValidation lets any header, including ones HttpClient would otherwise
		// validate, be set on the request.
		lines.push_back("request.Headers.TryAddWithoutValidation(" + J(k) + ", " + J(v) + ");");
	}
	if (hasRawBody(r)) {
		lines.push_back("request.Content = new StringContent(" + J(*r.rawBody) + ");");
	}
	lines.push_back("var response = await client.SendAsync(request);");
	lines.push_back("Console.WriteLine(await response.Content.ReadAsStringAsync());");
	return join(lines, "\n");
}

std::string csharpRestSharp(const Input &in) {
	const SnippetRequest &r = in.r;
	std::vector<std::string> lines = {"var client = new RestClient(" + J(r.url) + ");",
	                                  "var request = new RestRequest(\"\", Method." + capitalised(r.method) + ");"};
	for (const auto &[k, v] : r.headers) {
		lines.push_back("request.AddHeader(" + J(k) + ", " + J(v) + ");");
	}
	if (hasRawBody(r)) {
		lines.push_back("request.AddStringBody(" + J(*r.rawBody) + ", ContentType.Plain);");
	}
	lines.push_back("var response = await client.ExecuteAsync(request);");
	lines.push_back("Console.WriteLine(response.Content);");
	return join(lines, "\n");
}

std::string phpCurl(const Input &in) {
	const SnippetRequest &r = in.r;
	std::vector<std::string> lines = {"<?php", "$curl = curl_init();", "curl_setopt_array($curl, [", "  CURLOPT_URL => " + J(r.url) + ",",
	                                  "  CURLOPT_RETURNTRANSFER => true,", "  CURLOPT_CUSTOMREQUEST => " + J(r.method) + ","};
	if (!r.headers.empty()) {
		std::vector<std::string> header_lines;
		for (const auto &[k, v] : r.headers) {
			// cURL takes each header as a single "Key: Value" string, so key and value are joined
			// before quoting.
			header_lines.push_back("    " + J(k + ": " + v));
		}
		lines.push_back("  CURLOPT_HTTPHEADER => [\n" + join(header_lines, ",\n") + "\n  ],");
	}
	if (hasRawBody(r)) {
		lines.push_back("  CURLOPT_POSTFIELDS => " + J(*r.rawBody) + ",");
	}
	if (!in.s.followRedirect) {
		// Written only to turn redirects off; otherwise nothing is said about following them.
		lines.push_back("  CURLOPT_FOLLOWLOCATION => false,");
	}
	if (in.s.requestTimeout > 0) {
		// CURLOPT_TIMEOUT_MS takes milliseconds, so requestTimeout goes in as is.
		lines.push_back("  CURLOPT_TIMEOUT_MS => " + std::to_string(in.s.requestTimeout) + ",");
	}
	lines.insert(lines.end(), {"]);", "$response = curl_exec($curl);", "curl_close($curl);", "echo $response;"});
	return join(lines, "\n");
}

std::string phpGuzzle(const Input &in) {
	const SnippetRequest &r = in.r;
	std::vector<std::string> lines = {"<?php", "$client = new \\GuzzleHttp\\Client();",
	                                  "$response = $client->request(" + J(r.method) + ", " + J(r.url) + ", ["};
	if (!r.headers.empty()) {
		std::vector<std::string> header_lines;
		for (const auto &[k, v] : r.headers) {
			header_lines.push_back("    " + J(k) + " => " + J(v));
		}
		lines.push_back("  'headers' => [\n" + join(header_lines, ",\n") + "\n  ],");
	}
	if (hasRawBody(r)) {
		lines.push_back("  'body' => " + J(*r.rawBody) + ",");
	}
	lines.insert(lines.end(), {"]);", "echo $response->getBody();"});
	return join(lines, "\n");
}

std::string phpHttpRequest2(const Input &in) {
	const SnippetRequest &r = in.r;
	std::vector<std::string> header_calls;
	for (const auto &[k, v] : r.headers) {
		header_calls.push_back("$request->setHeader(" + J(k) + ", " + J(v) + ");");
	}
	// The header calls are joined into one entry. With no headers or no raw body, the empty
	// entries still leave blank lines in the output.
	std::vector<std::string> lines = {"<?php",
	                                  "$request = new HTTP_Request2();",
	                                  "$request->setUrl(" + J(r.url) + ");",
	                                  "$request->setMethod(" + J(r.method) + ");",
	                                  join(header_calls, "\n"),
	                                  hasRawBody(r) ? "$request->setBody(" + J(*r.rawBody) + ");" : "",
	                                  "echo $request->send()->getBody();"};
	return join(lines, "\n");
}

std::string phpPeclHttp(const Input &in) {
	const SnippetRequest &r = in.r;
	std::vector<std::string> header_calls;
	for (const auto &[k, v] : r.headers) {
		// Each header gets its own setHeaders call with a one-entry array.
		header_calls.push_back("$request->setHeaders([" + J(k) + " => " + J(v) + "]);");
	}
	std::vector<std::string> lines = {"<?php",
	                                  "$client = new http\\Client;",
	                                  "$request = new http\\Client\\Request(" + J(r.method) + ", " + J(r.url) + ");",
	                                  join(header_calls, "\n"),
	                                  hasRawBody(r) ? "$request->getBody()->append(" + J(*r.rawBody) + ");" : "",
	                                  "$client->enqueue($request)->send();",
	                                  "echo $client->getResponse()->getBody();"};
	return join(lines, "\n");
}

std::string rubyNetHttp(const Input &in) {
	const SnippetRequest &r = in.r;
	// use_ssl is set from the URL's scheme at run time. capitalised picks the request class, so
	// "get" becomes Net::HTTP::Get.
	std::vector<std::string> lines = {"require \"uri\"",
	                                  "require \"net/http\"",
	                                  "",
	                                  "url = URI(" + J(r.url) + ")",
	                                  "http = Net::HTTP.new(url.host, url.port)",
	                                  "http.use_ssl = url.scheme == \"https\"",
	                                  "request = Net::HTTP::" + capitalised(r.method) + ".new(url)"};
	for (const auto &[k, v] : r.headers) {
		lines.push_back("request[" + J(k) + "] = " + J(v));
	}
	if (hasRawBody(r)) {
		lines.push_back("request.body = " + J(*r.rawBody));
	}
	lines.push_back("response = http.request(request)");
	lines.push_back("puts response.read_body");
	return join(lines, "\n");
}

std::string rustReqwest(const Input &in) {
	const SnippetRequest &r = in.r;
	std::vector<std::string> lines = {"#[tokio::main]", "async fn main() -> Result<(), Box<dyn std::error::Error>> {",
	                                  "    let client = reqwest::Client::new();", "    let response = client",
	                                  "        ." + lower(r.method) + "(" + J(r.url) + ")"};
	for (const auto &[k, v] : r.headers) {
		lines.push_back("        .header(" + J(k) + ", " + J(v) + ")");
	}
	if (hasRawBody(r)) {
		lines.push_back("        .body(" + J(*r.rawBody) + ")");
	}
	lines.insert(lines.end(), {"        .send()", "        .await?;", "    println!(\"{}\", response.text().await?);", "    Ok(())", "}"});
	return join(lines, "\n");
}

std::string swiftUrlSession(const Input &in) {
	const SnippetRequest &r = in.r;
	// URLRequest takes seconds: a set timeout is converted from milliseconds (2000 becomes 2), and
	// the default is 60 when none is set.
	std::string timeout = in.s.requestTimeout > 0 ? secondsText(in.s.requestTimeout) : "60";
	std::vector<std::string> lines = {"var request = URLRequest(url: URL(string: " + J(r.url) + ")!, timeoutInterval: " + timeout + ")",
	                                  "request.httpMethod = " + J(r.method)};
	for (const auto &[k, v] : r.headers) {
		// addValue takes the value first and the header name second, the reverse of the other
		// targets.
		lines.push_back("request.addValue(" + J(v) + ", forHTTPHeaderField: " + J(k) + ")");
	}
	if (hasRawBody(r)) {
		lines.push_back("request.httpBody = " + J(*r.rawBody) + ".data(using: .utf8)");
	}
	lines.push_back("let (data, _) = try await URLSession.shared.data(for: request)");
	lines.push_back("print(String(data: data, encoding: .utf8) ?? \"\")");
	return join(lines, "\n");
}

std::string objcNsUrlSession(const Input &in) {
	const SnippetRequest &r = in.r;
	// Each quoted text is prefixed with @ to form an Objective-C string literal.
	std::vector<std::string> lines = {"NSURL *url = [NSURL URLWithString:@" + J(r.url) + "];",
	                                  "NSMutableURLRequest *request = [NSMutableURLRequest requestWithURL:url];",
	                                  "[request setHTTPMethod:@" + J(r.method) + "];"};
	for (const auto &[k, v] : r.headers) {
		lines.push_back("[request setValue:@" + J(v) + " forHTTPHeaderField:@" + J(k) + "];");
	}
	if (hasRawBody(r)) {
		lines.push_back("[request setHTTPBody:[@" + J(*r.rawBody) + " dataUsingEncoding:NSUTF8StringEncoding]];");
	}
	lines.push_back("[[[NSURLSession sharedSession] dataTaskWithRequest:request completionHandler:^(NSData *data, NSURLResponse "
	                "*response, NSError *error) {");
	lines.push_back("  NSLog(@\"%@\", [[NSString alloc] initWithData:data encoding:NSUTF8StringEncoding]);");
	lines.push_back("}] resume];");
	return join(lines, "\n");
}

std::string ocamlCohttp(const Input &in) {
	const SnippetRequest &r = in.r;
	// The method text is written as given after a backtick. The raw body or empty text is bound to
	// `body` before the call.
	std::vector<std::string> lines = {"open Lwt",
	                                  "open Cohttp",
	                                  "open Cohttp_lwt_unix",
	                                  "",
	                                  "let () =",
	                                  "  let body = " + rawOrEmpty(r) + " in",
	                                  "  Client.call `" + r.method + " (Uri.of_string " + J(r.url) + ") >>= fun (_resp, body) ->",
	                                  "  body |> Cohttp_lwt.Body.to_string >|= print_endline",
	                                  "  |> Lwt_main.run"};
	return join(lines, "\n");
}

std::string rHttr(const Input &in) {
	const SnippetRequest &r = in.r;
	// httr's VERB takes the method as text, so any method name works without a per-method
	// function.
	std::string call = "response <- VERB(" + J(r.method) + ", url = " + J(r.url);
	if (!r.headers.empty()) {
		std::vector<std::string> args;
		for (const auto &[k, v] : r.headers) {
			std::string name;
			// R argument names are built from each header key by replacing every character other
			// than an ASCII letter or digit with '.'. For example, "Content-Type" becomes
			// Content.Type, and a key of "X-" followed by one two-byte character becomes "X..".
			for (char c : k) {
				if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) {
					continue; // the rest of a multi-byte character: one "." stands for all of it
				}
				// Explicit ASCII ranges are used so the result does not depend on locale the way
				// isalnum can.
				bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
				name.push_back(alnum ? c : '.');
			}
			args.push_back(name + " = " + J(v));
		}
		call += ", add_headers(" + join(args, ", ") + ")";
	}
	if (hasRawBody(r)) {
		call += ", body = " + J(*r.rawBody);
	}
	call += ")";
	return "library(httr)\n" + call + "\ncat(content(response, \"text\"))";
}

std::string rRcurl(const Input &in) {
	const SnippetRequest &r = in.r;
	// Only the URL, the method as customrequest and any raw body as postfields are passed to
	// getURL.
	std::string call = "response <- getURL(" + J(r.url) + ", customrequest = " + J(r.method);
	if (hasRawBody(r)) {
		call += ", postfields = " + J(*r.rawBody);
	}
	return "library(RCurl)\n" + call + ")\ncat(response)";
}

} // namespace zephra::interchange::snippet
