/*
 * Writes a stored collection, or one folder of it, as a v2.1 collection-format JSON document plus
 * its file text. TreeIndex groups the live folders and requests by parent. Its items walk builds
 * the nested item arrays, passing each request through requestItem and the auth, body and script
 * helpers. finish scans the finished document for any secret value still present and refuses the
 * export with that path if one is found. Otherwise it names the file and renders the text with
 * two-space indentation.
 */
#include "interchange/postman/postman_export.hpp"

#include "pipeline/text_util.hpp"

#include <map>
#include <unordered_set>

namespace zephra::interchange {

using Json = nlohmann::ordered_json;

namespace {

Json keyValue(const std::string &key, const std::string &value) {
	return Json {{"key", key}, {"value", value}};
}

// Inherit is never written (an item without auth inherits); none is an explicit "noauth", for
// requests too, or a re-import would read it as inherit.
std::optional<Json> authJson(const data::AuthConfig &auth) {
	if (auth.type == "none") {
		return Json {{"type", "noauth"}};
	}
	if (auth.type == "bearer") {
		return Json {{"type", "bearer"}, {"bearer", Json::array({keyValue("token", auth.bearerToken.value_or(""))})}};
	}
	if (auth.type == "basic") {
		return Json {{"type", "basic"},
		             {"basic", Json::array({keyValue("username", auth.basicUsername.value_or("")),
		                                    keyValue("password", auth.basicPassword.value_or(""))})}};
	}
	if (auth.type == "apikey") {
		// An unset or empty location is written as "header".
		std::string in = auth.apiKeyIn.value_or("");
		return Json {{"type", "apikey"},
		             {"apikey", Json::array({keyValue("key", auth.apiKeyName.value_or("")), keyValue("value", auth.apiKeyValue.value_or("")),
		                                     keyValue("in", in.empty() ? "header" : in)})}};
	}
	if (auth.type == "awsv4") {
		return Json {{"type", "awsv4"},
		             {"awsv4", Json::array({keyValue("accessKey", auth.awsAccessKey.value_or("")),
		                                    keyValue("secretKey", auth.awsSecretKey.value_or("")),
		                                    keyValue("sessionToken", auth.awsSessionToken.value_or("")),
		                                    keyValue("region", auth.awsRegion.value_or("")),
		                                    keyValue("service", auth.awsService.value_or(""))})}};
	}
	if (auth.type == "digest") {
		return Json {{"type", "digest"},
		             {"digest", Json::array({keyValue("username", auth.digestUsername.value_or("")),
		                                     keyValue("password", auth.digestPassword.value_or(""))})}};
	}
	if (auth.type == "oauth2") {
		// The token is always declared as added to the header; "addTokenTo" is fixed.
		Json entries = Json::array({keyValue("accessToken", auth.oauth2AccessToken.value_or("")), keyValue("addTokenTo", "header")});
		if (auth.oauth2HeaderPrefix && !auth.oauth2HeaderPrefix->empty()) {
			entries.push_back(keyValue("headerPrefix", *auth.oauth2HeaderPrefix));
		}
		if (auth.oauth2GrantType && !auth.oauth2GrantType->empty()) {
			const std::string &grant = *auth.oauth2GrantType;
			// Two stored grant names are renamed for the format: "password" becomes
			// "password_credentials" and "authorization_code" becomes
			// "authorization_code_with_pkce". Any other grant passes through unchanged. The
			// importer maps both names back.
			entries.push_back(keyValue("grant_type", grant == "password"             ? std::string("password_credentials")
			                                         : grant == "authorization_code" ? std::string("authorization_code_with_pkce")
			                                                                         : grant));
			// Each pair holds a pointer to the optional field, so the loop can test and read it in
			// place. Unset or empty fields are left out entirely.
			for (const auto &[key, value] :
			     {std::pair {"authUrl", &auth.oauth2AuthUrl}, std::pair {"accessTokenUrl", &auth.oauth2TokenUrl},
			      std::pair {"clientId", &auth.oauth2ClientId}, std::pair {"clientSecret", &auth.oauth2ClientSecret},
			      std::pair {"scope", &auth.oauth2Scope}, std::pair {"username", &auth.oauth2Username},
			      std::pair {"password", &auth.oauth2Password}}) {
				if (*value && !(*value)->empty()) {
					entries.push_back(keyValue(key, **value));
				}
			}
			// Anything other than "body", including an unset value, is written as "header".
			entries.push_back(keyValue("client_authentication", auth.oauth2ClientAuth.value_or("header") == "body" ? "body" : "header"));
		}
		return Json {{"type", "oauth2"}, {"oauth2", std::move(entries)}};
	}
	// An unmatched type yields no `auth` key, so the item inherits on re-import.
	return std::nullopt;
}

// Rows with an empty key are dropped. The format's `disabled` is the inverse of the stored
// `enabled`.
Json keyedRows(const std::vector<data::KeyValueRow> &rows) {
	Json out = Json::array();
	for (const auto &row : rows) {
		if (!row.key.empty()) {
			out.push_back(Json {{"key", row.key}, {"value", row.value}, {"disabled", !row.enabled}});
		}
	}
	return out;
}

std::optional<Json> bodyJson(const data::BodyConfig &body) {
	// A raw body always carries a language, and "json" is used when none is stored.
	if (body.mode == "raw") {
		return Json {{"mode", "raw"},
		             {"raw", body.raw.value_or("")},
		             {"options", {{"raw", {{"language", body.rawLanguage.value_or("json")}}}}}};
	}
	if (body.mode == "urlencoded") {
		return Json {{"mode", "urlencoded"}, {"urlencoded", keyedRows(body.urlencoded.value_or(std::vector<data::KeyValueRow> {}))}};
	}
	if (body.mode == "form-data") {
		Json rows = Json::array();
		for (const auto &row : body.formData.value_or(std::vector<data::FormDataRow> {})) {
			if (row.key.empty()) {
				continue;
			}
			// Any row type other than "file" is written as "text". `src` appears only for a file
			// row with a path.
			bool file = row.type == "file";
			Json entry {{"key", row.key}, {"value", row.value}, {"type", file ? "file" : "text"}, {"disabled", !row.enabled}};
			if (file && row.filePath && !row.filePath->empty()) {
				entry["src"] = *row.filePath;
			}
			rows.push_back(std::move(entry));
		}
		return Json {{"mode", "formdata"}, {"formdata", std::move(rows)}};
	}
	if (body.mode == "graphql") {
		return Json {{"mode", "graphql"},
		             {"graphql", {{"query", body.graphqlQuery.value_or("")}, {"variables", body.graphqlVariables.value_or("")}}}};
	}
	if (body.mode == "binary") {
		Json file = Json::object();
		if (body.binaryPath && !body.binaryPath->empty()) {
			file["src"] = *body.binaryPath;
		}
		// The stored "binary" mode is the format's "file" mode. Without a path, the file object is
		// empty.
		return Json {{"mode", "file"}, {"file", std::move(file)}};
	}
	// Other modes, including "none", produce no `body` key.
	return std::nullopt;
}

// A script as the format keeps it: one `exec` entry per line.
Json scriptEvent(const char *listen, const std::string &text) {
	// Splitting keeps empty lines, and a trailing newline yields a final empty entry. For example,
	// "a\nb\n" becomes ["a", "b", ""]. The importer joins the entries with "\n", so the text comes
	// back unchanged.
	Json lines = Json::array();
	size_t start = 0;
	while (true) {
		size_t end = text.find('\n', start);
		lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
		if (end == std::string::npos) {
			break;
		}
		start = end + 1;
	}
	return Json {{"listen", listen}, {"script", {{"type", "text/javascript"}, {"exec", std::move(lines)}}}};
}

// Blank scripts are left out, as the importer ignores them.
std::optional<Json> scriptEvents(const data::RequestScripts &scripts) {
	Json events = Json::array();
	if (!pipeline::trimJs(scripts.preRequest).empty()) {
		events.push_back(scriptEvent("prerequest", scripts.preRequest));
	}
	if (!pipeline::trimJs(scripts.postResponse).empty()) {
		// The post-response script goes out under the format's "test" event, which the importer
		// maps back.
		events.push_back(scriptEvent("test", scripts.postResponse));
	}
	return events.empty() ? std::nullopt : std::optional<Json>(std::move(events));
}

Json requestItem(const data::RequestRecord &r) {
	Json request {{"method", r.method}, {"header", keyedRows(r.headers)}};
	Json query = keyedRows(r.queryParams);
	// With no keyed query rows the URL is a plain string. Otherwise it becomes an object holding
	// the raw text and the query rows.
	if (query.empty()) {
		request["url"] = r.url;
	} else {
		request["url"] = Json {{"raw", r.url}, {"query", std::move(query)}};
	}
	if (auto body = bodyJson(r.body)) {
		request["body"] = std::move(*body);
	}
	if (auto auth = authJson(r.auth)) {
		request["auth"] = std::move(*auth);
	}
	// ordered_json keeps insertion order, so the output lists name, then event, then request.
	Json item {{"name", r.name}};
	if (auto events = scriptEvents(r.scripts)) {
		item["event"] = std::move(*events);
	}
	item["request"] = std::move(request);
	return item;
}

// The live folders and requests of one collection, grouped by parent.
struct TreeIndex {
	std::map<std::string, std::vector<data::Folder>> folders;          // parent id ("" = root)
	std::map<std::string, std::vector<data::RequestRecord>> requests; // folder id ("" = root)

	// Records of other collections, and tombstones (with `deletedAt` set), never enter the index,
	// so nothing downstream needs to filter them.
	TreeIndex(const std::string &collection_id, const std::vector<data::Folder> &all_folders,
	          const std::vector<data::RequestRecord> &all_requests) {
		for (const auto &f : all_folders) {
			if (f.collectionId == collection_id && !f.deletedAt) {
				folders[f.parentFolderId.value_or("")].push_back(f);
			}
		}
		for (const auto &r : all_requests) {
			if (r.collectionId == collection_id && !r.deletedAt) {
				requests[r.folderId.value_or("")].push_back(r);
			}
		}
	}

	// Child folders first, then requests, each by sort order and name. A folder already on the
	// way down (a damaged parent chain) is not entered twice.
	Json items(const std::string &parent, std::unordered_set<std::string> &entered) const {
		Json out = Json::array();
		if (auto it = folders.find(parent); it != folders.end()) {
			for (const auto &f : data::sortSiblings(it->second)) {
				// `entered` is shared by the whole walk. A folder id reached a second time, as
				// through a cycle in parent ids, is skipped, which also ends the recursion.
				if (!entered.insert(f.id).second) {
					continue;
				}
				Json folder {{"name", f.name}};
				if (!f.description.empty()) {
					folder["description"] = f.description;
				}
				// Recursion depth follows the folder nesting, with the same `entered` set passed
				// down.
				folder["item"] = items(f.id, entered);
				out.push_back(std::move(folder));
			}
		}
		if (auto it = requests.find(parent); it != requests.end()) {
			for (const auto &r : data::sortSiblings(it->second)) {
				out.push_back(requestItem(r));
			}
		}
		return out;
	}
};

// Depth-first search that stops at the first hit. `found` doubles as the stop flag checked on
// entry. Paths are built from the root name with ".key" for members and "[i]" for elements, for
// example "export.variable[0]".
void findLeak(const Json &value, const std::string &path, std::optional<std::string> &found) {
	if (found) {
		return;
	}
	if (value.is_object()) {
		auto secret = value.find("secret");
		auto text = value.find("value");
		// Only a boolean true `secret` paired with a non-empty string `value` counts. A string
		// "true", a number, or an empty value does not.
		if (secret != value.end() && secret->is_boolean() && secret->get<bool>() && text != value.end() && text->is_string() &&
		    !text->get_ref<const std::string &>().empty()) {
			found = path;
			return;
		}
		for (auto it = value.begin(); it != value.end(); ++it) {
			findLeak(it.value(), path + "." + it.key(), found);
		}
	} else if (value.is_array()) {
		for (size_t i = 0; i < value.size(); ++i) {
			findLeak(value[i], path + "[" + std::to_string(i) + "]", found);
		}
	}
}

PostmanExport finish(Json document, std::string_view file_base) {
	PostmanExport out;
	// The check runs on the final document, after secret values were blanked. A hit therefore
	// means a secret value reached the output, and no file text is produced.
	if (auto leaked = findLeakedSecret(document)) {
		out.error = "Secret value leaked at " + *leaked + ".value";
		return out;
	}
	out.fileName = postmanExportFileName(file_base);
	// The replace handler writes invalid UTF-8 as replacement characters instead of letting dump
	// throw. Non-ASCII text is kept as is.
	out.text = document.dump(2, ' ', false, Json::error_handler_t::replace);
	out.document = std::move(document);
	return out;
}

bool isBlankByte(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::optional<std::string> findLeakedSecret(const Json &document) {
	std::optional<std::string> found;
	findLeak(document, "export", found);
	return found;
}

std::string postmanExportFileName(std::string_view name) {
	std::string kept;
	for (char c : pipeline::trimJs(name)) {
		// Each listed character is removed wherever it occurs; all other bytes, including
		// non-ASCII ones, are kept.
		if (std::string_view("<>:\"/\\|?*").find(c) == std::string_view::npos) {
			kept.push_back(c);
		}
	}
	// Blanks become `-`, and runs of `-` one.
	std::string dashed;
	for (char c : kept) {
		// Each blank becomes '-', and a '-' directly after another '-' is dropped. For example,
		// "My  API - v2" becomes "My-API-v2".
		char d = isBlankByte(c) ? '-' : c;
		if (d == '-' && !dashed.empty() && dashed.back() == '-') {
			continue;
		}
		dashed.push_back(d);
	}
	size_t first = dashed.find_first_not_of('-');
	// Leading and trailing dashes are trimmed. A name made only of dashes becomes empty.
	dashed = first == std::string::npos ? "" : dashed.substr(first, dashed.find_last_not_of('-') - first + 1);
	// At most 80 characters, never cutting one in half.
	size_t chars = 0;
	for (size_t i = 0; i < dashed.size(); ++i) {
		// Only bytes that start a UTF-8 sequence are counted, not 10xxxxxx continuation bytes. At
		// the 81st start byte the string is cut just before it, so a multi-byte character is never
		// split.
		if ((static_cast<unsigned char>(dashed[i]) & 0xC0) != 0x80 && ++chars > 80) {
			dashed.resize(i);
			break;
		}
	}
	// A name left empty after cleanup, such as one made only of "?*", falls back to "collection".
	if (dashed.empty()) {
		dashed = "collection";
	}
	return dashed + ".postman_collection.json";
}

PostmanExport exportCollectionFile(const data::Collection &collection, const std::vector<data::Folder> &folders,
                                   const std::vector<data::RequestRecord> &requests) {
	Json info {{"name", collection.name}};
	if (!collection.description.empty()) {
		info["description"] = collection.description;
	}
	info["schema"] = POSTMAN_SCHEMA_V21;
	TreeIndex index(collection.id, folders, requests);
	std::unordered_set<std::string> entered;
	// The members are ordered info, item, then the optional variable and auth, because
	// ordered_json keeps insertion order.
	Json document {{"info", std::move(info)}, {"item", index.items("", entered)}};
	Json variables = Json::array();
	// Secret values are blanked before writing. Type "secret" still marks such variables, so the
	// importer restores the flag.
	for (const auto &v : data::blankSecretValues(collection.variables)) {
		if (!v.key.empty()) {
			variables.push_back(Json {{"key", v.key}, {"value", v.value}, {"type", v.secret ? "secret" : "string"}, {"disabled", !v.enabled}});
		}
	}
	if (!variables.empty()) {
		document["variable"] = std::move(variables);
	}
	if (auto auth = authJson(collection.auth)) {
		document["auth"] = std::move(*auth);
	}
	return finish(std::move(document), collection.name);
}

PostmanExport exportFolderFile(const data::Folder &folder, const data::Collection &collection, const std::vector<data::Folder> &folders,
                               const std::vector<data::RequestRecord> &requests) {
	std::string description = "Exported from \xE2\x80\x9C" + collection.name + "\xE2\x80\x9D";
	if (!collection.description.empty()) {
		description += ": " + collection.description;
	}
	Json info {{"name", folder.name}, {"description", description}, {"schema", POSTMAN_SCHEMA_V21}};
	TreeIndex index(collection.id, folders, requests);
	// Seeding `entered` with the folder's own id keeps a parent-chain cycle from nesting the
	// folder inside itself.
	std::unordered_set<std::string> entered {folder.id};
	Json document {{"info", std::move(info)}, {"item", index.items(folder.id, entered)}};
	// The file name comes from "collection-folder", so a folder "Orders" in collection "Shop"
	// yields base "Shop-Orders" before the suffix.
	return finish(std::move(document), collection.name + "-" + folder.name);
}

} // namespace zephra::interchange
