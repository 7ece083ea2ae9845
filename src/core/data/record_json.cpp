// The records' JSON form in memory and over the bridge (camel-case keys).

#include "data/records.hpp"

#include "data/record_fields.hpp"

namespace zephra::data {

using namespace record_fields;

// ---- memory JSON ---------------------------------------------------------------------------

void to_json(json &j, const KeyValueRow &v) {
	j = json {{"id", v.id}, {"key", v.key}, {"value", v.value}, {"enabled", v.enabled}};
}

void from_json(const json &j, KeyValueRow &v) {
	// The read goes through the shared readers, so every form of a record parses a row in the same
	// way.
	v = readers::keyValueRow(NlohmannNode {&j});
}

void to_json(json &j, const VariableRow &v) {
	j = json {{"id", v.id}, {"key", v.key}, {"value", v.value}, {"enabled", v.enabled}, {"secret", v.secret}};
}

void from_json(const json &j, VariableRow &v) {
	v = readers::variableRow(NlohmannNode {&j});
}

void to_json(json &j, const FormDataRow &v) {
	j = json {{"id", v.id}, {"key", v.key}, {"value", v.value}, {"enabled", v.enabled}, {"type", v.type}};
	// The file path and file name are written only when set, so text rows have neither key.
	if (v.filePath) {
		j["filePath"] = *v.filePath;
	}
	if (v.fileName) {
		j["fileName"] = *v.fileName;
	}
}

void from_json(const json &j, FormDataRow &v) {
	v = readers::formDataRow(NlohmannNode {&j});
}

void to_json(json &j, const AuthConfig &v) {
	j = json {{"type", v.type}};
	// put writes only the fields that are set. An unset auth field is absent from the JSON rather
	// than null.
	auto put = [&j](const char *key, const OptString &value) {
		if (value) {
			j[key] = *value;
		}
	};
	put("bearerToken", v.bearerToken);
	put("basicUsername", v.basicUsername);
	put("basicPassword", v.basicPassword);
	put("apiKeyName", v.apiKeyName);
	put("apiKeyValue", v.apiKeyValue);
	put("apiKeyIn", v.apiKeyIn);
	put("awsAccessKey", v.awsAccessKey);
	put("awsSecretKey", v.awsSecretKey);
	put("awsSessionToken", v.awsSessionToken);
	put("awsRegion", v.awsRegion);
	put("awsService", v.awsService);
	put("digestUsername", v.digestUsername);
	put("digestPassword", v.digestPassword);
	put("oauth2AccessToken", v.oauth2AccessToken);
	put("oauth2HeaderPrefix", v.oauth2HeaderPrefix);
	put("oauth2GrantType", v.oauth2GrantType);
	put("oauth2AuthUrl", v.oauth2AuthUrl);
	put("oauth2TokenUrl", v.oauth2TokenUrl);
	put("oauth2ClientId", v.oauth2ClientId);
	put("oauth2ClientSecret", v.oauth2ClientSecret);
	put("oauth2Scope", v.oauth2Scope);
	put("oauth2Username", v.oauth2Username);
	put("oauth2Password", v.oauth2Password);
	put("oauth2ClientAuth", v.oauth2ClientAuth);
}

void from_json(const json &j, AuthConfig &v) {
	// Reads over a default-constructed AuthConfig, so keys that are absent keep its defaults.
	v = authFrom(j, AuthConfig {});
}

void to_json(json &j, const BodyConfig &v) {
	j = json {{"mode", v.mode}};
	if (v.raw) {
		j["raw"] = *v.raw;
	}
	if (v.rawLanguage) {
		j["rawLanguage"] = *v.rawLanguage;
	}
	if (v.formData) {
		j["formData"] = *v.formData;
	}
	if (v.urlencoded) {
		j["urlencoded"] = *v.urlencoded;
	}
	if (v.binaryPath) {
		j["binaryPath"] = *v.binaryPath;
	}
	if (v.graphqlQuery) {
		j["graphqlQuery"] = *v.graphqlQuery;
	}
	if (v.graphqlVariables) {
		j["graphqlVariables"] = *v.graphqlVariables;
	}
}

void from_json(const json &j, BodyConfig &v) {
	v = bodyFrom(j, BodyConfig {});
}

void to_json(json &j, const RequestSettings &v) {
	j = json {{"followRedirects", v.followRedirects}, {"timeoutMs", v.timeoutMs}, {"verifyTls", v.verifyTls}};
	// noProxy and disableCookies appear only when true. A missing key reads back as the default.
	if (v.noProxy) {
		j["noProxy"] = true;
	}
	if (v.disableCookies) {
		j["disableCookies"] = true;
	}
}

void from_json(const json &j, RequestSettings &v) {
	v = settingsFrom(j, RequestSettings {});
}

void to_json(json &j, const RequestScripts &v) {
	j = json {{"preRequest", v.preRequest}, {"postResponse", v.postResponse}};
}

void from_json(const json &j, RequestScripts &v) {
	v = scriptsFrom(j);
}

void to_json(json &j, const Workspace &v) {
	j = json {{"id", v.id},
	          {"name", v.name},
	          {"isPersonal", v.isPersonal},
	          {"createdBy", opt(v.createdBy)},
	          {"createdAt", v.createdAt}};
}

void from_json(const json &j, Workspace &v) {
	v = Workspace {getStr(j, "id"), getStr(j, "name"), getBool(j, "isPersonal", false), getOptStr(j, "createdBy"),
	               getStr(j, "createdAt")};
}

// The memory form keeps secret variable values, unlike the cloud form. Optional ids are written as
// null when unset.
void to_json(json &j, const Collection &v) {
	j = json {{"id", v.id},
	          {"workspaceId", opt(v.workspaceId)},
	          {"ownerId", opt(v.ownerId)},
	          {"name", v.name},
	          {"description", v.description},
	          {"auth", v.auth},
	          {"variables", v.variables},
	          {"sortOrder", numberJson(v.sortOrder)},
	          {"favorite", v.favorite},
	          {"createdBy", opt(v.createdBy)},
	          {"updatedBy", opt(v.updatedBy)},
	          {"createdAt", v.createdAt},
	          {"updatedAt", v.updatedAt},
	          {"deletedAt", opt(v.deletedAt)}};
}

void from_json(const json &j, Collection &v) {
	v = Collection {};
	v.id = getStr(j, "id");
	v.workspaceId = getOptStr(j, "workspaceId");
	v.ownerId = getOptStr(j, "ownerId");
	v.name = getStr(j, "name");
	v.description = getStr(j, "description");
	// Auth is read only when the key exists; otherwise the reset AuthConfig stays.
	if (const json *a = field(j, "auth")) {
		v.auth = authFrom(*a, defaultCollectionAuth());
	}
	// Only object elements become variables; a missing or non-array value gives an empty list.
	v.variables = listOf<VariableRow>(field(j, "variables"));
	// A missing or invalid sortOrder reads as 0.
	v.sortOrder = getNumber(j, "sortOrder", 0);
	v.favorite = getBool(j, "favorite", false);
	v.createdBy = getOptStr(j, "createdBy");
	v.updatedBy = getOptStr(j, "updatedBy");
	v.createdAt = getStr(j, "createdAt");
	v.updatedAt = getStr(j, "updatedAt");
	v.deletedAt = getOptStr(j, "deletedAt");
}

void to_json(json &j, const Folder &v) {
	j = json {{"id", v.id},
	          {"workspaceId", opt(v.workspaceId)},
	          {"ownerId", opt(v.ownerId)},
	          {"collectionId", v.collectionId},
	          {"parentFolderId", opt(v.parentFolderId)},
	          {"name", v.name},
	          {"sortOrder", numberJson(v.sortOrder)},
	          {"createdBy", opt(v.createdBy)},
	          {"updatedBy", opt(v.updatedBy)},
	          {"createdAt", v.createdAt},
	          {"updatedAt", v.updatedAt},
	          {"deletedAt", opt(v.deletedAt)}};
	// Only folders that have one carry it, so every other record keeps its usual form.
	if (!v.description.empty()) {
		j["description"] = v.description;
	}
}

void from_json(const json &j, Folder &v) {
	v = Folder {};
	v.id = getStr(j, "id");
	v.workspaceId = getOptStr(j, "workspaceId");
	v.ownerId = getOptStr(j, "ownerId");
	v.collectionId = getStr(j, "collectionId");
	v.parentFolderId = getOptStr(j, "parentFolderId");
	v.name = getStr(j, "name");
	// A missing description reads back as empty, which matches how to_json leaves it out.
	v.description = getStr(j, "description");
	v.sortOrder = getNumber(j, "sortOrder", 0);
	v.createdBy = getOptStr(j, "createdBy");
	v.updatedBy = getOptStr(j, "updatedBy");
	v.createdAt = getStr(j, "createdAt");
	v.updatedAt = getStr(j, "updatedAt");
	v.deletedAt = getOptStr(j, "deletedAt");
}

void to_json(json &j, const RequestRecord &v) {
	j = json {{"id", v.id},
	          {"workspaceId", opt(v.workspaceId)},
	          {"ownerId", opt(v.ownerId)},
	          {"collectionId", v.collectionId},
	          {"folderId", opt(v.folderId)},
	          {"name", v.name},
	          {"method", v.method},
	          {"url", v.url},
	          {"headers", v.headers},
	          {"queryParams", v.queryParams},
	          {"body", v.body},
	          {"auth", v.auth},
	          {"settings", v.settings},
	          {"scripts", v.scripts},
	          {"sortOrder", numberJson(v.sortOrder)},
	          {"createdBy", opt(v.createdBy)},
	          {"updatedBy", opt(v.updatedBy)},
	          {"createdAt", v.createdAt},
	          {"updatedAt", v.updatedAt},
	          {"deletedAt", opt(v.deletedAt)}};
}

void from_json(const json &j, RequestRecord &v) {
	// Requests are read through the shared request reader, including all their nested blocks.
	v = readers::request(NlohmannNode {&j});
}

void to_json(json &j, const Environment &v) {
	j = json {{"id", v.id},
	          {"collectionId", v.collectionId},
	          {"name", v.name},
	          {"variables", v.variables},
	          {"isActive", v.isActive},
	          {"createdAt", v.createdAt},
	          {"updatedAt", v.updatedAt}};
	// cloudUserId is written only when set, so environments without one keep their plain shape.
	if (v.cloudUserId) {
		j["cloudUserId"] = *v.cloudUserId;
	}
}

void from_json(const json &j, Environment &v) {
	v = Environment {};
	v.id = getStr(j, "id");
	v.collectionId = getStr(j, "collectionId");
	v.name = getStr(j, "name");
	v.variables = listOf<VariableRow>(field(j, "variables"));
	v.isActive = getBool(j, "isActive", false);
	v.createdAt = getStr(j, "createdAt");
	v.updatedAt = getStr(j, "updatedAt");
	v.cloudUserId = getOptStr(j, "cloudUserId");
}

void to_json(json &j, const ResponseRecord &v) {
	json headers = json::array();
	// Each header becomes a two-element array [name, value].
	for (const auto &[name, value] : v.headers) {
		headers.push_back(json::array({name, value}));
	}
	j = json {{"status", v.status},
	          {"statusText", v.statusText},
	          {"headers", std::move(headers)},
	          {"body", v.body},
	          {"bodyEncoding", v.bodyEncoding},
	          {"bodyBytes", v.bodyBytes},
	          {"bodyTruncated", v.bodyTruncated},
	          {"latencyMs", v.latencyMs},
	          {"totalMs", v.totalMs},
	          {"timestamp", v.timestamp},
	          {"contentType", v.contentType},
	          {"finalUrl", v.finalUrl}};
	// The spill path is written only when the body was spilled to a file.
	if (v.bodySpillPath) {
		j["bodySpillPath"] = *v.bodySpillPath;
	}
}

void from_json(const json &j, ResponseRecord &v) {
	v = readers::response(NlohmannNode {&j});
}

void to_json(json &j, const HistoryEntry &v) {
	j = json {{"id", v.id},           {"method", v.method},     {"url", v.url},
	          {"request", v.request}, {"response", v.response}, {"createdAt", v.createdAt}};
}

void from_json(const json &j, HistoryEntry &v) {
	v = HistoryEntry {};
	v.id = getStr(j, "id");
	// A missing method reads as "GET".
	v.method = getStr(j, "method", "GET");
	v.url = getStr(j, "url");
	// A non-object request leaves the default RequestRecord in place.
	if (const json *r = field(j, "request"); r && r->is_object()) {
		v.request = r->get<RequestRecord>();
	}
	const json *resp = field(j, "response");
	// A missing or non-object response becomes an empty response stamped with the current time.
	v.response = resp && resp->is_object() ? resp->get<ResponseRecord>() : emptyResponse();
	v.createdAt = getStr(j, "createdAt");
}

} // namespace zephra::data
