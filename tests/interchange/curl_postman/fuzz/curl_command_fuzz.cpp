// libFuzzer target: any bytes as a pasted cURL command. Parsing, building, writing the request
// back as a command and every JSON form must finish without a crash, a hang or an exception.

#include "interchange/curl/curl_build.hpp"
#include "interchange/curl/curl_export.hpp"
#include "interchange/curl/curl_request_name.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	using namespace zephra::interchange;
	std::string_view text(reinterpret_cast<const char *>(data), size);
	(void)looksLikeCurl(text);
	for (bool template_env : {true, false}) {
		CurlImport import = parseAndBuildCurl(text, CurlBuildOptions {template_env});
		std::string json_text = curlImportToJson(import).dump();
		if (!import.ok()) {
			continue;
		}
		const auto &request = import.build->request;
		(void)suggestRequestName("", request.method, request.url);
		// What "Copy" writes must read back.
		std::string command = curlFromRequest(request);
		CurlImport again = parseAndBuildCurl(command, CurlBuildOptions {false});
		(void)curlImportToJson(again).dump();
	}
	return 0;
}
