/*
 * Turns a collection-format JSON document into records ready for storage: a collection, its
 * folders and requests, and one derived environment. All are stamped with new ids, the caller's
 * workspace and owner, and a single timestamp. Reading is defensive: the member and text helpers
 * return null or empty text for values of the wrong type, so loosely typed files do not throw.
 * buildPostmanCollection first counts items to reserve storage. Walk then recurses through the
 * item tree, carrying the parent folder id and the inherited auth. derivedEnvironment runs last
 * because it scans the finished requests for variable references.
 */
#include "interchange/postman/postman_import.hpp"

#include "base/bounded_json.hpp"
#include "base/memory_release.hpp"
#include "pipeline/text_util.hpp"
#include "pipeline/variables.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <unordered_set>

namespace zephra::interchange {

using nlohmann::json;

namespace {

// ---- reading loosely typed JSON without throwing ------------------------------------------

const json *member(const json &object, const char *key) {
	// Returns null for a non-object too, so callers can chain lookups on any value without
	// checking types first.
	if (!object.is_object()) {
		return nullptr;
	}
	auto it = object.find(key);
	return it == object.end() ? nullptr : &*it;
}

const json *arrayMember(const json &object, const char *key) {
	const json *value = member(object, key);
	return value && value->is_array() ? value : nullptr;
}

// A string as it is; numbers and booleans as their JSON text; null or absent as "".
std::string textOf(const json *value) {
	if (!value || value->is_null()) {
		return "";
	}
	if (value->is_string()) {
		return value->get_ref<const std::string &>();
	}
	// For example, 42 becomes "42" and true becomes "true". Objects and arrays also come out as
	// compact JSON text. Invalid UTF-8 is replaced rather than thrown.
	return value->dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string textMember(const json &object, const char *key) {
	return textOf(member(object, key));
}

// A description is kept when it is a string; the object form some files use is dropped.
std::string descriptionOf(const json &object) {
	const json *value = member(object, "description");
	return value && value->is_string() ? value->get<std::string>() : "";
}

// The script language's truthiness, which the format's `disabled` flags were written for.
bool truthy(const json *value) {
	if (!value || value->is_null()) {
		return false;
	}
	if (value->is_boolean()) {
		return value->get<bool>();
	}
	if (value->is_number()) {
		double d = value->get<double>();
		// `d == d` is false only for NaN, so zero and NaN are both falsy.
		return d != 0 && d == d;
	}
	if (value->is_string()) {
		return !value->get_ref<const std::string &>().empty();
	}
	// Arrays and objects, even empty ones, are truthy.
	return true;
}

bool isStringEqual(const json *value, std::string_view expected) {
	return value && value->is_string() && value->get_ref<const std::string &>() == expected;
}

bool isSecretName(const std::string &key) {
	return pipeline::isSecretLookingName(key);
}

std::string lastPathSegment(const std::string &path) {
	size_t cut = path.find_last_of("/\\");
	return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string plural(size_t n) {
	return n == 1 ? "" : "s";
}

// ---- pieces of a request --------------------------------------------------------------------

// The entry with `key` in an auth block: the array form of v2.1 or the object form of v2.0.
std::string authEntry(const json &block, std::string_view key) {
	// In the v2.1 array form the first entry whose "key" matches wins. Non-object entries fail the
	// member lookup and are passed over.
	if (block.is_array()) {
		for (const auto &entry : block) {
			if (isStringEqual(member(entry, "key"), key)) {
				return textMember(entry, "value");
			}
		}
		return "";
	}
	if (block.is_object()) {
		// In the v2.0 object form the key is looked up directly as a member name.
		return textMember(block, std::string(key).c_str());
	}
	return "";
}

// Whether an item declares auth of its own. The format says an item without `auth` (or with
// one that names no type) uses its parent's; only "noauth" switches auth off.
bool declaresAuth(const json *auth) {
	const json *type = auth ? member(*auth, "type") : nullptr;
	return type && type->is_string();
}

std::optional<data::AuthConfig> mapAuth(const json *auth) {
	data::AuthConfig out; // none
	// Both a missing type and "noauth" end here with the default AuthConfig. Callers call
	// declaresAuth first when they must tell the two apart.
	if (!declaresAuth(auth) || member(*auth, "type")->get_ref<const std::string &>() == "noauth") {
		return out;
	}
	const json *type = member(*auth, "type");
	const std::string &kind = type->get_ref<const std::string &>();
	// The entries sit under a member named after the type, for example `bearer` for "bearer". A
	// missing block reads as null, so every entry comes back empty.
	const json *block = member(*auth, kind.c_str());
	const json empty;
	const json &entries = block ? *block : empty;
	if (kind == "bearer") {
		out.type = "bearer";
		out.bearerToken = authEntry(entries, "token");
	} else if (kind == "basic") {
		out.type = "basic";
		out.basicUsername = authEntry(entries, "username");
		out.basicPassword = authEntry(entries, "password");
	} else if (kind == "apikey") {
		out.type = "apikey";
		out.apiKeyName = authEntry(entries, "key");
		out.apiKeyValue = authEntry(entries, "value");
		// Only "query" is kept; anything else becomes "header".
		out.apiKeyIn = authEntry(entries, "in") == "query" ? "query" : "header";
	} else if (kind == "awsv4") {
		out.type = "awsv4";
		out.awsAccessKey = authEntry(entries, "accessKey");
		out.awsSecretKey = authEntry(entries, "secretKey");
		out.awsSessionToken = authEntry(entries, "sessionToken");
		out.awsRegion = authEntry(entries, "region");
		out.awsService = authEntry(entries, "service");
	} else if (kind == "digest") {
		// Realm, nonce and the rest come from the server's challenge at send time.
		out.type = "digest";
		out.digestUsername = authEntry(entries, "username");
		out.digestPassword = authEntry(entries, "password");
	} else if (kind == "oauth2") {
		out.type = "oauth2";
		out.oauth2AccessToken = authEntry(entries, "accessToken");
		std::string prefix = authEntry(entries, "headerPrefix");
		if (!prefix.empty()) {
			out.oauth2HeaderPrefix = prefix;
		}
		// The grant settings, for the grants we run; the others (implicit) keep only their token.
		std::string grant = authEntry(entries, "grant_type");
		if (grant == "authorization_code" || grant == "authorization_code_with_pkce") {
			out.oauth2GrantType = "authorization_code";
		} else if (grant == "client_credentials") {
			out.oauth2GrantType = "client_credentials";
		} else if (grant == "password_credentials") {
			out.oauth2GrantType = "password";
		}
		// URLs and client settings are read only for a recognised grant. An empty entry leaves its
		// field unset rather than set to an empty string.
		if (out.oauth2GrantType) {
			auto put = [&](data::OptString &field, const char *key) {
				if (std::string value = authEntry(entries, key); !value.empty()) {
					field = std::move(value);
				}
			};
			put(out.oauth2AuthUrl, "authUrl");
			put(out.oauth2TokenUrl, "accessTokenUrl");
			put(out.oauth2ClientId, "clientId");
			put(out.oauth2ClientSecret, "clientSecret");
			put(out.oauth2Scope, "scope");
			put(out.oauth2Username, "username");
			put(out.oauth2Password, "password");
			// Any value other than "body" is stored as "header".
			out.oauth2ClientAuth = authEntry(entries, "client_authentication") == "body" ? "body" : "header";
		}
	} else {
		// Returning nullopt lets each caller choose its fallback. The collection uses its default,
		// a request uses the default request auth, and a folder keeps the auth it inherited.
		return std::nullopt; // hawk, ntlm, …: the caller's fallback
	}
	return out;
}

std::vector<data::KeyValueRow> keyValueRows(const json *list) {
	std::vector<data::KeyValueRow> rows;
	if (!list || !list->is_array()) {
		return rows;
	}
	for (const auto &entry : *list) {
		if (!entry.is_object()) {
			continue;
		}
		// Each row gets a fresh id, and a missing or falsy `disabled` means enabled.
		rows.push_back(data::KeyValueRow {data::newUuid(), textMember(entry, "key"), textMember(entry, "value"),
		                                  !truthy(member(entry, "disabled"))});
	}
	return rows;
}

std::string joinArray(const json &list, std::string_view separator) {
	std::string out;
	bool first = true;
	for (const auto &part : list) {
		if (!first) {
			out += separator;
		}
		first = false;
		// Non-string parts go through textOf, so a numeric segment 8080 becomes "8080".
		out += textOf(&part);
	}
	return out;
}

struct UrlRead {
	std::string url;
	std::vector<data::KeyValueRow> query;
};

UrlRead readUrl(const json *url) {
	UrlRead out;
	if (!url || url->is_null()) {
		return out;
	}
	if (!url->is_object()) {
		out.url = textOf(url);
		return out;
	}
	// A string `raw` is used as the URL outright. Only without it is the URL assembled from
	// protocol, host and path.
	if (const json *raw = member(*url, "raw"); raw && raw->is_string()) {
		out.url = raw->get<std::string>();
	} else {
		std::string protocol = textMember(*url, "protocol");
		if (!protocol.empty()) {
			out.url = protocol + "://";
		}
		if (const json *host = member(*url, "host")) {
			out.url += host->is_array() ? joinArray(*host, ".") : textOf(host);
		}
		if (const json *path = member(*url, "path")) {
			std::string joined = path->is_array() ? joinArray(*path, "/") : textOf(path);
			out.url += "/" + (joined.empty() || joined[0] != '/' ? joined : joined.substr(1));
		}
	}
	// Query rows are read whichever way the URL text was obtained.
	out.query = keyValueRows(member(*url, "query"));
	return out;
}

data::BodyConfig mapBody(const json *body) {
	data::BodyConfig out; // none, rawLanguage json
	const json *mode = body ? member(*body, "mode") : nullptr;
	if (!mode || !mode->is_string() || mode->get_ref<const std::string &>() == "none") {
		return out;
	}
	const std::string &kind = mode->get_ref<const std::string &>();
	if (kind == "raw") {
		out.mode = "raw";
		out.raw = textMember(*body, "raw");
		const json *options = member(*body, "options");
		const json *raw_options = options ? member(*options, "raw") : nullptr;
		std::string language = raw_options ? textMember(*raw_options, "language") : "";
		// "xml" stays "xml", and "text" or "plain" become "text". Everything else, including a
		// missing language, is "json".
		out.rawLanguage = language == "xml" ? "xml" : (language == "text" || language == "plain") ? "text" : "json";
	} else if (kind == "urlencoded") {
		out.mode = "urlencoded";
		out.urlencoded = keyValueRows(arrayMember(*body, "urlencoded"));
	} else if (kind == "graphql") {
		// `variables` is JSON text in the format; an object written by hand is kept as text.
		out.mode = "graphql";
		const json *graphql = member(*body, "graphql");
		const json &fields = graphql && graphql->is_object() ? *graphql : json::object();
		out.graphqlQuery = textMember(fields, "query");
		const json *variables = member(fields, "variables");
		// Variables written as an object or array are re-rendered as indented JSON text. A string
		// is kept as it is, and null or absent becomes "".
		out.graphqlVariables = variables && (variables->is_object() || variables->is_array()) ? variables->dump(2) : textOf(variables);
	} else if (kind == "file") {
		out.mode = "binary";
		const json *file = member(*body, "file");
		if (const json *src = file ? member(*file, "src") : nullptr; src && src->is_string() && !src->get_ref<const std::string &>().empty()) {
			out.binaryPath = src->get<std::string>();
		} else {
			// A file body without a usable source still gets an empty path, so binaryPath is
			// always set for this mode.
			out.binaryPath = std::string();
		}
	} else if (kind == "formdata") {
		out.mode = "form-data";
		// The form list is engaged even when `formdata` is missing or not an array, giving an
		// empty form rather than none.
		out.formData.emplace();
		if (const json *list = arrayMember(*body, "formdata")) {
			for (const auto &entry : *list) {
				if (!entry.is_object()) {
					continue;
				}
				data::FormDataRow field;
				field.id = data::newUuid();
				field.key = textMember(entry, "key");
				field.value = textMember(entry, "value");
				field.enabled = !truthy(member(entry, "disabled"));
				field.type = isStringEqual(member(entry, "type"), "file") ? "file" : "text";
				if (const json *src = member(entry, "src"); src && src->is_string()) {
					field.filePath = src->get<std::string>();
					// The file name is the last segment after '/' or '\', so "C:\files\a.png"
					// gives "a.png".
					field.fileName = lastPathSegment(*field.filePath);
				}
				out.formData->push_back(std::move(field));
			}
		}
	} else {
		// Modes not known here: kept under their own name with whatever raw text they carry.
		out.mode = kind;
		out.raw = textMember(*body, "raw");
	}
	return out;
}

data::RequestScripts mapScripts(const json &item) {
	data::RequestScripts scripts;
	const json *events = arrayMember(item, "event");
	if (!events) {
		return scripts;
	}
	for (const auto &event : *events) {
		if (!event.is_object()) {
			continue;
		}
		const json *script = member(event, "script");
		const json *exec = script ? member(*script, "exec") : nullptr;
		std::string text;
		if (exec && exec->is_array()) {
			text = joinArray(*exec, "\n");
		} else if (exec && exec->is_string()) {
			text = exec->get<std::string>();
		}
		// Blank scripts are dropped. When several events share a listen value, the last non-blank
		// one wins.
		if (pipeline::trimJs(text).empty()) {
			continue;
		}
		const json *listen = member(event, "listen");
		// Events with any other listen value are ignored.
		if (isStringEqual(listen, "prerequest")) {
			scripts.preRequest = std::move(text);
		} else if (isStringEqual(listen, "test")) {
			scripts.postResponse = std::move(text);
		}
	}
	return scripts;
}

// ---- the walk -------------------------------------------------------------------------------

struct Walk {
	// All four members are references. A Walk must not outlive the options, collection id,
	// timestamp or tree it was built from.
	const PostmanImportOptions &options;
	const std::string &collection_id;
	const std::string &now;
	ImportTree &tree;

	template <typename Record>
	void stamp(Record &record) const {
		// Each record gets a new id but shares the walk's single timestamp and owner.
		record.id = data::newUuid();
		record.workspaceId = options.workspaceId;
		record.ownerId = options.ownerId;
		record.createdBy = options.ownerId;
		record.updatedBy = options.ownerId;
		record.createdAt = now;
		record.updatedAt = now;
		// Clears deletedAt so that no imported record starts out as a tombstone.
		record.deletedAt.reset();
	}

	// `folder_auth` is the auth of the nearest enclosing folder that declares one; folders hold
	// no auth of their own here, so its requests take it over. Absent = the collection's.
	void request(const json &item, const json &source, const data::OptString &folder_id, size_t index,
	             const std::optional<data::AuthConfig> &folder_auth) {
		data::RequestRecord r;
		stamp(r);
		r.collectionId = collection_id;
		r.folderId = folder_id;
		// The sort order is the item's position among all its siblings, with folders and skipped
		// items counted. Request orders can therefore have gaps.
		r.sortOrder = static_cast<double>(index);
		const json empty_object = json::object();
		// `request` may be a bare URL string or an object. Any other type reads as an empty
		// object, giving an empty URL.
		const json &req = source.is_object() ? source : empty_object;
		if (source.is_string()) {
			r.url = source.get<std::string>();
		} else {
			UrlRead url = readUrl(member(req, "url"));
			r.url = std::move(url.url);
			r.queryParams = std::move(url.query);
		}
		std::string name = textMember(item, "name");
		// The name falls back to the URL, then to "Request".
		r.name = !name.empty() ? name : !r.url.empty() ? r.url : "Request";
		r.method = data::normaliseMethod(textMember(req, "method"));
		r.headers = keyValueRows(member(req, "header"));
		r.body = mapBody(member(req, "body"));
		const json *auth = member(req, "auth");
		// A request's own auth of an unsupported kind falls back to the default request auth, not
		// to the folder's.
		if (declaresAuth(auth)) {
			r.auth = mapAuth(auth).value_or(data::defaultRequestAuth());
		} else {
			// Without its own auth, the request takes the nearest folder's mapped auth, or the
			// default request auth when no folder supplied one.
			r.auth = folder_auth.value_or(data::defaultRequestAuth());
		}
		r.settings = data::RequestSettings {};
		r.scripts = mapScripts(item);
		tree.requests.push_back(std::move(r));
	}

	// Walks `items`; folders are created at depths 0 to MAX_FOLDER_DEPTH - 1.
	void items(const json &list, const data::OptString &parent, int depth, const std::string &path,
	           const std::optional<data::AuthConfig> &folder_auth = std::nullopt) {
		size_t index = 0;
		for (const auto &item : list) {
			size_t i = index++;
			std::string name = textMember(item, "name");
			// Items are named by name or, when unnamed, by index. An unnamed item at index 3 under
			// folder "Orders" of collection "Shop" gets path "Shop/Orders/3".
			std::string item_path = path + "/" + (name.empty() ? std::to_string(i) : name);
			const json *children = member(item, "item");
			const json *source = member(item, "request");
			// An item with an `item` member is a folder even when it also has `request`; the
			// request is then ignored.
			if (children) {
				const json empty = json::array();
				// A non-array `item` is treated as an empty list, and the folder is still created.
				const json &child_list = children->is_array() ? *children : empty;
				// A folder's own auth passes down; one of a kind not kept here (oauth2, …)
				// leaves its parent's in force.
				std::optional<data::AuthConfig> child_auth = folder_auth;
				if (const json *auth = member(item, "auth"); declaresAuth(auth)) {
					if (auto mapped = mapAuth(auth)) {
						child_auth = std::move(mapped);
					}
				}
				// At the limit the folder itself is not created. Its children are walked with the
				// same parent and depth, so they land in the deepest allowed folder, and any
				// deeper folders are each reported too.
				if (depth >= data::MAX_FOLDER_DEPTH) {
					// Its children move up into the deepest allowed folder.
					tree.summary.skipped.push_back({item_path, "Folder exceeds max depth 5"});
					items(child_list, parent, depth, item_path, child_auth);
					continue;
				}
				data::Folder folder;
				stamp(folder);
				folder.collectionId = collection_id;
				folder.parentFolderId = parent;
				folder.name = name.empty() ? "Folder" : name;
				folder.description = descriptionOf(item);
				folder.sortOrder = static_cast<double>(i);
				// The id is copied before the move, because the moved-from folder cannot be relied
				// on.
				std::string folder_id = folder.id;
				tree.folders.push_back(std::move(folder));
				items(child_list, folder_id, depth + 1, item_path, child_auth);
			} else if (source) {
				request(item, *source, parent, i, folder_auth);
			} else {
				tree.summary.skipped.push_back({item_path, "Item has neither request nor folder children"});
			}
		}
	}
};

// How many requests and folders a walk will make, so their lists are sized once: a list that
// doubles as it grows holds up to twice the room it needs, and for 300 000 requests of 1.5 KB
// each that is hundreds of megabytes.
void countItems(const json &list, size_t &requests, size_t &folders) {
	// Items are classified by the same member checks the walk uses. Folders past the depth limit
	// are counted but not created, so the counts are an upper bound, which is enough for
	// reserving.
	if (!list.is_array()) {
		return;
	}
	for (const auto &item : list) {
		if (const json *children = member(item, "item")) {
			folders++;
			countItems(*children, requests, folders);
		} else if (member(item, "request")) {
			requests++;
		}
	}
}

std::vector<data::VariableRow> collectionVariables(const json &document) {
	std::vector<data::VariableRow> rows;
	const json *list = arrayMember(document, "variable");
	if (!list) {
		return rows;
	}
	for (const auto &entry : *list) {
		if (!entry.is_object()) {
			continue;
		}
		// Type "secret" marks a variable secret here. Names that only look secret are flagged
		// later, in the derived environment.
		rows.push_back(data::VariableRow {data::newUuid(), textMember(entry, "key"), textMember(entry, "value"),
		                                  !truthy(member(entry, "disabled")), isStringEqual(member(entry, "type"), "secret")});
	}
	return rows;
}

// Every text of a request that may hold a reference, in the order the environment lists them.
void collectReferences(const data::RequestRecord &r, const std::function<void(std::string_view)> &visit) {
	// The visit order determines the order in which newly found names are appended to the
	// environment.
	visit(r.url);
	if (r.body.raw) {
		visit(*r.body.raw);
	}
	for (const auto *field : {&r.auth.bearerToken, &r.auth.basicUsername, &r.auth.basicPassword, &r.auth.apiKeyName, &r.auth.apiKeyValue,
	                          &r.auth.awsAccessKey, &r.auth.awsSecretKey, &r.auth.awsSessionToken, &r.auth.awsRegion,
	                          &r.auth.awsService, &r.auth.digestUsername, &r.auth.digestPassword, &r.auth.oauth2AccessToken,
	                          &r.auth.oauth2AuthUrl, &r.auth.oauth2TokenUrl, &r.auth.oauth2ClientId,
	                          &r.auth.oauth2ClientSecret, &r.auth.oauth2Scope, &r.auth.oauth2Username,
	                          &r.auth.oauth2Password}) {
		if (*field) {
			visit(**field);
		}
	}
	for (const auto &h : r.headers) {
		visit(h.key);
		visit(h.value);
	}
	for (const auto &q : r.queryParams) {
		visit(q.key);
		visit(q.value);
	}
	if (r.body.urlencoded) {
		for (const auto &row : *r.body.urlencoded) {
			visit(row.key);
			visit(row.value);
		}
	}
	if (r.body.formData) {
		for (const auto &row : *r.body.formData) {
			visit(row.key);
			visit(row.value);
		}
	}
	for (const auto *text : {&r.body.graphqlQuery, &r.body.graphqlVariables}) {
		if (*text) {
			visit(**text);
		}
	}
}

// Collection variables come first, matched case-insensitively: a later key replaces the earlier
// row in its place. Then each reference found in the requests that is not yet present is appended
// with an empty value, in request order and then visit order. Blank keys are skipped.
data::Environment derivedEnvironment(const ImportTree &tree, const std::string &now) {
	data::Environment env;
	env.id = data::newUuid();
	env.collectionId = tree.collection.id;
	env.name = tree.collection.name + " Environment";
	env.isActive = true;
	env.createdAt = now;
	env.updatedAt = now;
	std::vector<std::string> lowered; // parallel to env.variables
	// Returns lowered.size() when the key is absent, which the caller tests to choose between
	// replacing and appending.
	auto position = [&lowered](const std::string &key) {
		return std::find(lowered.begin(), lowered.end(), key) - lowered.begin();
	};
	for (const auto &v : tree.collection.variables) {
		if (pipeline::trimJs(v.key).empty()) {
			continue;
		}
		data::VariableRow row = v;
		row.id = data::newUuid();
		// A variable is secret if it was marked so or its name looks secret.
		row.secret = v.secret || isSecretName(v.key);
		std::string key = pipeline::asciiLower(v.key);
		auto at = static_cast<size_t>(position(key));
		if (at < lowered.size()) {
			env.variables[at] = std::move(row);
		} else {
			lowered.push_back(std::move(key));
			env.variables.push_back(std::move(row));
		}
	}
	// Seeded with the collection's keys, so references to existing variables add nothing.
	std::unordered_set<std::string> present(lowered.begin(), lowered.end());
	for (const auto &r : tree.requests) {
		collectReferences(r, [&](std::string_view text) {
			for (auto &name : postmanVariableReferences(text)) {
				std::string key = pipeline::asciiLower(name);
				// Matching is case-insensitive: "{{Token}}" and "{{token}}" yield one variable,
				// named as first seen.
				if (present.insert(key).second) {
					bool secret = isSecretName(name);
					env.variables.push_back(data::VariableRow {data::newUuid(), std::move(name), "", true, secret});
				}
			}
		});
	}
	return env;
}

} // namespace

// ---- public ---------------------------------------------------------------------------------

bool isPostmanCollection(const json &document) {
	// Any object with an array `item` qualifies; `info` and the schema are not checked.
	return document.is_object() && arrayMember(document, "item") != nullptr;
}

bool isPostmanEnvironment(const json &document) {
	// Requiring that `item` is absent keeps a collection that happens to carry `values` and `name`
	// from being read as an environment.
	return document.is_object() && arrayMember(document, "values") != nullptr && member(document, "name") &&
	       member(document, "name")->is_string() && !member(document, "item");
}

std::vector<std::string> postmanVariableReferences(std::string_view text) {
	std::vector<std::string> names;
	auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
	auto first_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
	auto name_char = [&](char c) { return first_char(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; };
	// Example: "{{ base_url }}/x/{{id}}" gives ["base_url", "id"]. "{{1x}}" is skipped because a
	// name must start with a letter or underscore. "{{a b}}" is skipped because "}}" does not
	// follow the name. After a failed start the search resumes one byte later, so "{{{{x}}" still
	// finds "x".
	for (size_t at = text.find("{{"); at != std::string_view::npos; at = text.find("{{", at + 1)) {
		size_t i = at + 2;
		while (i < text.size() && blank(text[i])) {
			++i;
		}
		if (i >= text.size() || !first_char(text[i])) {
			continue;
		}
		size_t start = i;
		while (i < text.size() && name_char(text[i])) {
			++i;
		}
		size_t end = i;
		while (i < text.size() && blank(text[i])) {
			++i;
		}
		if (text.substr(i, 2) == "}}") {
			names.emplace_back(text.substr(start, end - start));
			// Together with the loop's +1, the next search starts just past the closing "}}".
			at = i + 1;
		}
	}
	return names;
}

PostmanCollectionResult buildPostmanCollection(const json &document, const PostmanImportOptions &options) {
	PostmanCollectionResult result;
	if (!isPostmanCollection(document)) {
		result.error = std::string(NOT_A_COLLECTION);
		return result;
	}
	const std::string now = data::nowIso();
	ImportTree tree;
	const json empty_object = json::object();
	const json *info_member = member(document, "info");
	const json &info = info_member && info_member->is_object() ? *info_member : empty_object;

	data::Collection &c = tree.collection;
	c.id = data::newUuid();
	c.workspaceId = options.workspaceId;
	c.ownerId = options.ownerId;
	c.createdBy = options.ownerId;
	c.updatedBy = options.ownerId;
	c.createdAt = now;
	c.updatedAt = now;
	std::string info_name = textMember(info, "name");
	c.name = info_name.empty() ? "Imported collection" : info_name;
	c.description = descriptionOf(info);
	c.auth = mapAuth(member(document, "auth")).value_or(data::defaultCollectionAuth());
	c.variables = collectionVariables(document);
	c.sortOrder = 0;
	c.favorite = false;

	size_t request_count = 0;
	size_t folder_count = 0;
	// Dereferencing is sound because isPostmanCollection has already required an array `item`.
	countItems(*arrayMember(document, "item"), request_count, folder_count);
	tree.requests.reserve(request_count);
	// The hint covers exactly the block just reserved for all the requests.
	base::preferHugePages(tree.requests.data(), tree.requests.capacity() * sizeof(data::RequestRecord));
	tree.folders.reserve(folder_count);
	Walk walk {options, c.id, now, tree};
	// Top-level items start at depth 0 with no parent and no folder auth, and their paths are
	// rooted at the collection name.
	walk.items(*arrayMember(document, "item"), std::nullopt, 0, c.name);

	if (const json *events = arrayMember(document, "event")) {
		// Collection-level scripts are not imported. Only object entries are counted, and the note
		// names the raw info name, or "collection" when it is empty.
		size_t n = static_cast<size_t>(std::count_if(events->begin(), events->end(), [](const json &e) { return e.is_object(); }));
		if (n > 0) {
			tree.summary.skippedScripts = static_cast<int>(n);
			tree.summary.skipped.push_back({info_name.empty() ? "collection" : info_name,
			                                std::to_string(n) + " collection-level script event" + plural(n) + " skipped"});
		}
	}

	tree.environments.push_back(derivedEnvironment(tree, now));
	tree.summary.collections = 1;
	tree.summary.folders = static_cast<int>(tree.folders.size());
	tree.summary.requests = static_cast<int>(tree.requests.size());
	tree.summary.environments = 1;
	// The variable count is the collection's variables when there are any. Otherwise it is the
	// derived environment's, which then holds only referenced names.
	tree.summary.variables = static_cast<int>(c.variables.empty() ? tree.environments[0].variables.size() : c.variables.size());
	result.tree = std::move(tree);
	return result;
}

PostmanEnvironmentResult buildPostmanEnvironment(const json &document, const std::string &collection_id) {
	PostmanEnvironmentResult result;
	if (!isPostmanEnvironment(document)) {
		result.error = std::string(NOT_AN_ENVIRONMENT);
		return result;
	}
	const std::string now = data::nowIso();
	PostmanEnvironmentImport out;
	data::Environment &env = out.environment;
	env.id = data::newUuid();
	env.collectionId = collection_id;
	std::string name = textMember(document, "name");
	env.name = name.empty() ? "Imported environment" : name;
	env.isActive = true;
	env.createdAt = now;
	env.updatedAt = now;
	for (const auto &entry : *arrayMember(document, "values")) {
		if (!entry.is_object()) {
			continue;
		}
		std::string key = textMember(entry, "key");
		bool secret = isStringEqual(member(entry, "type"), "secret") || isSecretName(key);
		const json *enabled = member(entry, "enabled");
		// Only an explicit boolean false disables a variable. A missing or non-boolean `enabled`,
		// such as the string "false", leaves it on.
		bool on = !(enabled && enabled->is_boolean() && !enabled->get<bool>());
		env.variables.push_back(data::VariableRow {data::newUuid(), std::move(key), textMember(entry, "value"), on, secret});
	}
	out.summary.environments = 1;
	out.summary.variables = static_cast<int>(env.variables.size());
	result.value = std::move(out);
	return result;
}

PostmanDocument readPostmanText(std::string_view text) {
	PostmanDocument out;
	// A byte-order mark is not JSON, but editors on some systems write one.
	if (text.substr(0, 3) == "\xEF\xBB\xBF") {
		text.remove_prefix(3);
	}
	auto parsed = base::parseBoundedJson<json>(text);
	if (!parsed.value) {
		out.error = std::move(parsed.error);
		return out;
	}
	out.json = std::move(parsed.value);
	return out;
}

PostmanDocument readPostmanFile(const std::filesystem::path &file) {
	PostmanDocument out;
	std::error_code ec;
	std::uintmax_t size = std::filesystem::file_size(file, ec);
	if (ec) {
		out.error = "Could not read " + file.filename().string() + ": " + ec.message();
		return out;
	}
	// The size is checked before any reading. The figures in the message are whole mebibytes,
	// rounded down.
	if (size > MAX_POSTMAN_FILE_BYTES) {
		out.error = "The file is too large to import (" + std::to_string(size / (1024 * 1024)) + " MB; the limit is " +
		            std::to_string(MAX_POSTMAN_FILE_BYTES / (1024 * 1024)) + " MB)";
		return out;
	}
	std::ifstream in(file, std::ios::binary);
	if (!in) {
		out.error = "Could not read " + file.filename().string() + ": " + std::strerror(errno);
		return out;
	}
	std::string text;
	// The buffer is sized from the earlier size query. A file that shrank in between shows as a
	// short read through gcount.
	text.resize(static_cast<size_t>(size));
	in.read(text.data(), static_cast<std::streamsize>(size));
	if (in.gcount() != static_cast<std::streamsize>(size)) {
		out.error = "Could not read " + file.filename().string() + ": the file changed while it was read";
		return out;
	}
	// Parsing, including the byte-order-mark strip and the bounds, is shared with text input.
	return readPostmanText(text);
}

// The same summary shape as the one importTreeToJson writes, for results that carry only a
// summary.
json importSummaryToJson(const ImportSummary &summary) {
	json skipped = json::array();
	for (const auto &s : summary.skipped) {
		skipped.push_back({{"path", s.path}, {"reason", s.reason}});
	}
	return json {{"collections", summary.collections},   {"folders", summary.folders},
	             {"requests", summary.requests},         {"variables", summary.variables},
	             {"environments", summary.environments}, {"skippedScripts", summary.skippedScripts},
	             {"skipped", skipped}};
}

} // namespace zephra::interchange
