#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace zephra::update {

struct CurlEasyDeleter {
	void operator()(CURL *curl) const {
		curl_easy_cleanup(curl);
	}
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

// A handle set up the way every updater transfer needs: http(s) only (also after redirects,
// so a manifest cannot send us to file:// or elsewhere), redirects followed, the system's CA
// store verified, and stalled transfers ended instead of hanging a worker forever.
CurlEasy newUpdateTransfer(const std::string &url);

} // namespace zephra::update
