#include "http/http_engine.hpp"

#include "base/message_text.hpp"
#include "base/text.hpp"

#include "http/body_encoding.hpp"
#include "http/curl_network.hpp"
#include "http/request_body.hpp"
#include "http/response_sink.hpp"
#include "http/status_text.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zephra::http {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int REDIRECT_LIMIT = 10;
constexpr const char *DEFAULT_USER_AGENT = "ORVANE-API-Client/0.1";
constexpr const char *CANCELLED = REQUEST_CANCELLED;

struct EasyDeleter {
	void operator()(CURL *easy) const {
		curl_easy_cleanup(easy);
	}
};
struct SlistDeleter {
	void operator()(curl_slist *list) const {
		curl_slist_free_all(list);
	}
};
struct UrlDeleter {
	void operator()(CURLU *url) const {
		curl_url_cleanup(url);
	}
};
struct CurlStringDeleter {
	void operator()(char *text) const {
		curl_free(text);
	}
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

bool hasHeader(const std::vector<HeaderPair> &headers, std::string_view name) {
	return std::any_of(headers.begin(), headers.end(),
	                   [&](const HeaderPair &h) { return base::equalsIgnoringAsciiCase(h.first, name); });
}

void removeHeaders(std::vector<HeaderPair> &headers, std::initializer_list<std::string_view> names) {
	headers.erase(std::remove_if(headers.begin(), headers.end(),
	                             [&](const HeaderPair &h) {
		                             return std::any_of(names.begin(), names.end(), [&](std::string_view n) {
			                             return base::equalsIgnoringAsciiCase(h.first, n);
		                             });
	                             }),
	              headers.end());
}

// RFC 9110 token characters: what a method or a header name may be made of.
bool isToken(std::string_view text) {
	if (text.empty()) {
		return false;
	}
	return std::all_of(text.begin(), text.end(), [](char ch) {
		auto c = static_cast<unsigned char>(ch);
		return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
	});
}

// A header value may hold any byte but control characters (tab excepted); a line break
// would let one header smuggle in another.
bool isValidHeaderValue(std::string_view value) {
	return std::all_of(value.begin(), value.end(), [](char ch) {
		auto c = static_cast<unsigned char>(ch);
		return (c >= 0x20 && c != 0x7F) || c == '\t';
	});
}

bool isVisibleAscii(std::string_view value) {
	return std::all_of(value.begin(), value.end(), [](char ch) {
		auto c = static_cast<unsigned char>(ch);
		return (c >= 0x20 && c < 0x7F) || c == '\t';
	});
}

std::string urlPart(CURLU *url, CURLUPart part, unsigned flags = 0) {
	char *raw = nullptr;
	if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || !raw) {
		return {};
	}
	CurlString owned(raw);
	return owned.get();
}

// Brings a URL as people type it into the form servers accept, the way browsers do: outer
// white space trimmed, tabs and line breaks dropped, and spaces, other control bytes and
// non-ASCII bytes after the host percent-encoded (libcurl would refuse or send them raw).
std::string normaliseUrlText(std::string_view text) {
	auto is_outer = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
	while (!text.empty() && is_outer(text.front())) {
		text.remove_prefix(1);
	}
	while (!text.empty() && is_outer(text.back())) {
		text.remove_suffix(1);
	}
	size_t scheme_end = text.find("://");
	size_t rest = scheme_end == std::string_view::npos ? 0 : text.find_first_of("/?#", scheme_end + 3);
	if (rest == std::string_view::npos) {
		rest = text.size();
	}
	static const char HEX[] = "0123456789ABCDEF";
	std::string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size(); i++) {
		auto c = static_cast<unsigned char>(text[i]);
		if (c == '\t' || c == '\n' || c == '\r') {
			continue;
		}
		if (i >= rest && (c <= 0x20 || c >= 0x7F)) {
			out += '%';
			out += HEX[c >> 4];
			out += HEX[c & 15];
		} else {
			out += static_cast<char>(c);
		}
	}
	return out;
}

std::string forUrl(const std::string &kind, const std::string &url) {
	return url.empty() ? kind : kind + " for url (" + base::clipForMessage(url, 4 * base::MAX_ECHOED_BYTES) + ")";
}

// Resolves a Location value against the URL it came from. Empty when it cannot be resolved
// or leads to something other than HTTP(S): such a redirect is returned as it is.
std::string resolveRedirect(const std::string &base, const std::string &location) {
	UrlPtr url(curl_url());
	if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
	    curl_url_set(url.get(), CURLUPART_URL, normaliseUrlText(location).c_str(), 0) != CURLUE_OK) {
		return {};
	}
	std::string scheme = base::asciiLower(urlPart(url.get(), CURLUPART_SCHEME));
	if (scheme != "http" && scheme != "https") {
		return {};
	}
	return urlPart(url.get(), CURLUPART_URL);
}

// Scheme, host and port: a redirect that changes any of them must not carry credentials.
std::string originOf(const std::string &text) {
	UrlPtr url(curl_url());
	if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
		return text;
	}
	return base::asciiLower(urlPart(url.get(), CURLUPART_SCHEME)) + "://" + base::asciiLower(urlPart(url.get(), CURLUPART_HOST)) +
	       ":" + urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

bool isFollowedRedirect(long status) {
	return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void ensureCurlGlobal() {
	static std::once_flag once;
	std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What is sent on each hop: built once on the caller's thread, changed by redirects.
struct PreparedRequest {
	std::string method;
	std::string url;                  // normalised, without user name and password
	std::vector<HeaderPair> headers;  // in sending order, defaults not yet added
	RequestBody body;
	bool follow_redirects = true;
	bool verify_tls = true;
	std::optional<DigestAuth> digest; // dropped when a redirect leaves the origin
	bool no_proxy = false;             // connect directly whatever the environment says
	std::optional<NetworkSettings> network; // certificates, CA file and proxy of this machine
	std::vector<std::string> credential_headers; // dropped with Authorization across origins
};

// Whether SameSite keeps this cookie off a hop. Every send is a top-level request the user
// made, as a typed address is in a browser; only a redirect that has passed through another
// site withholds Strict cookies, and Lax ones too unless the hop is a GET or HEAD.
bool withheldBySameSite(const HttpCookie &cookie, bool crossed_site, const std::string &method) {
	if (!crossed_site) {
		return false;
	}
	if (cookie.same_site == "Strict") {
		return true;
	}
	return cookie.same_site == "Lax" && method != "GET" && method != "HEAD";
}

std::string cookieKey(const HttpCookie &c) {
	return c.domain + (c.host_only ? "\t=\t" : "\t.\t") + c.path + "\t" + c.name;
}

struct Transfer {
	std::string request_id;
	std::shared_ptr<CancelToken> token;
	HttpCompletion done;
	PreparedRequest request;
	fs::path spill_dir;
	Clock::time_point deadline;
	Clock::time_point started;
	int redirects = 0;

	// The current hop.
	EasyPtr easy;
	SlistPtr header_list;
	long status = 0;
	std::vector<HeaderPair> response_headers; // as received, names lower-cased
	bool head_done = false;
	uint64_t latency_ms = 0;
	std::string redirect_to; // set when this hop's answer is a redirect being followed
	std::unique_ptr<ResponseBodySink> sink;
	std::string failure; // our own error (spill), which outranks libcurl's code
	std::string client_cert_host; // the pattern of the certificate this hop presents, if any
	bool proxy_auth = false;      // this hop gives a proxy credentials (a 407 may come first)
	char curl_error[CURL_ERROR_SIZE] = {}; // libcurl's words for the hop's failure

	// The cookie jar of the send (absent: cookies are off), the sites its hops have visited
	// and the cookies SameSite kept off the current hop.
	std::optional<std::vector<HttpCookie>> jar;
	std::vector<std::string> sites;
	std::vector<HttpCookie> withheld;

	void resetHop() {
		easy.reset();
		header_list.reset();
		status = 0;
		response_headers.clear();
		head_done = false;
		redirect_to.clear();
		sink.reset();
		failure.clear();
		client_cert_host.clear();
		proxy_auth = false;
		curl_error[0] = '\0';
		withheld.clear();
	}
};

// Reads the jar back from libcurl after a hop: what the response set, replaced or expired.
// libcurl does not keep SameSite, so it is carried over from the jar before the hop or read
// from this hop's own `Set-Cookie` lines; cookies withheld from the hop rejoin unless the
// response replaced them.
void harvestCookies(Transfer &t) {
	if (!t.jar || !t.easy) {
		return;
	}
	curl_slist *list = nullptr;
	if (curl_easy_getinfo(t.easy.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) {
		return;
	}
	std::vector<HttpCookie> next;
	std::int64_t now = unixNow();
	for (curl_slist *item = list; item; item = item->next) {
		// A cookie a response expired (`Max-Age=0`) can still be in libcurl's list: it is gone.
		if (auto cookie = fromNetscapeLine(item->data); cookie && !isExpired(*cookie, now)) {
			next.push_back(std::move(*cookie));
		}
	}
	curl_slist_free_all(list);
	std::vector<std::pair<std::string, std::string>> set_now; // name, SameSite
	for (const auto &[name, value] : t.response_headers) {
		if (name == "set-cookie") {
			set_now.emplace_back(nameOfSetCookie(value), sameSiteOfSetCookie(value));
		}
	}
	for (auto &cookie : next) {
		auto before = std::find_if(t.jar->begin(), t.jar->end(),
		                           [&](const HttpCookie &old) { return cookieKey(old) == cookieKey(cookie); });
		bool unchanged = before != t.jar->end() && before->value == cookie.value && before->expires == cookie.expires;
		auto set = std::find_if(set_now.rbegin(), set_now.rend(), [&](const auto &p) { return p.first == cookie.name; });
		if (set != set_now.rend() && !unchanged) {
			cookie.same_site = set->second;
		} else if (before != t.jar->end()) {
			cookie.same_site = before->same_site;
		}
	}
	for (auto &kept : t.withheld) {
		bool replaced = std::any_of(next.begin(), next.end(), [&](const HttpCookie &c) { return cookieKey(c) == cookieKey(kept); });
		if (!replaced) {
			next.push_back(std::move(kept));
		}
	}
	t.withheld.clear();
	t.jar = std::move(next);
}

// The headline kind of a failed transfer, then libcurl's detail.
std::string failureCause(CURLcode code, const char *detail) {
	std::string kind;
	switch (code) {
	case CURLE_OPERATION_TIMEDOUT: kind = CAUSE_TIMED_OUT; break;
	case CURLE_COULDNT_RESOLVE_HOST: kind = CAUSE_HOST_UNRESOLVED; break;
	case CURLE_COULDNT_CONNECT: kind = CAUSE_CONNECTION_REFUSED; break;
	case CURLE_SSL_CONNECT_ERROR:
	case CURLE_PEER_FAILED_VERIFICATION:
	case CURLE_SSL_CERTPROBLEM:
	case CURLE_SSL_CIPHER:
	case CURLE_SSL_CACERT_BADFILE:
	case CURLE_SSL_ISSUER_ERROR:
	case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
	case CURLE_SSL_CRL_BADFILE:
	case CURLE_SSL_SHUTDOWN_FAILED:
	case CURLE_SSL_ENGINE_NOTFOUND:
	case CURLE_SSL_ENGINE_SETFAILED:
	case CURLE_SSL_ENGINE_INITFAILED:
	case CURLE_USE_SSL_FAILED: kind = CAUSE_TLS_FAILURE; break;
	default:
		break;
	}
	std::string words = detail && *detail ? detail : (code == CURLE_OK ? "" : curl_easy_strerror(code));
	if (kind.empty()) {
		return words;
	}
	return words.empty() ? kind : kind + ": " + words;
}

std::string headerValue(const std::vector<HeaderPair> &headers, std::string_view lower_name) {
	for (const auto &[name, value] : headers) {
		if (name == lower_name) {
			return value;
		}
	}
	return {};
}

// The three digits after the version, however many spaces stand between ("HTTP/1.1  200  OK").
long statusOfLine(std::string_view line) {
	size_t at = line.find(' ');
	if (at == std::string_view::npos) {
		return 0;
	}
	while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
		at++;
	}
	std::string_view digits = line.substr(at, 3);
	if (digits.size() != 3 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
	    (line.size() > at + 3 && line[at + 3] != ' ' && line[at + 3] != '\t')) {
		return 0;
	}
	return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
}

// Two Content-Length values that differ (in separate headers or one comma list).
bool hasConflictingLengths(const std::vector<HeaderPair> &headers) {
	std::optional<std::string_view> seen;
	for (const auto &[name, value] : headers) {
		if (name != "content-length") {
			continue;
		}
		std::string_view rest(value);
		while (true) {
			size_t comma = rest.find(',');
			std::string_view item = rest.substr(0, comma);
			while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
				item.remove_prefix(1);
			}
			while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
				item.remove_suffix(1);
			}
			if (seen && *seen != item) {
				return true;
			}
			seen = item;
			if (comma == std::string_view::npos) {
				break;
			}
			rest.remove_prefix(comma + 1);
		}
	}
	return false;
}

// libcurl hands over one header line at a time, for every response head it sees (interim
// 1xx heads included). Only the last head counts.
size_t onHeaderLine(char *data, size_t size, size_t count, void *user) {
	auto *t = static_cast<Transfer *>(user);
	size_t length = size * count;
	std::string_view line(data, length);
	while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
		line.remove_suffix(1);
	}
	if (t->head_done && line.substr(0, 5) == "HTTP/" &&
	    ((t->request.digest && t->status == 401) || (t->proxy_auth && t->status == 407))) {
		// A second head on the same transfer: libcurl answered a Digest or a proxy's
		// authentication challenge (it skips the challenge's body) and this is the real response.
		t->head_done = false;
		t->sink.reset();
	}
	if (t->head_done) {
		return length; // trailers: not part of the response's headers
	}
	if (line.substr(0, 5) == "HTTP/") {
		t->response_headers.clear();
		t->status = 0;
		t->status = statusOfLine(line);
		return length;
	}
	if (line.empty()) {
		if (t->status >= 100 && t->status < 200 && t->status != 101) {
			return length; // an interim head; the real one follows
		}
		if (hasConflictingLengths(t->response_headers)) {
			// Which length is right decides where this response ends and the next begins: a
			// client that picks one can be fed a forged second response.
			t->failure = forUrl("error sending request", t->request.url) + ": conflicting Content-Length headers";
			return 0;
		}
		t->head_done = true;
		t->latency_ms = static_cast<uint64_t>(
		    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t->started).count());
		if (t->request.follow_redirects && isFollowedRedirect(t->status)) {
			std::string location = headerValue(t->response_headers, "location");
			if (!location.empty()) {
				t->redirect_to = resolveRedirect(t->request.url, location);
			}
			if (!t->redirect_to.empty()) {
				// The redirect's own body is of no interest: stop this hop here.
				return 0;
			}
		}
		t->sink = std::make_unique<ResponseBodySink>(t->spill_dir);
		std::string content_type = headerValue(t->response_headers, "content-type");
		t->sink->setContentType(isVisibleAscii(content_type) ? content_type : std::string());
		return length;
	}
	if ((line.front() == ' ' || line.front() == '\t') && !t->response_headers.empty()) {
		// An obsolete folded continuation of the previous header's value.
		t->response_headers.back().second += " " + base::trimmedFieldValue(line);
		return length;
	}
	auto colon = line.find(':');
	if (colon == std::string_view::npos) {
		return length;
	}
	t->response_headers.emplace_back(base::asciiLower(base::trimmedFieldValue(line.substr(0, colon))),
	                                 base::trimmedFieldValue(line.substr(colon + 1)));
	return length;
}

size_t onBodyBytes(char *data, size_t size, size_t count, void *user) {
	auto *t = static_cast<Transfer *>(user);
	size_t length = size * count;
	if (!t->sink) {
		return length;
	}
	if (!t->sink->append(std::string_view(data, length))) {
		t->failure = t->sink->error();
		return 0;
	}
	return length;
}

// Response headers as the caller sees them: one pair per line, names in the order of their
// first appearance with all values of a name together; a value that is not plain visible
// ASCII becomes "".
std::vector<HeaderPair> groupHeaders(const std::vector<HeaderPair> &lines) {
	std::vector<std::string> order;
	for (const auto &[name, value] : lines) {
		if (std::find(order.begin(), order.end(), name) == order.end()) {
			order.push_back(name);
		}
	}
	std::vector<HeaderPair> out;
	out.reserve(lines.size());
	for (const auto &name : order) {
		for (const auto &[n, value] : lines) {
			if (n == name) {
				out.emplace_back(name, isVisibleAscii(value) ? value : std::string());
			}
		}
	}
	return out;
}

std::string secondsSinceEpoch() {
	auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
	return std::to_string(secs > 0 ? secs : 0);
}

} // namespace

struct HttpEngine::Impl {
	fs::path spill_dir;
	HttpCancelRegistry registry;
	CURLM *multi = nullptr;

	std::mutex mutex; // guards incoming and stopping
	std::vector<std::unique_ptr<Transfer>> incoming;
	bool stopping = false;

	std::vector<std::unique_ptr<Transfer>> active; // I/O thread only
	std::thread thread;
	bool caller_driven = false; // set before any turn runs, never changed after

	void wake() {
		curl_multi_wakeup(multi);
	}

	void finish(std::unique_ptr<Transfer> t, HttpResult result) {
		if (t->easy) {
			curl_multi_remove_handle(multi, t->easy.get());
		}
		if (t->sink && !result.response) {
			t->sink->discard();
		}
		t->easy.reset();
		registry.removeIfCurrent(t->request_id, t->token);
		auto done = std::move(t->done);
		t.reset();
		done(std::move(result));
	}

	void fail(std::unique_ptr<Transfer> t, std::string error, std::string cause = {}) {
		HttpResult result;
		result.error = std::move(error);
		result.cause = std::move(cause);
		finish(std::move(t), std::move(result));
	}

	// Starts the next hop of `t`; on failure `t` is finished and false returned.
	bool startHop(std::unique_ptr<Transfer> &t) {
		auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(t->deadline - Clock::now()).count();
		if (remaining <= 0) {
			std::string error = forUrl("error sending request", t->request.url);
			fail(std::move(t), std::move(error), CAUSE_TIMED_OUT);
			return false;
		}
		EasyPtr easy(curl_easy_init());
		if (!easy) {
			std::string error = forUrl("builder error", t->request.url);
			fail(std::move(t), std::move(error));
			return false;
		}
		const PreparedRequest &req = t->request;
		CURL *h = easy.get();
		curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
		curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
		curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
		// Nothing survives between requests: no reused connection, no TLS session, no cookies
		// but the jar the caller hands in (below), no redirects followed by libcurl itself.
		curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
		curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
		curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
		curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
		curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
		curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<long long>(remaining, LONG_MAX)));
		curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
		curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L); // fewer, larger writes of a spilled body
		curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
		curl_easy_setopt(h, CURLOPT_HEADERDATA, t.get());
		curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBodyBytes);
		curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
		curl_easy_setopt(h, CURLOPT_PRIVATE, t.get());
		// Proxy, CA file, verification and client certificate are chosen again for each hop.
		AppliedNetwork applied = applyNetworkSettings(h, req.url, req.network, req.verify_tls, req.no_proxy);
		t->proxy_auth = applied.proxyAuth;
		t->client_cert_host = applied.certificateFor;
		if (req.digest) {
			curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
			curl_easy_setopt(h, CURLOPT_USERNAME, req.digest->username.c_str());
			curl_easy_setopt(h, CURLOPT_PASSWORD, req.digest->password.c_str());
		}
		t->curl_error[0] = '\0';
		curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->curl_error);

		// POST, PUT and PATCH without a body still go out with an empty one ("Content-Length:
		// 0"): with neither a length nor chunked framing, some servers wait for a body.
		bool with_body = req.body.present && req.method != "HEAD";
		bool empty_body = !with_body && (req.method == "POST" || req.method == "PUT" || req.method == "PATCH");
		if (req.method == "HEAD") {
			curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
		} else if (with_body || empty_body) {
			curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(with_body ? req.body.bytes.size() : 0));
			curl_easy_setopt(h, CURLOPT_POSTFIELDS, with_body ? req.body.bytes.data() : "");
			if (req.method != "POST") {
				curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
			}
		} else if (req.method == "GET") {
			curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
		} else {
			curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
		}

		// The jar's cookies for this hop go through libcurl's cookie engine, which matches
		// domain, path, expiry and Secure; a Cookie header the user wrote joins them in the
		// same header line instead of becoming a second one.
		std::string user_cookies;
		if (t->jar) {
			curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
			std::string site = siteOf(req.url);
			t->sites.push_back(site);
			bool crossed = std::any_of(t->sites.begin(), t->sites.end(), [&](const std::string &s) { return s != site; });
			for (const auto &cookie : *t->jar) {
				if (withheldBySameSite(cookie, crossed, req.method)) {
					t->withheld.push_back(cookie);
				} else {
					curl_easy_setopt(h, CURLOPT_COOKIELIST, toNetscapeLine(cookie).c_str());
				}
			}
			for (const auto &[name, value] : req.headers) {
				if (base::equalsIgnoringAsciiCase(name, "cookie") && !base::isBlank(value, base::ASCII_SPACE)) {
					user_cookies += (user_cookies.empty() ? "" : "; ") + value;
				}
			}
			if (!user_cookies.empty()) {
				curl_easy_setopt(h, CURLOPT_COOKIE, user_cookies.c_str());
			}
		}

		curl_slist *list = nullptr;
		auto add = [&list](const std::string &line) { list = curl_slist_append(list, line.c_str()); };
		for (const auto &[name, value] : req.headers) {
			if (t->jar && base::equalsIgnoringAsciiCase(name, "cookie")) {
				continue;
			}
			// "Name:" with nothing after it tells libcurl to drop a header; "Name;" sends it empty.
			add(base::isBlank(value, base::ASCII_SPACE) ? name + ";" : name + ": " + value);
		}
		if (!hasHeader(req.headers, "user-agent")) {
			add(std::string("User-Agent: ") + DEFAULT_USER_AGENT);
		}
		if (!hasHeader(req.headers, "accept")) {
			add("Accept: */*");
		}
		if (!hasHeader(req.headers, "expect")) {
			add("Expect:"); // no 100-continue round trip the user did not ask for
		}
		if ((with_body || empty_body) && !hasHeader(req.headers, "content-type")) {
			add("Content-Type:"); // libcurl would label posted bytes as a form otherwise
		}
		SlistPtr header_list(list);
		curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

		t->easy = std::move(easy);
		t->header_list = std::move(header_list);
		if (curl_multi_add_handle(multi, h) != CURLM_OK) {
			std::string error = forUrl("error sending request", req.url);
			fail(std::move(t), std::move(error));
			return false;
		}
		return true;
	}

	void adopt(std::unique_ptr<Transfer> t) {
		if (t->token->fired()) {
			fail(std::move(t), CANCELLED);
			return;
		}
		t->started = Clock::now();
		if (startHop(t)) {
			active.push_back(std::move(t));
		}
	}

	std::unique_ptr<Transfer> release(Transfer *raw) {
		auto it = std::find_if(active.begin(), active.end(), [&](const auto &t) { return t.get() == raw; });
		if (it == active.end()) {
			return nullptr;
		}
		auto owned = std::move(*it);
		active.erase(it);
		return owned;
	}

	void followRedirect(std::unique_ptr<Transfer> t) {
		std::string target = t->redirect_to;
		if (t->redirects >= REDIRECT_LIMIT) {
			fail(std::move(t), forUrl("error following redirect", target));
			return;
		}
		t->redirects++;
		long status = t->status;
		curl_multi_remove_handle(multi, t->easy.get());
		t->resetHop();
		PreparedRequest &req = t->request;
		if (status == 301 || status == 302 || status == 303) {
			// These turn the request into a GET without a body, as browsers do.
			req.body = RequestBody {};
			removeHeaders(req.headers, {"transfer-encoding", "content-encoding", "content-type", "content-length"});
			if (req.method != "GET" && req.method != "HEAD") {
				req.method = "GET";
			}
		}
		if (originOf(target) != originOf(req.url)) {
			// Another host, port or scheme (an https → http downgrade included) gets none of the
			// credentials: neither the well-known headers nor those the request's auth added.
			removeHeaders(req.headers, {"authorization", "cookie", "cookie2", "proxy-authorization", "www-authenticate"});
			req.digest.reset();
			for (const auto &name : req.credential_headers) {
				removeHeaders(req.headers, {name});
			}
		}
		req.url = target;
		if (startHop(t)) {
			active.push_back(std::move(t));
		}
	}

	void complete(Transfer *raw, CURLcode code) {
		auto t = release(raw);
		if (!t) {
			return;
		}
		harvestCookies(*t);
		if (!t->failure.empty()) {
			std::string error = t->failure;
			fail(std::move(t), std::move(error));
			return;
		}
		if (!t->redirect_to.empty()) {
			followRedirect(std::move(t));
			return;
		}
		if (code != CURLE_OK || !t->head_done) {
			std::string kind = t->head_done ? "error decoding response body" : "error sending request";
			if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
				kind = "builder error";
			}
			std::string error = forUrl(kind, t->request.url);
			std::string cause = failureCause(code, t->curl_error);
			if (code == CURLE_SSL_CERTPROBLEM && !t->client_cert_host.empty()) {
				cause = certificateLoadError(t->client_cert_host, failureCause(code, t->curl_error));
			}
			fail(std::move(t), std::move(error), std::move(cause));
			return;
		}
		HttpResponsePayload response;
		if (!t->sink) {
			t->sink = std::make_unique<ResponseBodySink>(t->spill_dir);
		}
		if (!t->sink->finish(response)) {
			std::string error = t->sink->error();
			fail(std::move(t), std::move(error));
			return;
		}
		response.status = t->status;
		response.status_text = standardReasonPhrase(t->status);
		response.headers = groupHeaders(t->response_headers);
		response.latency_ms = t->latency_ms;
		response.total_ms = static_cast<uint64_t>(
		    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t->started).count());
		response.timestamp = secondsSinceEpoch();
		std::string content_type = headerValue(t->response_headers, "content-type");
		response.content_type = isVisibleAscii(content_type) ? content_type : std::string();
		response.final_url = t->request.url;
		response.cookie_jar = std::move(t->jar);
		HttpResult result;
		result.response = std::move(response);
		finish(std::move(t), std::move(result));
	}

	void sweepCancelled() {
		for (size_t i = 0; i < active.size();) {
			if (active[i]->token->fired()) {
				auto t = std::move(active[i]);
				active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
				fail(std::move(t), CANCELLED);
			} else {
				i++;
			}
		}
	}

	// One turn of the I/O loop: take new requests, drop cancelled ones, move data, finish
	// what is done, then sleep until there is something to do. False once stopping.
	bool turn() {
		std::vector<std::unique_ptr<Transfer>> arrived;
		{
			std::lock_guard lock(mutex);
			if (stopping) {
				return false;
			}
			arrived.swap(incoming);
		}
		for (auto &t : arrived) {
			adopt(std::move(t));
		}
		sweepCancelled();
		int running = 0;
		curl_multi_perform(multi, &running);
		int queued = 0;
		while (CURLMsg *msg = curl_multi_info_read(multi, &queued)) {
			if (msg->msg != CURLMSG_DONE) {
				continue;
			}
			Transfer *raw = nullptr;
			curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
			complete(raw, msg->data.result);
		}
		if (!active.empty() || hasIncoming()) {
			curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
		} else if (caller_driven) {
			return true; // nothing is left to wait for: control goes back to the caller
		} else {
			curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
		}
		return true;
	}

	bool hasIncoming() {
		std::lock_guard lock(mutex);
		return !incoming.empty();
	}

	void failEverything() {
		std::vector<std::unique_ptr<Transfer>> left;
		{
			std::lock_guard lock(mutex);
			left.swap(incoming);
		}
		for (auto &t : active) {
			left.push_back(std::move(t));
		}
		active.clear();
		for (auto &t : left) {
			fail(std::move(t), CANCELLED);
		}
	}
};

HttpEngine::HttpEngine(fs::path spill_dir, IoThread io) : impl_(std::make_unique<Impl>()) {
	ensureCurlGlobal();
	impl_->spill_dir = std::move(spill_dir);
	impl_->multi = curl_multi_init();
	if (!impl_->multi) {
		throw std::runtime_error("cannot start the HTTP engine: curl_multi_init failed");
	}
	impl_->caller_driven = io == IoThread::Caller;
	if (io == IoThread::Own) {
		impl_->thread = std::thread([impl = impl_.get()] {
			while (impl->turn()) {
			}
			impl->failEverything();
		});
	}
}

HttpEngine::~HttpEngine() {
	{
		std::lock_guard lock(impl_->mutex);
		impl_->stopping = true;
	}
	impl_->wake();
	if (impl_->thread.joinable()) {
		impl_->thread.join();
	} else {
		impl_->failEverything();
	}
	curl_multi_cleanup(impl_->multi);
}

void HttpEngine::runUntilIdle() {
	if (!impl_->caller_driven) {
		return; // the engine's own thread does this work
	}
	while (impl_->turn() && (!impl_->active.empty() || impl_->hasIncoming())) {
	}
}

HttpCancelRegistry &HttpEngine::cancelRegistry() {
	return impl_->registry;
}

const fs::path &HttpEngine::spillDirectory() const {
	return impl_->spill_dir;
}

void HttpEngine::cancel(const std::string &request_id) {
	if (base::isBlank(request_id, base::ASCII_SPACE)) {
		return;
	}
	if (auto token = impl_->registry.take(request_id)) {
		token->fire();
	}
}

void HttpEngine::execute(const HttpRequestPayload &payload, const std::string &request_id, HttpCompletion done) {
	if (base::isBlank(request_id, base::ASCII_SPACE)) {
		done(HttpResult {std::nullopt, "requestId is required", {}});
		return;
	}
	Impl *impl = impl_.get();
	auto token = std::make_shared<CancelToken>([impl] { impl->wake(); });
	impl->registry.insert(request_id, token);
	auto refuse = [&](std::string error) {
		impl->registry.removeIfCurrent(request_id, token);
		done(HttpResult {std::nullopt, std::move(error), {}});
	};

	if (!isToken(payload.method)) {
		refuse("Unsupported method: " + base::clipForMessage(payload.method));
		return;
	}
	auto built = buildRequestBody(payload);
	if (!built.error.empty()) {
		refuse(built.error);
		return;
	}

	auto t = std::make_unique<Transfer>();
	PreparedRequest &req = t->request;
	req.method = payload.method;
	req.follow_redirects = payload.follow_redirects;
	req.verify_tls = payload.verify_tls;
	req.digest = payload.digest_auth;
	req.no_proxy = payload.no_proxy;
	req.network = payload.network;
	req.credential_headers = payload.credential_headers;
	req.body = std::move(built.body);
	t->jar = payload.cookie_jar;

	// The URL: parsed, user name and password taken out of it and sent as Basic credentials.
	UrlPtr url(curl_url());
	if (!url || curl_url_set(url.get(), CURLUPART_URL, normaliseUrlText(payload.url).c_str(), 0) != CURLUE_OK) {
		refuse("builder error");
		return;
	}
	std::string user = urlPart(url.get(), CURLUPART_USER, CURLU_URLDECODE);
	std::string password = urlPart(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
	curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
	curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
	curl_url_set(url.get(), CURLUPART_OPTIONS, nullptr, 0);
	req.url = urlPart(url.get(), CURLUPART_URL);
	std::string scheme = base::asciiLower(urlPart(url.get(), CURLUPART_SCHEME));
	if (scheme != "http" && scheme != "https") {
		refuse(forUrl("builder error", req.url));
		return;
	}
	if (!user.empty() || !password.empty()) {
		req.headers.emplace_back("Authorization", "Basic " + base64Encode(user + ":" + password));
	}
	for (const auto &[name, value] : payload.headers) {
		if (base::isBlank(name, base::ASCII_SPACE)) {
			continue;
		}
		if (!isToken(name) || !isValidHeaderValue(value)) {
			refuse(forUrl("builder error", req.url));
			return;
		}
		req.headers.emplace_back(name, value);
	}
	if (req.body.content_type) {
		req.headers.emplace_back("Content-Type", *req.body.content_type);
	}

	t->request_id = request_id;
	t->token = token;
	t->done = std::move(done);
	t->spill_dir = impl->spill_dir;
	t->deadline = Clock::now() + std::chrono::milliseconds(std::max<uint64_t>(
	                                 std::min<uint64_t>(payload.timeout_ms, uint64_t(1) << 40), 1));
	bool queued = false;
	{
		std::lock_guard lock(impl->mutex);
		if (!impl->stopping) {
			impl->incoming.push_back(std::move(t));
			queued = true;
		}
	}
	if (queued) {
		impl->wake();
		return;
	}
	impl->registry.removeIfCurrent(request_id, token);
	auto late = std::move(t->done);
	late(HttpResult {std::nullopt, CANCELLED, {}});
}

} // namespace zephra::http
