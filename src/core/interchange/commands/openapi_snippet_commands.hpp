#pragma once

#include "interchange/openapi/openapi_locate.hpp"

namespace zephra::bridge {
class CommandTable;
}
namespace zephra::prefs {
class PreferenceStore;
}
namespace zephra::secrets {
class SecretStore;
}

namespace zephra::interchange {

// Adds import_openapi, generate_snippet, snippet_targets, snippet_preferences,
// set_snippet_target and set_snippet_settings. `fetch_document` fetches candidate documents
// (normally `engineDocumentFetcher`); it and `preferences` must outlive the table's use of them.
// With `secrets`, a snippet of an OAuth 2.0 block with a grant carries the token cached for it.
void registerInterchangeOpenApiSnippetCommands(bridge::CommandTable &table, DocumentFetcher fetch_document,
                                               prefs::PreferenceStore &preferences, secrets::SecretStore *secrets = nullptr);

// The import's success notice: "Imported “{name}” from Swagger — {r} request{s}, {f} folder{s} · {url}".
std::string swaggerImportNotice(const std::string &name, int requests, int folders, const std::string &resolved_url);

} // namespace zephra::interchange
