#pragma once

// Saving what an import built: every record in one database transaction, secret variable
// values in the keychain. Runs on the data executor; throws data::DataError on failure, after
// which the database holds none of the import's records and the keychain none of its values.

#include "interchange/shared/openapi_import_tree.hpp"

namespace zephra::data {
struct Repository;
struct Environment;
} // namespace zephra::data

namespace zephra::interchange {

// The collection, its folders and requests in creation order, then its environments; the
// last environment becomes the only active one. `tree` keeps its real secret values.
void persistImportTree(data::Repository &repo, const openapi::ImportTree &tree);

// An imported environment export: saved and made the only active environment.
void persistImportedEnvironment(data::Repository &repo, const data::Environment &environment);

} // namespace zephra::interchange
