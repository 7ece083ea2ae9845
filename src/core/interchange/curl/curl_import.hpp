#pragma once

// Saving an imported cURL command: the request into a collection (created when there is
// none), its variables into the environment named after the URL's host, which becomes the
// only active one. One transaction; secret values go to the keychain.

#include "data/records.hpp"
#include "interchange/curl/curl_build.hpp"

#include <optional>
#include <string>

namespace zephra::data {
struct Repository;
}

namespace zephra::interchange {

struct CurlImportTarget {
	// The active collection, else the first one; none: a collection is created.
	data::OptString collectionId;
	data::OptString workspaceId;
	data::OptString ownerId;
	double collectionSortOrder = 0; // a created collection's place: the number of collections
	double requestSortOrder = 0;    // the number of requests already in the collection
};

struct SavedCurlImport {
	std::optional<data::Collection> createdCollection;
	data::RequestRecord request;
	// As the store keeps it: secret values real, not blanked.
	data::Environment environment;
	bool environmentCreated = false;
	std::string message; // "Imported {method} “{name}” · {n} env variable{s}"
};

// Throws data::DataError (an unknown target collection, a database or keychain failure);
// nothing is left written then.
SavedCurlImport persistCurlImport(data::Repository &repo, const CurlBuild &build, const CurlImportTarget &target);

nlohmann::json savedCurlImportToJson(const SavedCurlImport &saved);

} // namespace zephra::interchange
