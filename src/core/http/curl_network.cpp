#include "http/curl_network.hpp"

#include "base/text.hpp"

#include "http/proxy_env.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace zephra::http {

namespace {

struct UrlDeleter {
	void operator()(CURLU *url) const {
		curl_url_cleanup(url);
	}
};

std::string part(CURLU *url, CURLUPart which, unsigned flags = 0) {
	char *raw = nullptr;
	if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || !raw) {
		return {};
	}
	std::string out = raw;
	curl_free(raw);
	return out;
}

} // namespace

UrlTarget urlTarget(const std::string &url) {
	std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
	if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
		return {};
	}
	UrlTarget target;
	target.scheme = base::asciiLower(part(parsed.get(), CURLUPART_SCHEME));
	target.host = part(parsed.get(), CURLUPART_HOST);
	target.port = std::atoi(part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
	return target;
}

AppliedNetwork applyNetworkSettings(CURL *h, const std::string &url, const std::optional<NetworkSettings> &network,
                                    bool verify_tls, bool no_proxy) {
	AppliedNetwork applied;
	UrlTarget target = urlTarget(url);
	curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify_tls ? 1L : 0L);
	curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify_tls ? 2L : 0L);
	// An HTTPS proxy's own certificate is checked the same way as the server's.
	curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, verify_tls ? 1L : 0L);
	curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, verify_tls ? 2L : 0L);

	// The proxy is chosen here for each URL (a redirect may lead to a host NO_PROXY lists); an
	// empty string keeps libcurl from applying its own environment rules on top.
	ProxyChoice proxy;
	if (!no_proxy && !target.host.empty()) {
		ProxySettings system;
		proxy = chooseProxy(network ? network->proxy : system, target.scheme, target.host, target.port, processEnvironment());
	}
	curl_easy_setopt(h, CURLOPT_PROXY, proxy.url.c_str());
	// libcurl would otherwise read `no_proxy` itself and override a manual proxy's choice.
	curl_easy_setopt(h, CURLOPT_NOPROXY, "");
	if (!proxy.url.empty() && !proxy.username.empty()) {
		curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy.username.c_str());
		curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
		curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
		applied.proxyAuth = true;
	}
	if (!network) {
		return applied;
	}
	if (!network->caFile.empty()) {
		// Debian's libcurl keeps its CA directory beside this file, so the system's
		// authorities stay trusted along with the added one.
		curl_easy_setopt(h, CURLOPT_CAINFO, network->caFile.c_str());
		curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, network->caFile.c_str());
	}
	const ClientCertificate *cert = target.scheme == "https" ? certificateFor(*network, target.host, target.port) : nullptr;
	if (cert) {
		applied.certificateFor = cert->host;
		if (!cert->pfxPath.empty()) {
			curl_easy_setopt(h, CURLOPT_SSLCERT, cert->pfxPath.c_str());
			curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "P12");
		} else {
			curl_easy_setopt(h, CURLOPT_SSLCERT, cert->certPath.c_str());
			curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
			curl_easy_setopt(h, CURLOPT_SSLKEY, (cert->keyPath.empty() ? cert->certPath : cert->keyPath).c_str());
			curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
		}
		// Set even when empty: without a password callback OpenSSL would ask for an
		// encrypted key's passphrase on the terminal and stall the calling thread.
		curl_easy_setopt(h, CURLOPT_KEYPASSWD, cert->passphrase.c_str());
	}
	return applied;
}

std::string certificateLoadError(const std::string &host_pattern, const std::string &cause) {
	// The commonest reason by far is the passphrase; say so, and which setting it is.
	return "the client certificate for " + host_pattern +
	       " could not be loaded (wrong passphrase, or not a certificate and key): " + cause;
}

} // namespace zephra::http
