/*
 * Builds the libcurl easy handle that each updater transfer starts from, setting up libcurl's
 * global state once per process; if libcurl cannot create a handle, the null handle is returned
 * unchanged.
 */
#include "host/update/update_transfer.hpp"

#include <mutex>

namespace zephra::update {

CurlEasy newUpdateTransfer(const std::string &url) {
	static std::once_flag once;
	// call_once runs the global init exactly once, even when several workers start transfers at
	// the same time.
	std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
	CurlEasy curl(curl_easy_init());
	if (!curl) {
		return curl;
	}
	CURL *c = curl.get();
	curl_easy_setopt(c, CURLOPT_URL, url.c_str());
	curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
	curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
	curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
	curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
	curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
	// Less than 1 byte per second for 60 s ends the transfer.
	curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
	curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
	curl_easy_setopt(c, CURLOPT_USERAGENT, "Zephra-Updater");
	return curl;
}

} // namespace zephra::update
