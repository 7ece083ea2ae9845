/*
 * Turns each backend operation into one blocking HTTP request through libcurl and returns a
 * BackendResult. Every public call builds a Call (method, path below the base URL, optional JSON
 * body, extra headers, explicit bearer) and hands it to perform, which fills in the headers,
 * timeouts and TLS checks, collects the body and the Content-Range through two callbacks, parses
 * JSON and classifies failures. Auth endpoints pass the anon key or a given access token as
 * bearer; REST, RPC and function calls leave it empty so the client's token function supplies it.
 * PKCE pairs are built here from OpenSSL random bytes and SHA-256.
 */
#include "cloud/backend_client.hpp"

#include "base/url_text.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace zephra::cloud {

using nlohmann::json;

namespace {

// curl_global_init must run once per process before any easy handle is made; call_once keeps it to
// once even when several threads reach this first.
void globalInit() {
	static std::once_flag once;
	std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The deleters let unique_ptr free the handle and the header list on every return path of perform.
struct CurlDeleter {
	void operator()(CURL *h) const {
		curl_easy_cleanup(h);
	}
};
struct SlistDeleter {
	void operator()(curl_slist *l) const {
		curl_slist_free_all(l);
	}
};

// Answers larger than this are refused rather than held in memory: no legitimate backend
// answer of the client comes near it (pulls are paged).
constexpr size_t MAX_ANSWER_BYTES = 256u * 1024u * 1024u;

// Shared by both callbacks of one request, so the body limit and the Content-Range value belong to
// that request alone.
struct Collected {
	std::string body;
	std::string content_range;
	bool too_large = false;
};

// Returning 0 instead of n makes libcurl abort the transfer with a write error; too_large lets
// perform report that as an oversized answer rather than a network failure.
size_t onBody(char *data, size_t size, size_t count, void *user) {
	auto *c = static_cast<Collected *>(user);
	size_t n = size * count;
	if (c->body.size() + n > MAX_ANSWER_BYTES) {
		c->too_large = true;
		return 0;
	}
	c->body.append(data, n);
	return n;
}

// Header names are compared without case, so "Content-Range:" and "content-range:" both match; a
// line no longer than the name is skipped.
size_t onHeader(char *data, size_t size, size_t count, void *user) {
	auto *c = static_cast<Collected *>(user);
	size_t n = size * count;
	std::string line(data, n);
	static const std::string name = "content-range:";
	if (line.size() > name.size()) {
		std::string head = line.substr(0, name.size());
		for (auto &ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
		if (head == name) {
			std::string v = line.substr(name.size());
			size_t b = v.find_first_not_of(" \t");
			size_t e = v.find_last_not_of(" \t\r\n");
			// Example: "Content-Range: 0-24/3573\r\n" stores "0-24/3573"; a value made only of
			// blanks stores "".
			c->content_range = b == std::string::npos ? "" : v.substr(b, e - b + 1);
		}
	}
	return n;
}

// Standard base64 is rewritten to the URL-safe alphabet without padding. Example: 32 bytes reserve
// 4*((32+2)/3)+1 = 45 chars, EVP_EncodeBlock writes 44 ending in one "=", and 43 remain after
// stripping; 48 bytes give 64 with no padding.
std::string base64Url(const unsigned char *data, size_t size) {
	std::string out(4 * ((size + 2) / 3) + 1, '\0');
	int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data, static_cast<int>(size));
	out.resize(static_cast<size_t>(n));
	for (auto &ch : out) {
		if (ch == '+') ch = '-';
		else if (ch == '/') ch = '_';
	}
	while (!out.empty() && out.back() == '=') out.pop_back();
	return out;
}

struct Call {
	std::string method = "GET";
	std::string path; // below the base URL, with its query string
	std::optional<json> body;
	std::vector<std::string> headers;
	std::string bearer; // explicit token; empty = the client's token or the anon key
	bool form = false;  // unused: every body is JSON
};

// Fails early without touching the network when the configuration is disabled or has no URL; those
// results keep network_error false.
BackendResult perform(const BackendClient &client, const Call &call) {
	BackendResult result;
	if (!client.config.enabled()) {
		result.error = CLOUD_NOT_CONFIGURED;
		return result;
	}
	if (client.config.url.empty()) {
		result.error = "The backend URL is not set";
		return result;
	}
	globalInit();
	// A handle that cannot be made counts as a network error, so callers keep their queued work.
	std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
	if (!h) {
		result.error = "Could not start a network request";
		result.network_error = true;
		return result;
	}
	// The base URL is expected without a trailing slash; the path is joined with exactly one "/".
	std::string url = client.config.url + "/" + call.path;
	std::string bearer = call.bearer;
	// Bearer precedence: an explicit token, then the client's token function, then the anon key.
	// The auth calls pass a bearer explicitly, so the token function, which can itself refresh, is
	// never consulted while a refresh request is being built.
	if (bearer.empty() && client.access_token) bearer = client.access_token();
	if (bearer.empty()) bearer = client.config.anon_key;

	curl_slist *raw = nullptr;
	raw = curl_slist_append(raw, ("apikey: " + client.config.anon_key).c_str());
	raw = curl_slist_append(raw, ("Authorization: Bearer " + bearer).c_str());
	raw = curl_slist_append(raw, "Accept: application/json");
	// An empty "Expect:" keeps libcurl from sending "Expect: 100-continue" and waiting before it
	// sends a body.
	raw = curl_slist_append(raw, "Expect:");
	std::string payload;
	if (call.body) {
		payload = call.body->dump();
		raw = curl_slist_append(raw, "Content-Type: application/json");
	}
	// Extra headers from the Call come last, after the fixed ones.
	for (const auto &line : call.headers) raw = curl_slist_append(raw, line.c_str());
	// The list is owned from here on, and the payload string outlives the transfer, because
	// libcurl keeps pointers to both while the request runs.
	std::unique_ptr<curl_slist, SlistDeleter> headers(raw);

	Collected collected;
	char error_buffer[CURL_ERROR_SIZE] = {0};
	CURL *e = h.get();
	curl_easy_setopt(e, CURLOPT_URL, url.c_str());
	curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
	curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, call.method.c_str());
	// Besides the custom method string, GET also sets HTTPGET so that libcurl treats the request
	// as a plain GET.
	if (call.method == "GET") curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
	if (call.body) {
		curl_easy_setopt(e, CURLOPT_POSTFIELDS, payload.c_str());
		curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
	}
	curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
	curl_easy_setopt(e, CURLOPT_WRITEDATA, &collected);
	curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
	curl_easy_setopt(e, CURLOPT_HEADERDATA, &collected);
	curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
	// NOSIGNAL keeps libcurl's timeouts from using signals, which matters because requests run on
	// a worker thread and on the final-push thread.
	curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, client.timeout_ms);
	curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, client.connect_timeout_ms);
	// The same verification as the HTTP engine's default: the system trust store, the peer's
	// certificate and its host name. Tokens never travel to an unverified peer.
	curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
	curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
	// Redirects are not followed: a backend answer is never a redirect, and following one
	// could carry the bearer token to another origin.
	curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
	// Only http and https may be used, for the first request and for any later one.
	curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");

	// The callbacks receive the collected record; rc reports transport failures, not HTTP status
	// codes.
	CURLcode rc = curl_easy_perform(e);
	if (rc != CURLE_OK) {
		// An aborted oversized answer is not a network error, so callers do not treat it as a
		// backend that could not be reached.
		if (collected.too_large) {
			result.error = "The backend's answer is too large";
		} else {
			result.network_error = true;
			std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
			result.error = "Network error: " + detail;
		}
		return result;
	}
	long status = 0;
	curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
	result.status = static_cast<int>(status);
	// Parsing with exceptions off yields a discarded value on bad JSON; the raw body is then kept
	// in text and data becomes null.
	if (!collected.body.empty()) result.data = json::parse(collected.body, nullptr, false);
	if (result.data.is_discarded()) {
		result.data = nullptr;
		result.text = std::move(collected.body);
	}
	// The total follows the last "/"; "*" (unknown) and anything not made only of digits are
	// ignored, and fewer than 18 digits keep stoll from overflowing.
	if (!collected.content_range.empty()) {
		size_t slash = collected.content_range.rfind('/');
		if (slash != std::string::npos) {
			std::string total = collected.content_range.substr(slash + 1);
			if (!total.empty() && total != "*" &&
			    total.find_first_not_of("0123456789") == std::string::npos && total.size() < 18)
				result.total = std::stoll(total);
		}
	}
	// A non-2xx status is an error even when the body parsed; the message comes from
	// backendErrorText.
	if (status < 200 || status >= 300) {
		result.error = backendErrorText(result.data, result.status);
		if (result.data.is_object()) {
			// The first of these keys holding a string becomes error_code, which refreshErrorText
			// appends for the rejection check.
			for (const char *key : {"error_code", "code", "error"}) {
				if (result.data.contains(key) && result.data[key].is_string()) {
					result.error_code = result.data[key].get<std::string>();
					break;
				}
			}
		}
		// Gateways in front of a backend answer 502–504 when it is down: to the callers that
		// is the same as no answer (keep queued work, try again later).
		if (status == 502 || status == 503 || status == 504) result.network_error = true;
	}
	return result;
}

// Each filter becomes column=op.value with both sides percent-encoded; filtersQuery joins several
// with "&".
std::string filterPart(const Filter &f) {
	return base::percentEncode(f.column, base::URI_UNRESERVED) + "=" +
	       base::percentEncode(f.op + "." + f.value, base::URI_UNRESERVED);
}

std::string filtersQuery(const std::vector<Filter> &filters) {
	std::string q;
	for (const auto &f : filters) {
		if (!q.empty()) q += "&";
		q += filterPart(f);
	}
	return q;
}

// Leaves out the "?" when there are no filters, so the delete path stays bare.
std::string withQuery(const std::string &path, const std::string &query) {
	return query.empty() ? path : path + "?" + query;
}

} // namespace

// The first non-empty string among these keys wins; otherwise, for example, status 404 gives "The
// backend answered with status 404".
std::string backendErrorText(const json &body, int status) {
	if (body.is_object()) {
		for (const char *key : {"msg", "error_description", "message", "error"}) {
			if (body.contains(key) && body[key].is_string() && !body[key].get<std::string>().empty())
				return body[key].get<std::string>();
		}
	}
	return "The backend answered with status " + std::to_string(status);
}

PkcePair makePkcePair() {
	unsigned char random[48];
	// A failed RAND_bytes returns an empty pair; callers check for an empty verifier.
	if (RAND_bytes(random, sizeof random) != 1) return {};
	PkcePair pair;
	pair.verifier = base64Url(random, sizeof random); // 64 characters of the unreserved set
	pair.challenge = pkceChallengeFor(pair.verifier);
	return pair;
}

// The S256 challenge: the URL-safe base64 of the verifier's SHA-256, 43 characters long.
std::string pkceChallengeFor(const std::string &verifier) {
	unsigned char digest[SHA256_DIGEST_LENGTH];
	SHA256(reinterpret_cast<const unsigned char *>(verifier.data()), verifier.size(), digest);
	return base64Url(digest, sizeof digest);
}

BackendResult authSignUp(const BackendClient &client, const std::string &email, const std::string &password,
                         const json &data, const std::string &code_challenge, const std::string &redirect_to) {
	json body = {{"email", email}, {"password", password}};
	// User metadata is sent only when it is a non-empty object.
	if (data.is_object() && !data.empty()) body["data"] = data;
	if (!code_challenge.empty()) {
		body["code_challenge"] = code_challenge;
		// Sending a challenge makes the backend hand back a code in the confirmation link instead
		// of a session, to be exchanged later with the verifier.
		body["code_challenge_method"] = "s256";
	}
	std::string path = "auth/v1/signup";
	if (!redirect_to.empty())
		path += "?redirect_to=" + base::percentEncode(redirect_to, base::URI_UNRESERVED);
	// Sign-up, password sign-in, refresh and code exchange all go out with the anon key as bearer,
	// never a user's token.
	return perform(client, {"POST", path, body, {}, client.config.anon_key});
}

BackendResult authSignInWithPassword(const BackendClient &client, const std::string &email,
                                     const std::string &password) {
	return perform(client, {"POST", "auth/v1/token?grant_type=password", json{{"email", email}, {"password", password}},
	                        {}, client.config.anon_key});
}

BackendResult authRefresh(const BackendClient &client, const std::string &refresh_token) {
	return perform(client, {"POST", "auth/v1/token?grant_type=refresh_token", json{{"refresh_token", refresh_token}},
	                        {}, client.config.anon_key});
}

BackendResult authExchangeCode(const BackendClient &client, const std::string &auth_code,
                               const std::string &code_verifier) {
	return perform(client, {"POST", "auth/v1/token?grant_type=pkce",
	                        json{{"auth_code", auth_code}, {"code_verifier", code_verifier}}, {}, client.config.anon_key});
}

BackendResult authUser(const BackendClient &client, const std::string &access_token) {
	// An empty token gets this error result without a network request.
	if (access_token.empty())
		return BackendResult {nullptr, "Auth session missing!", "session_missing", 0, false, {}, {}};
	return perform(client, {"GET", "auth/v1/user", std::nullopt, {}, access_token});
}

BackendResult authSignOut(const BackendClient &client, const std::string &access_token) {
	// With no token there is nothing to revoke, and no request is made.
	if (access_token.empty()) return {};
	// scope=global asks the backend to end every session of the user, not only this one.
	return perform(client, {"POST", "auth/v1/logout?scope=global", std::nullopt, {}, access_token});
}

// The URL is opened in a browser, so it is built whole here rather than sent through perform;
// skip_http_redirect is always added to the query.
std::string authAuthorizeUrl(const BackendConfig &config, const std::string &provider, const std::string &redirect_to,
                             const std::string &code_challenge) {
	return config.url + "/auth/v1/authorize?provider=" + base::percentEncode(provider, base::URI_UNRESERVED) +
	       "&redirect_to=" + base::percentEncode(redirect_to, base::URI_UNRESERVED) +
	       "&code_challenge=" + base::percentEncode(code_challenge, base::URI_UNRESERVED) +
	       "&code_challenge_method=s256&skip_http_redirect=true";
}

std::string selectQueryString(const SelectQuery &query) {
	// No columns selects "*"; the order terms are joined with commas before encoding, so the whole
	// list is one encoded value.
	std::string q = "select=" + base::percentEncode(query.columns.empty() ? "*" : query.columns, base::URI_UNRESERVED);
	std::string filters = filtersQuery(query.filters);
	if (!filters.empty()) q += "&" + filters;
	if (!query.order.empty()) {
		std::string order;
		for (const auto &o : query.order) order += (order.empty() ? "" : ",") + o;
		q += "&order=" + base::percentEncode(order, base::URI_UNRESERVED);
	}
	// offset and limit are added only when set; together they page through large tables.
	if (query.offset) q += "&offset=" + std::to_string(*query.offset);
	if (query.limit) q += "&limit=" + std::to_string(*query.limit);
	return q;
}

BackendResult restSelect(const BackendClient &client, const SelectQuery &query) {
	Call call {"GET",
	           "rest/v1/" + base::percentEncode(query.table, base::URI_UNRESERVED) + "?" + selectQueryString(query),
	           std::nullopt,
	           {},
	           {}};
	// With count requested, the backend reports the total in Content-Range, which perform turns
	// into result.total.
	if (query.count) call.headers.push_back("Prefer: count=exact");
	return perform(client, call);
}

BackendResult restInsert(const BackendClient &client, const std::string &table, const json &rows,
                         const std::string &select) {
	// return=representation asks for the inserted rows back, limited to the columns in select.
	return perform(client, {"POST",
	                        "rest/v1/" + base::percentEncode(table, base::URI_UNRESERVED) +
	                            "?select=" + base::percentEncode(select, base::URI_UNRESERVED),
	                        rows,
	                        {"Prefer: return=representation"},
	                        {}});
}

BackendResult restUpsert(const BackendClient &client, const std::string &table, const json &rows,
                         const std::string &on_conflict, const std::string &select, bool ignore_duplicates) {
	std::string q = "select=" + base::percentEncode(select, base::URI_UNRESERVED);
	if (!on_conflict.empty())
		q += "&on_conflict=" + base::percentEncode(on_conflict, base::URI_UNRESERVED);
	// ignore_duplicates chooses between leaving existing rows as they are and merging into them;
	// on_conflict names the columns that define a duplicate.
	std::string prefer = std::string("Prefer: resolution=") + (ignore_duplicates ? "ignore" : "merge") +
	                     "-duplicates, return=representation";
	return perform(client, {"POST", "rest/v1/" + base::percentEncode(table, base::URI_UNRESERVED) + "?" + q, rows, {prefer}, {}});
}

BackendResult restUpdate(const BackendClient &client, const std::string &table, const std::vector<Filter> &filters,
                         const json &patch, const std::string &select) {
	std::string q = "select=" + base::percentEncode(select, base::URI_UNRESERVED);
	std::string f = filtersQuery(filters);
	if (!f.empty()) q += "&" + f;
	// With no filters the PATCH carries only select; the filters decide which rows change.
	return perform(client, {"PATCH",
	                        "rest/v1/" + base::percentEncode(table, base::URI_UNRESERVED) + "?" + q,
	                        patch,
	                        {"Prefer: return=representation"},
	                        {}});
}

// return=minimal asks for no rows back, so a successful delete may have an empty body.
BackendResult restDelete(const BackendClient &client, const std::string &table, const std::vector<Filter> &filters) {
	return perform(client, {"DELETE",
	                        withQuery("rest/v1/" + base::percentEncode(table, base::URI_UNRESERVED), filtersQuery(filters)),
	                        std::nullopt,
	                        {"Prefer: return=minimal"},
	                        {}});
}

// A null argument object is sent as {}, so the body is always a JSON object.
BackendResult rpc(const BackendClient &client, const std::string &name, const json &args) {
	return perform(client, {"POST",
	                        "rest/v1/rpc/" + base::percentEncode(name, base::URI_UNRESERVED),
	                        args.is_null() ? json::object() : args,
	                        {},
	                        {}});
}

// Edge functions are called like RPC: POST with a JSON body, {} standing in for null, and the
// client's token as bearer.
BackendResult callFunction(const BackendClient &client, const std::string &name, const json &body) {
	return perform(client, {"POST",
	                        "functions/v1/" + base::percentEncode(name, base::URI_UNRESERVED),
	                        body.is_null() ? json::object() : body,
	                        {},
	                        {}});
}

} // namespace zephra::cloud
