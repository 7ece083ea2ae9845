// libFuzzer target: any bytes as a Postman collection or environment file. Reading, building
// the import tree, its JSON form and the export back to a file must finish without a crash,
// a hang or an exception.

#include "interchange/postman/postman_export.hpp"
#include "interchange/postman/postman_import.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	using namespace zephra::interchange;
	PostmanDocument document = readPostmanText(std::string_view(reinterpret_cast<const char *>(data), size));
	if (!document.json) {
		(void)nlohmann::json(document.error).dump();
		return 0;
	}
	PostmanCollectionResult collection = buildPostmanCollection(*document.json, {});
	if (collection.tree) {
		(void)openapi::importTreeToJson(*collection.tree).dump();
		const ImportTree &tree = *collection.tree;
		PostmanExport exported = exportCollectionFile(tree.collection, tree.folders, tree.requests);
		if (exported.ok()) {
			PostmanDocument back = readPostmanText(exported.text);
			if (!back.json || !buildPostmanCollection(*back.json, {}).tree) {
				__builtin_trap(); // an exported file must import again
			}
		}
	}
	PostmanEnvironmentResult environment = buildPostmanEnvironment(*document.json, "collection");
	if (environment.value) {
		(void)nlohmann::json(environment.value->environment).dump();
	}
	return 0;
}
