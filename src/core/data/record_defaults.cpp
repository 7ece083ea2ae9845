// The values a new record starts from, and the copy of variables that leaves secrets blank.

#include "data/records.hpp"

#include "data/record_fields.hpp"

namespace zephra::data {

using namespace record_fields;

// ---- defaults ------------------------------------------------------------------------------

KeyValueRow newKeyValueRow() {
	// Each row gets a fresh id, with an empty key and value and enabled set to true.
	return KeyValueRow {newUuid(), "", "", true};
}

AuthConfig defaultRequestAuth() {
	AuthConfig a;
	a.type = "inherit";
	return a;
}

AuthConfig defaultCollectionAuth() {
	return AuthConfig {};
}

ResponseRecord emptyResponse() {
	ResponseRecord r;
	r.timestamp = nowIso();
	return r;
}

RequestRecord newRequest() {
	RequestRecord r;
	r.id = newUuid();
	r.name = "New request";
	// A new request starts with one blank header row and one blank query row.
	r.headers = {newKeyValueRow()};
	r.queryParams = {newKeyValueRow()};
	r.body.raw = "";
	r.createdAt = nowIso();
	r.updatedAt = r.createdAt;
	return r;
}

RequestRecord newRequest(const json &fields) {
	// The given fields are laid over the new request's JSON one top-level key at a time. So
	// {"body": {...}} replaces the whole body block, and a non-object argument changes nothing.
	json merged = newRequest();
	if (fields.is_object()) {
		for (auto it = fields.begin(); it != fields.end(); ++it) {
			merged[it.key()] = it.value();
		}
	}
	return merged.get<RequestRecord>();
}

std::vector<VariableRow> blankSecretValues(std::vector<VariableRow> variables) {
	for (auto &v : variables) {
		// Only secret rows lose their value; the list is returned with all its rows.
		if (v.secret) {
			v.value.clear();
		}
	}
	return variables;
}

} // namespace zephra::data
