#pragma once

namespace zephra::bridge {
class CommandTable;
}
namespace zephra::data {
class LocalData;
}

namespace zephra::interchange {

// cURL in and out (`parse_curl`, `looks_like_curl`, `curl_from_request`,
// `suggest_request_name`, `import_curl`) and Postman collections and environments
// (`import_postman`, `export_postman`), and `save_import_tree` for a tree any importer built.
// Imports are saved through `data`, all of one import in one transaction. docs/commands.md
// lists the arguments and results.
void registerInterchangeCurlPostmanCommands(bridge::CommandTable &table, data::LocalData &data);

} // namespace zephra::interchange
