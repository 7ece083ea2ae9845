// The records' cloud form: the payloads queued for the backend and the rows it sends back,
// merged over the local copy.

#include "data/records.hpp"

#include "data/record_fields.hpp"

namespace zephra::data {

using namespace record_fields;

namespace {

// ---- text lengths as the UI counts them (UTF-16 code units) --------------------------------

size_t utf8SequenceLength(unsigned char lead) {
	// Classifies a UTF-8 lead byte by its high bits: below 0x80 is one byte, 110xxxxx starts two,
	// 1110xxxx three and 11110xxx four. For example, 0xC3 >> 5 is 6, so it gives 2.
	if (lead < 0x80) {
		return 1;
	}
	if ((lead >> 5) == 0x6) {
		return 2;
	}
	if ((lead >> 4) == 0xE) {
		return 3;
	}
	if ((lead >> 3) == 0x1E) {
		return 4;
	}
	// Continuation bytes (10xxxxxx) and 0xF8..0xFF land here, so malformed text still advances by
	// one byte on each step.
	return 1; // a stray byte counts as one unit
}

// The longest prefix of `text` of at most `limit` UTF-16 units that does not split a
// character; returns its byte length and unit count.
std::pair<size_t, size_t> utf16Prefix(const std::string &text, size_t limit) {
	size_t bytes = 0;
	size_t units = 0;
	while (bytes < text.size()) {
		// The min stops a sequence that is cut off at the end of the text from reading past its
		// last byte.
		size_t len = std::min(utf8SequenceLength(static_cast<unsigned char>(text[bytes])), text.size() - bytes);
		// Only a four-byte sequence lies outside the Basic Multilingual Plane and takes a
		// surrogate pair in UTF-16. Every shorter sequence counts as one unit.
		size_t u = len == 4 ? 2 : 1;
		// The loop stops before a character that would cross the limit. For example, with limit 3
		// and "ab" followed by a four-byte emoji, a and b make 2 units and the emoji would make 4.
		// So it returns {2, 2}, and a limit of 0 gives {0, 0}.
		if (units + u > limit) {
			break;
		}
		bytes += len;
		units += u;
	}
	return {bytes, units};
}

} // namespace

// ---- cloud form ----------------------------------------------------------------------------

Payload collectionToCloud(const Collection &v) {
	// Builds the snake_case backend row. opt turns an unset optional into JSON null, so those keys
	// are always present.
	Payload p;
	p["id"] = v.id;
	p["workspace_id"] = Payload(opt(v.workspaceId));
	p["name"] = v.name;
	p["description"] = v.description;
	p["auth"] = Payload(json(v.auth));
	// variablesJson blanks the value of every secret row, so secret values never go into this
	// payload.
	p["variables"] = Payload(variablesJson(v.variables));
	// numberJson writes a whole sort order as an integer, so 3.0 is sent as 3 and 2.5 stays 2.5.
	p["sort_order"] = Payload(numberJson(v.sortOrder));
	p["favorite"] = v.favorite;
	p["created_by"] = Payload(opt(v.createdBy));
	p["updated_by"] = Payload(opt(v.updatedBy));
	p["created_at"] = v.createdAt;
	p["deleted_at"] = Payload(opt(v.deletedAt));
	return p;
}

// The row has the collection and parent ids but no description. A folder with no parent sends
// parent_folder_id as null.
Payload folderToCloud(const Folder &v) {
	Payload p;
	p["id"] = v.id;
	p["workspace_id"] = Payload(opt(v.workspaceId));
	p["collection_id"] = v.collectionId;
	p["parent_folder_id"] = Payload(opt(v.parentFolderId));
	p["name"] = v.name;
	p["sort_order"] = Payload(numberJson(v.sortOrder));
	p["created_by"] = Payload(opt(v.createdBy));
	p["updated_by"] = Payload(opt(v.updatedBy));
	p["created_at"] = v.createdAt;
	p["deleted_at"] = Payload(opt(v.deletedAt));
	return p;
}

// The nested blocks are written through the to_json functions of the memory form. Unlike
// variables, header and query rows are sent with their values unchanged.
Payload requestToCloud(const RequestRecord &v) {
	Payload p;
	p["id"] = v.id;
	p["workspace_id"] = Payload(opt(v.workspaceId));
	p["collection_id"] = v.collectionId;
	p["folder_id"] = Payload(opt(v.folderId));
	p["name"] = v.name;
	p["method"] = v.method;
	p["url"] = v.url;
	p["headers"] = Payload(json(v.headers));
	p["query_params"] = Payload(json(v.queryParams));
	p["body"] = Payload(json(v.body));
	p["auth"] = Payload(json(v.auth));
	p["settings"] = Payload(json(v.settings));
	p["scripts"] = Payload(json(v.scripts));
	p["sort_order"] = Payload(numberJson(v.sortOrder));
	p["created_by"] = Payload(opt(v.createdBy));
	p["updated_by"] = Payload(opt(v.updatedBy));
	p["created_at"] = v.createdAt;
	p["deleted_at"] = Payload(opt(v.deletedAt));
	return p;
}

// workspace_id and deleted_at come from the caller's arguments, not from the record.
Payload environmentToCloud(const Environment &v, const std::string &signed_in_user, const OptString &workspace_id,
                           const OptString &deleted_at) {
	Payload p;
	p["id"] = v.id;
	// An environment that already carries a cloud user id keeps it. Only one without that id is
	// attributed to the signed-in user.
	p["user_id"] = v.cloudUserId ? *v.cloudUserId : signed_in_user;
	p["collection_id"] = v.collectionId;
	p["workspace_id"] = Payload(opt(workspace_id));
	p["name"] = v.name;
	p["variables"] = Payload(variablesJson(v.variables));
	p["is_active"] = v.isActive;
	p["created_at"] = v.createdAt;
	p["updated_at"] = v.updatedAt;
	p["deleted_at"] = Payload(opt(deleted_at));
	return p;
}

// The row has no id of its own; it is keyed only by user_id. Secret values are blanked as for
// collections.
Payload globalsToCloud(const std::string &user_id, const Globals &variables, const std::string &updated_at) {
	Payload p;
	p["user_id"] = user_id;
	p["variables"] = Payload(variablesJson(variables));
	p["updated_at"] = updated_at;
	return p;
}

Payload historyToCloud(const HistoryEntry &v, const std::string &user_id) {
	// This works on a copy of the response, so the stored history entry keeps its full body and
	// spill path.
	ResponseRecord response = v.response;
	// The spill path is cleared in the copy, so it never reaches the payload.
	response.bodySpillPath.reset();
	// The body is cut to at most CLOUD_HISTORY_BODY_CHARS UTF-16 units without splitting a
	// character.
	auto [bytes, units] = utf16Prefix(response.body, CLOUD_HISTORY_BODY_CHARS);
	// The copy is marked truncated if it already was, or if the cut dropped bytes now.
	if (response.bodyTruncated || bytes < response.body.size()) {
		response.body.resize(bytes);
		response.bodyTruncated = true;
		// bodyBytes is set to the UTF-16 unit count of the kept text, not to a byte count. For
		// example, "aé" (3 bytes) with a limit of 1 keeps "a", with bodyBytes 1.
		response.bodyBytes = static_cast<std::int64_t>(units);
	}
	Payload p;
	p["id"] = v.id;
	p["user_id"] = user_id;
	p["method"] = v.method;
	p["url"] = v.url;
	p["request_json"] = Payload(json(v.request));
	p["response_json"] = Payload(json(response));
	p["created_at"] = v.createdAt;
	return p;
}

// A row without a usable id or workspace_id gives nullopt, and no record is built from it. local
// is the existing copy and may be null.
std::optional<Collection> collectionFromRemote(const json &remote, const Collection *local) {
	auto id = requiredText(remote, "id");
	auto workspace = requiredText(remote, "workspace_id");
	if (!id || !workspace) {
		return std::nullopt;
	}
	Collection c;
	c.id = *id;
	c.workspaceId = *workspace;
	// The owner id is never read from the row. It comes from the local copy, or is left unset when
	// there is none.
	c.ownerId = local ? local->ownerId : std::nullopt;
	// A missing name keeps the local name, else "Untitled". A missing description becomes empty
	// rather than keeping the local one.
	c.name = coerceText(field(remote, "name"), local ? local->name : "Untitled");
	c.description = coerceText(field(remote, "description"), "");
	auto auth = remoteJson(field(remote, "auth"));
	AuthConfig auth_fallback = local ? local->auth : defaultCollectionAuth();
	// Auth sent as JSON text is parsed first and read over the local or default auth. If it is
	// missing or unparseable, that fallback is used whole.
	c.auth = auth ? authFrom(*auth, auth_fallback) : auth_fallback;
	auto variables = remoteJson(field(remote, "variables"));
	// Variables come only from the row: if they are missing or unparseable the list is empty, and
	// local variables are not kept. Only elements that are objects become rows.
	c.variables = variables ? listOf<VariableRow>(&*variables) : std::vector<VariableRow> {};
	// The sort order is never taken from the local copy. It is 0 when missing or unparseable.
	c.sortOrder = coerceSortOrder(field(remote, "sort_order"));
	c.favorite = coerceFavorite(field(remote, "favorite"), local ? local->favorite : false);
	c.createdBy = coerceOptionalText(field(remote, "created_by"));
	c.updatedBy = coerceOptionalText(field(remote, "updated_by"));
	// Missing timestamps keep the local values, or the current time for a record that has no local
	// copy.
	c.createdAt = coerceText(field(remote, "created_at"), local ? local->createdAt : nowIso());
	c.updatedAt = coerceText(field(remote, "updated_at"), local ? local->updatedAt : nowIso());
	c.deletedAt = coerceOptionalText(field(remote, "deleted_at"));
	return c;
}

// A folder row also needs collection_id; if any of the three ids is missing or blank, the row is
// skipped.
std::optional<Folder> folderFromRemote(const json &remote, const Folder *local) {
	auto id = requiredText(remote, "id");
	auto workspace = requiredText(remote, "workspace_id");
	auto collection = requiredText(remote, "collection_id");
	if (!id || !workspace || !collection) {
		return std::nullopt;
	}
	Folder f;
	f.id = *id;
	f.workspaceId = *workspace;
	f.ownerId = local ? local->ownerId : std::nullopt;
	f.collectionId = *collection;
	// A missing or blank parent_folder_id leaves the folder at the collection's top level.
	f.parentFolderId = coerceOptionalText(field(remote, "parent_folder_id"));
	f.name = coerceText(field(remote, "name"), local ? local->name : "Folder");
	// The cloud does not carry folder descriptions: a pulled folder keeps the local one.
	f.description = coerceText(field(remote, "description"), local ? local->description : "");
	f.sortOrder = coerceSortOrder(field(remote, "sort_order"));
	f.createdBy = coerceOptionalText(field(remote, "created_by"));
	f.updatedBy = coerceOptionalText(field(remote, "updated_by"));
	f.createdAt = coerceText(field(remote, "created_at"), local ? local->createdAt : nowIso());
	f.updatedAt = coerceText(field(remote, "updated_at"), local ? local->updatedAt : nowIso());
	f.deletedAt = coerceOptionalText(field(remote, "deleted_at"));
	return f;
}

// As with folders, id, workspace_id and collection_id are all required.
std::optional<RequestRecord> requestFromRemote(const json &remote, const RequestRecord *local) {
	auto id = requiredText(remote, "id");
	auto workspace = requiredText(remote, "workspace_id");
	auto collection = requiredText(remote, "collection_id");
	if (!id || !workspace || !collection) {
		return std::nullopt;
	}
	RequestRecord r;
	r.id = *id;
	r.workspaceId = *workspace;
	r.ownerId = local ? local->ownerId : std::nullopt;
	r.collectionId = *collection;
	r.folderId = coerceOptionalText(field(remote, "folder_id"));
	r.name = coerceText(field(remote, "name"), local ? local->name : "Request");
	// A missing method becomes "GET" before it is normalised.
	r.method = normaliseMethod(coerceText(field(remote, "method"), "GET"));
	r.url = coerceText(field(remote, "url"), "");
	auto headers = remoteJson(field(remote, "headers"));
	r.headers = headers ? listOf<KeyValueRow>(&*headers) : std::vector<KeyValueRow> {};
	auto query = remoteJson(field(remote, "query_params"));
	r.queryParams = query ? listOf<KeyValueRow>(&*query) : std::vector<KeyValueRow> {};
	auto body = remoteJson(field(remote, "body"));
	BodyConfig body_fallback = local ? local->body : BodyConfig {};
	// Body, auth and settings are read over the local block, or over the type's default when there
	// is no local copy.
	r.body = body ? bodyFrom(*body, body_fallback) : body_fallback;
	auto auth = remoteJson(field(remote, "auth"));
	AuthConfig auth_fallback = local ? local->auth : defaultRequestAuth();
	r.auth = auth ? authFrom(*auth, auth_fallback) : auth_fallback;
	auto settings = remoteJson(field(remote, "settings"));
	RequestSettings settings_fallback = local ? local->settings : RequestSettings {};
	r.settings = settings ? settingsFrom(*settings, settings_fallback) : settings_fallback;
	auto scripts = remoteJson(field(remote, "scripts"));
	RequestScripts scripts_fallback = local ? local->scripts : RequestScripts {};
	// Scripts count only when they are an object, and scriptsFrom takes no fallback. So a present
	// object replaces the local scripts entirely, while anything else keeps them.
	r.scripts = scripts && scripts->is_object() ? scriptsFrom(*scripts) : scripts_fallback;
	// The sort order again comes from the row alone.
	r.sortOrder = coerceSortOrder(field(remote, "sort_order"));
	r.createdBy = coerceOptionalText(field(remote, "created_by"));
	r.updatedBy = coerceOptionalText(field(remote, "updated_by"));
	r.createdAt = coerceText(field(remote, "created_at"), local ? local->createdAt : nowIso());
	r.updatedAt = coerceText(field(remote, "updated_at"), local ? local->updatedAt : nowIso());
	r.deletedAt = coerceOptionalText(field(remote, "deleted_at"));
	return r;
}

namespace {

// A JSON column of a queued payload: the given object (or array) as it is, else the default.
Payload payloadObject(const json *value, const json &fallback) {
	// Text is parsed first, so a column queued as a JSON string goes out as a real object. Any
	// non-object value gets the fallback.
	auto parsed = remoteJson(value);
	return Payload(parsed && parsed->is_object() ? *parsed : fallback);
}

Payload payloadList(const json *value, bool blank_secrets) {
	auto parsed = remoteJson(value);
	// A missing, unparseable or non-array value becomes an empty array.
	if (!parsed || !parsed->is_array()) {
		return Payload::array();
	}
	json list = *parsed;
	if (blank_secrets) {
		for (auto &row : list) {
			// Only object rows are checked. A secret row keeps its key but its value is blanked;
			// other elements pass through unchanged.
			if (row.is_object() && row.value("secret", false) == true) {
				row["value"] = "";
			}
		}
	}
	return Payload(list);
}

Payload payloadOptText(const json &payload, const char *key) {
	// A blank or non-string value becomes JSON null.
	return Payload(opt(coerceOptionalText(field(payload, key))));
}

} // namespace

// Rebuilds a queued payload for collections, folders or requests into the row shape the pull side
// reads. On an error it returns the untouched payload with a message, and an empty message means
// success.
PayloadCheck normaliseTreePayload(std::string_view table, const json &payload) {
	bool is_collection = table == "collections";
	bool is_folder = table == "folders";
	bool is_request = table == "requests";
	std::string name(table);
	if (!is_collection && !is_folder && !is_request) {
		return PayloadCheck {Payload(payload), "Unknown sync table " + name};
	}
	auto id = requiredText(payload, "id");
	if (!id) {
		return PayloadCheck {Payload(payload), name + " sync is missing id"};
	}
	auto workspace = requiredText(payload, "workspace_id");
	if (!workspace) {
		return PayloadCheck {Payload(payload), name + " sync is missing workspace_id"};
	}
	OptString collection;
	// Collections are the root of the tree and carry no collection_id, so the check applies only
	// to folders and requests.
	if (!is_collection) {
		collection = requiredText(payload, "collection_id");
		if (!collection) {
			return PayloadCheck {Payload(payload), name + " sync is missing collection_id"};
		}
	}
	// p is built fresh, so any key of the queued payload not written below is left out of the
	// result.
	Payload p;
	p["id"] = *id;
	p["workspace_id"] = *workspace;
	if (is_collection) {
		p["name"] = coerceText(field(payload, "name"), "Untitled");
		p["description"] = coerceText(field(payload, "description"), "");
		p["auth"] = payloadObject(field(payload, "auth"), json(defaultCollectionAuth()));
		// Secret variable values are blanked here too, even if the queued payload still held them.
		p["variables"] = payloadList(field(payload, "variables"), true);
		p["sort_order"] = Payload(numberJson(coerceSortOrder(field(payload, "sort_order"))));
		p["favorite"] = coerceFavorite(field(payload, "favorite"), false);
	} else if (is_folder) {
		p["collection_id"] = *collection;
		p["parent_folder_id"] = payloadOptText(payload, "parent_folder_id");
		p["name"] = coerceText(field(payload, "name"), "Folder");
		p["sort_order"] = Payload(numberJson(coerceSortOrder(field(payload, "sort_order"))));
	} else {
		p["collection_id"] = *collection;
		p["folder_id"] = payloadOptText(payload, "folder_id");
		p["name"] = coerceText(field(payload, "name"), "Request");
		p["method"] = normaliseMethod(coerceText(field(payload, "method"), "GET"));
		p["url"] = coerceText(field(payload, "url"), "");
		p["headers"] = payloadList(field(payload, "headers"), false);
		p["query_params"] = payloadList(field(payload, "query_params"), false);
		p["body"] = payloadObject(field(payload, "body"), json(BodyConfig {}));
		p["auth"] = payloadObject(field(payload, "auth"), json(defaultRequestAuth()));
		p["settings"] = payloadObject(field(payload, "settings"), json(RequestSettings {}));
		auto scripts = remoteJson(field(payload, "scripts"));
		// Unlike the other blocks, which pass through as they are, scripts are re-read through
		// scriptsFrom and written back in normalised form.
		p["scripts"] = Payload(json(scripts && scripts->is_object() ? scriptsFrom(*scripts) : RequestScripts {}));
		p["sort_order"] = Payload(numberJson(coerceSortOrder(field(payload, "sort_order"))));
	}
	p["created_by"] = payloadOptText(payload, "created_by");
	p["updated_by"] = payloadOptText(payload, "updated_by");
	// created_at falls back to the current time. Keys written with payloadOptText become null when
	// missing.
	p["created_at"] = coerceText(field(payload, "created_at"), nowIso());
	p["deleted_at"] = payloadOptText(payload, "deleted_at");
	return PayloadCheck {std::move(p), ""};
}

} // namespace zephra::data
