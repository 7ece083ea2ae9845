#include "oauth/oauth2_authorize.hpp"

#include <httplib.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <map>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

extern char **environ;

namespace zephra::oauth {

namespace {

// Encodes in the URL-safe base64 alphabet without '=' padding. Full 3-byte groups give 4
// characters, a trailing 1 byte gives 2 and a trailing 2 bytes give 3. So 32 bytes become 40 + 3 =
// 43 characters.
std::string base64Url(const unsigned char *bytes, size_t size) {
	static const char *ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
	std::string out;
	size_t i = 0;
	for (; i + 2 < size; i += 3) {
		unsigned n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
		out += {ALPHABET[n >> 18 & 63], ALPHABET[n >> 12 & 63], ALPHABET[n >> 6 & 63], ALPHABET[n & 63]};
	}
	if (size_t left = size - i; left > 0) {
		unsigned n = bytes[i] << 16 | (left == 2 ? bytes[i + 1] << 8 : 0);
		out += ALPHABET[n >> 18 & 63];
		out += ALPHABET[n >> 12 & 63];
		if (left == 2) {
			out += ALPHABET[n >> 6 & 63];
		}
	}
	return out;
}

// Throws when OpenSSL cannot supply random bytes, so no token is ever built from an unfilled
// buffer. With 16 bytes the result is 22 characters.
std::string randomToken(size_t bytes) {
	std::vector<unsigned char> buffer(bytes);
	if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
		throw std::runtime_error("no random bytes");
	}
	return base64Url(buffer.data(), buffer.size());
}

std::string queryEscape(const std::string &text) {
	return httplib::detail::encode_query_param(text);
}

// The redirect's query as form fields: '+' is a space there, as authorization servers write it.
std::map<std::string, std::string> callbackFields(const std::string &target) {
	// The query runs from after '?' up to a '#', and each '&'-separated pair is decoded. A pair
	// without '=' gets an empty value, so "?code&state=s" yields code "" and state "s".
	std::map<std::string, std::string> fields;
	auto start = target.find('?');
	if (start == std::string::npos) {
		return fields;
	}
	std::string query = target.substr(start + 1, target.find('#') == std::string::npos ? std::string::npos
	                                                                                    : target.find('#') - start - 1);
	size_t at = 0;
	while (at <= query.size()) {
		size_t end = query.find('&', at);
		std::string pair = query.substr(at, end == std::string::npos ? std::string::npos : end - at);
		size_t eq = pair.find('=');
		std::string key = httplib::detail::decode_url(pair.substr(0, eq), true);
		std::string value = eq == std::string::npos ? std::string() : httplib::detail::decode_url(pair.substr(eq + 1), true);
		fields.emplace(std::move(key), std::move(value)); // the first of repeated names counts
		if (end == std::string::npos) {
			break;
		}
		at = end + 1;
	}
	return fields;
}

const char *CALLBACK_PAGE = "<!doctype html><meta charset=utf-8><title>Zephra</title>"
                            "<p>Authorization finished. You can close this window and return to Zephra.</p>";

} // namespace

std::string pkceChallengeOf(const std::string &verifier) {
	unsigned char digest[SHA256_DIGEST_LENGTH];
	SHA256(reinterpret_cast<const unsigned char *>(verifier.data()), verifier.size(), digest);
	return base64Url(digest, sizeof digest);
}

Pkce newPkce() {
	Pkce p;
	p.verifier = randomToken(32);
	p.challenge = pkceChallengeOf(p.verifier);
	return p;
}

std::string authorizationUrl(const OAuth2Config &config, const std::string &redirect_uri, const std::string &state,
                             const std::string &challenge) {
	std::string url = config.authUrl;
	// Keeps any query already in authUrl: an authUrl ending in ?x=1 continues with
	// &response_type=code.
	url += url.find('?') == std::string::npos ? '?' : '&';
	url += "response_type=code&client_id=" + queryEscape(config.clientId) + "&redirect_uri=" + queryEscape(redirect_uri);
	if (!config.scope.empty()) {
		url += "&scope=" + queryEscape(config.scope);
	}
	url += "&state=" + queryEscape(state) + "&code_challenge=" + queryEscape(challenge) + "&code_challenge_method=S256";
	return url;
}

// posix_spawnp looks the program up on PATH. The call waits for that program to exit and reports a
// failure when it ends on a signal or with a non-zero status.
std::string openInSystemBrowser(const std::string &url) {
	// The URL is one argument of the program, never text for a shell. `BROWSER` names another
	// program the usual way (headless machines, tests).
	const char *chosen = std::getenv("BROWSER");
	std::string program = chosen && *chosen ? chosen : "xdg-open";
	std::vector<char *> argv = {program.data(), const_cast<char *>(url.c_str()), nullptr};
	pid_t pid = 0;
	if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
		return "Could not open the browser: " + program + " is not available";
	}
	int status = 0;
	waitpid(pid, &status, 0);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		return "Could not open the browser";
	}
	return {};
}

TokenOutcome authorizationCodeToken(const OAuth2Config &config, const OpenUrl &open_url, std::chrono::milliseconds wait,
                                    std::int64_t now_ms) {
	// Both URLs are checked before any port is opened or the browser is started.
	if (config.authUrl.empty()) {
		return {std::nullopt, "Enter the authorization URL"};
	}
	if (config.tokenUrl.empty()) {
		return {std::nullopt, "Enter the access token URL"};
	}
	Pkce pkce = newPkce();
	std::string state = randomToken(16);

	std::mutex mutex;
	std::condition_variable changed;
	std::optional<std::string> code;
	std::optional<std::string> refusal;

	httplib::Server server;
	// Captures the shared state by reference. This is sound only because the server is stopped and
	// its thread joined before those locals go out of scope.
	server.Get("/callback", [&](const httplib::Request &req, httplib::Response &res) {
		auto fields = callbackFields(req.target);
		auto field = [&fields](const char *name) {
			auto it = fields.find(name);
			return it == fields.end() ? std::string() : it->second;
		};
		// Another page that finds the port cannot hand us a code: the state must match.
		if (field("state") != state) {
			res.status = 400;
			res.set_content("Unknown authorization state", "text/plain");
			return;
		}
		{
			std::lock_guard lock(mutex);
			// A code field present even with an empty value counts as a code. Otherwise the error
			// text is built, e.g. error access_denied with description "denied" gives
			// "access_denied (denied)".
			if (fields.count("code")) {
				code = field("code");
			} else {
				std::string error = field("error");
				std::string description = field("error_description");
				refusal = (error.empty() ? std::string("no code was returned") : error) +
				          (description.empty() ? "" : " (" + description + ")");
			}
		}
		changed.notify_all();
		res.set_content(CALLBACK_PAGE, "text/html; charset=utf-8");
	});
	// Port 0 or below means no port could be bound, and the function returns before any thread is
	// started.
	int port = server.bind_to_any_port("127.0.0.1");
	if (port <= 0) {
		return {std::nullopt, "Could not listen for the authorization redirect on 127.0.0.1"};
	}
	std::thread listener([&server] { server.listen_after_bind(); });
	// Declared after the listener thread so its destructor runs before the server, the mutex and
	// the optionals are destroyed.
	struct StopOnExit {
		httplib::Server &server;
		std::thread &thread;
		~StopOnExit() {
			server.stop();
			thread.join();
		}
	} stop_on_exit {server, listener};
	// Stopping a server whose accept loop has not started yet would leave that loop running.
	for (int i = 0; i < 5000 && !server.is_running(); ++i) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}

	std::string redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/callback";
	if (std::string error = open_url(authorizationUrl(config, redirect_uri, state, pkce.challenge)); !error.empty()) {
		return {std::nullopt, error};
	}
	std::string received;
	{
		std::unique_lock lock(mutex);
		// With a predicate, wait_for returns false only when the time ran out and neither value
		// was set. Spurious wakeups are absorbed.
		if (!changed.wait_for(lock, wait, [&] { return code || refusal; })) {
			return {std::nullopt, "Authorization timed out"};
		}
		if (refusal) {
			return {std::nullopt, "Authorization failed: " + *refusal};
		}
		// The code is copied while the lock is held. The exchange then runs unlocked, with the
		// listener still up until the guard fires on return.
		received = *code;
	}
	return exchangeAuthorizationCode(config, received, redirect_uri, pkce.verifier, now_ms);
}

} // namespace zephra::oauth
