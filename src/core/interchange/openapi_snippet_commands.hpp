#pragma once

#include "interchange/openapi_locate.hpp"

namespace zephra::bridge {
class CommandTable;
}
namespace zephra::prefs {
class PreferenceStore;
}

namespace zephra::interchange {

// Adds import_openapi, generate_snippet, snippet_targets, snippet_preferences,
// set_snippet_target and set_snippet_settings. `fetch_document` fetches candidate documents
// (normally `engineDocumentFetcher`); it and `preferences` must outlive the table's use of them.
void registerInterchangeOpenApiSnippetCommands(bridge::CommandTable &table, DocumentFetcher fetch_document,
                                               prefs::PreferenceStore &preferences);

// The import's success notice: "Imported “{name}” from Swagger — {r} request{s}, {f} folder{s} · {url}".
std::string swaggerImportNotice(const std::string &name, int requests, int folders, const std::string &resolved_url);

} // namespace zephra::interchange
