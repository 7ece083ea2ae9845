#include "interchange/curl/curl_export.hpp"

#include "http/mime_types.hpp"
#include "interchange/shared/snippet_url.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <vector>

namespace zephra::interchange {

std::string shellQuote(std::string_view value) {
	// `&` would end the command and `?` is a pattern (zsh refuses one that matches no file), so
	// a URL with a query string is quoted.
	bool bare = !value.empty();
	for (char c : value) {
		auto u = static_cast<unsigned char>(c);
		if (!(std::isalnum(u) != 0 && u < 0x80) && std::string_view("_./:=%+-").find(c) == std::string_view::npos) {
			bare = false;
			break;
		}
	}
	if (bare) {
		return std::string(value);
	}
	std::string out = "'";
	for (char c : value) {
		if (c == '\'') {
			out += "'\\''";
		} else {
			out.push_back(c);
		}
	}
	out.push_back('\'');
	return out;
}

namespace {

// The proxy, certificate and CA flags for a request to `url`. A URL whose host is still a
// `{{variable}}` matches no certificate and no bypass entry.
void addNetworkFlags(const http::NetworkSettings &network, const data::RequestRecord &request, std::vector<std::string> &parts) {
	auto flag = [&parts](const char *name, std::string_view value) {
		parts.emplace_back(name);
		parts.push_back(shellQuote(value));
	};
	std::optional<WebUrl> url = parseWebUrl(request.url);
	std::string scheme = url ? url->scheme : "https";
	std::string host = url ? url->host : "";
	int port = url && !url->port.empty() ? std::atoi(url->port.c_str()) : (scheme == "http" ? 80 : 443);

	const http::ProxySettings &proxy = network.proxy;
	if (request.settings.noProxy || proxy.mode == http::PROXY_NONE) {
		flag("--noproxy", "*");
	} else if (proxy.mode == http::PROXY_MANUAL) {
		// The environment plays no part in manual mode, so only the bypass list is consulted.
		http::ProxyChoice choice = http::chooseProxy(proxy, scheme, host, port, [](const char *) { return std::nullopt; });
		if (choice.url.empty()) {
			flag("--noproxy", "*");
		} else {
			flag("-x", choice.url);
			if (!proxy.username.empty()) {
				flag("-U", proxy.username);
			}
		}
	}
	if (scheme != "https") {
		return;
	}
	if (const http::ClientCertificate *cert = http::certificateFor(network, host, port)) {
		if (!cert->pfxPath.empty()) {
			flag("--cert-type", "P12");
			flag("--cert", cert->pfxPath);
		} else {
			flag("--cert", cert->certPath);
			if (!cert->keyPath.empty()) {
				flag("--key", cert->keyPath);
			}
		}
	}
	if (!network.caFile.empty()) {
		flag("--cacert", network.caFile);
	}
}

} // namespace

std::string curlFromRequest(const data::RequestRecord &request, const CurlContext &context) {
	std::vector<std::string> head = {"curl"};
	std::vector<std::string> parts;
	auto flag = [&parts](const char *name, std::string_view value) {
		parts.emplace_back(name);
		parts.push_back(shellQuote(value));
	};
	for (const auto &header : request.headers) {
		if (header.enabled && !header.key.empty()) {
			flag("-H", header.key + ": " + header.value);
		}
	}

	const data::AuthConfig &auth = request.auth;
	if (auth.type == "bearer" && auth.bearerToken && !auth.bearerToken->empty()) {
		flag("-H", "Authorization: Bearer " + *auth.bearerToken);
	} else if (auth.type == "basic") {
		flag("-u", auth.basicUsername.value_or("") + ":" + auth.basicPassword.value_or(""));
	} else if (auth.type == "apikey" && auth.apiKeyName && !auth.apiKeyName->empty() && auth.apiKeyIn.value_or("header") == "header") {
		flag("-H", *auth.apiKeyName + ": " + auth.apiKeyValue.value_or(""));
	} else if (auth.type == "digest") {
		parts.emplace_back("--digest");
		flag("-u", auth.digestUsername.value_or("") + ":" + auth.digestPassword.value_or(""));
	} else if (auth.type == "awsv4") {
		// curl signs by itself: provider "aws:amz", then region and service.
		flag("--aws-sigv4", "aws:amz:" + auth.awsRegion.value_or("") + ":" + auth.awsService.value_or(""));
		flag("-u", auth.awsAccessKey.value_or("") + ":" + auth.awsSecretKey.value_or(""));
		if (!auth.awsSessionToken.value_or("").empty()) {
			flag("-H", "X-Amz-Security-Token: " + *auth.awsSessionToken);
		}
	} else if (auth.type == "oauth2" && context.oauthAuthorization) {
		flag("-H", "Authorization: " + *context.oauthAuthorization);
	} else if (auth.type == "oauth2" && !auth.oauth2AccessToken.value_or("").empty()) {
		std::string prefix = auth.oauth2HeaderPrefix.value_or("");
		flag("-H", "Authorization: " + (prefix.empty() ? std::string("Bearer") : prefix) + " " + *auth.oauth2AccessToken);
	}

	if (!request.settings.verifyTls) {
		parts.emplace_back("-k");
	}
	if (context.network) {
		addNetworkFlags(*context.network, request, parts);
	}

	// The engine never sends a body with HEAD, and curl refuses `-I` together with data.
	size_t before_body = parts.size();
	const data::BodyConfig &body = request.body;
	bool has_type = false;
	for (const auto &header : request.headers) {
		if (header.enabled && header.key.size() == 12 && std::equal(header.key.begin(), header.key.end(), "content-type", [](char a, char b) {
			    return std::tolower(static_cast<unsigned char>(a)) == b;
		    })) {
			has_type = true;
		}
	}
	if (request.method == "HEAD") {
		// no body
	} else if (body.mode == "graphql") {
		// As the engine sends it: the query and its variables in one JSON object.
		nlohmann::json document = {{"query", body.graphqlQuery.value_or("")}};
		std::string variables = body.graphqlVariables.value_or("");
		nlohmann::json parsed = nlohmann::json::parse(variables, nullptr, false);
		document["variables"] = !parsed.is_discarded() && parsed.is_object() ? parsed : nlohmann::json::object();
		if (!has_type) {
			flag("-H", "Content-Type: application/json");
		}
		flag("--data-raw", document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
	} else if (body.mode == "binary" && body.binaryPath && !body.binaryPath->empty()) {
		// curl would label the file as a form; it goes out under its own type, as the engine sends it.
		if (!has_type) {
			flag("-H", "Content-Type: " + http::guessContentType(std::filesystem::path(*body.binaryPath).filename().string()));
		}
		flag("--data-binary", "@" + *body.binaryPath);
	} else if (body.mode == "raw" && body.raw && !body.raw->empty()) {
		flag("--data-raw", *body.raw);
	} else if (body.mode == "urlencoded" && body.urlencoded) {
		for (const auto &row : *body.urlencoded) {
			if (row.enabled && !row.key.empty()) {
				flag("--data-urlencode", row.key + "=" + row.value);
			}
		}
	} else if (body.mode == "form-data" && body.formData) {
		for (const auto &row : *body.formData) {
			if (!row.enabled || row.key.empty()) {
				continue;
			}
			bool file = row.type == "file" && row.filePath && !row.filePath->empty();
			flag("-F", row.key + "=" + (file ? "@" + *row.filePath : row.value));
		}
	}
	bool with_body = parts.size() > before_body;

	// curl picks GET without data and POST with it, so any other method, and a GET that
	// carries a body, is named with `-X`.
	if (request.method == "HEAD") {
		// With `-X HEAD` curl still waits for the body that the response's Content-Length
		// announces, until the server gives up on the connection.
		head.emplace_back("-I");
	} else if (request.method != "GET" || with_body) {
		head.emplace_back("-X");
		head.push_back(request.method);
	}
	head.push_back(shellQuote(request.url.empty() ? std::string_view("https://") : std::string_view(request.url)));
	head.insert(head.end(), parts.begin(), parts.end());

	std::string out;
	for (size_t i = 0; i < head.size(); ++i) {
		if (i > 0) {
			out += " \\\n  ";
		}
		out += head[i];
	}
	return out;
}

} // namespace zephra::interchange
