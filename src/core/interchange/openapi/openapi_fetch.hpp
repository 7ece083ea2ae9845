#pragma once

// Fetching candidate documents through the core's HTTP engine (outside any browser's
// cross-origin rules), with the importer's own Accept and User-Agent headers.

#include "interchange/openapi/openapi_locate.hpp"

namespace zephra::http {
class HttpEngine;
}

namespace zephra::interchange {

// A fetcher that sends each GET through `engine` and waits for it: redirects followed, TLS
// verified, 30 s timeout. A Base64 body comes back decoded to text; a body the engine spilled
// to disk is read back whole and its spill file removed. The engine must outlive the fetcher.
DocumentFetcher engineDocumentFetcher(http::HttpEngine &engine);

} // namespace zephra::interchange
