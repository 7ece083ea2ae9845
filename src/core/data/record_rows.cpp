// The records' row form: SQLite rows and the JSON rows of the backend's REST answers.

#include "data/records.hpp"

#include "data/record_fields.hpp"

namespace zephra::data {

using namespace record_fields;

namespace {

// A default BodyConfig with no raw language; it is the fallback for stored bodies, so a row whose
// body column is missing or unreadable carries no language.
BodyConfig bodyWithoutLanguage() {
	BodyConfig b;
	b.rawLanguage.reset();
	return b;
}

// A missing column, NULL or any non-text value reads as empty text: an integer 5 gives "".
std::string columnText(const RowView &row, const char *name) {
	const ColumnValue *v = column(row, name);
	return v && v->type == ColumnValue::Type::Text ? std::string(v->text) : std::string();
}

// Keeps NULL apart from empty text: only a text value becomes an engaged string.
OptString columnOptText(const RowView &row, const char *name) {
	const ColumnValue *v = column(row, name);
	return v && v->type == ColumnValue::Type::Text ? OptString(std::string(v->text)) : std::nullopt;
}

// Sort orders and flags come back as integers, reals or (from hand-edited files) text.
double columnNumber(const RowView &row, const char *name) {
	const ColumnValue *v = column(row, name);
	if (!v) {
		return 0;
	}
	switch (v->type) {
	case ColumnValue::Type::Integer: return static_cast<double>(v->integer);
	case ColumnValue::Type::Real: return std::isfinite(v->real) ? v->real : 0;
	// Text goes through coerceSortOrder, so " 2.5 " reads 2.5 and "x" reads 0; a non-finite real
	// also reads 0.
	case ColumnValue::Type::Text: {
		json text = std::string(v->text);
		return coerceSortOrder(&text);
	}
	default: return 0;
	}
}

bool columnFlag(const RowView &row, const char *name) {
	const ColumnValue *v = column(row, name);
	if (!v) {
		return false;
	}
	// Only a non-zero number or the exact text "1" is true: "true" reads false, a real 0.5 reads
	// true.
	switch (v->type) {
	case ColumnValue::Type::Integer: return v->integer != 0;
	case ColumnValue::Type::Real: return v->real != 0;
	case ColumnValue::Type::Text: return v->text == "1";
	default: return false;
	}
}

// Parses a JSON-text column and reads it with `read`; nullopt for a null column or text
// that is not JSON (the caller then takes the field's default).
template <typename R>
auto readColumn(const RowView &row, const char *name, R read) {
	const ColumnValue *v = column(row, name);
	using Result = decltype(readers::readJsonText(std::string_view(), read));
	// Result{} is the empty optional readJsonText would return, so a missing, NULL or non-text
	// column looks to the caller just like text that is not JSON.
	if (!v || v->type != ColumnValue::Type::Text) {
		return Result {};
	}
	return readers::readJsonText(v->text, read);
}

// Holds the values of a JSON row so that the row view can point into them.
struct JsonRow {
	// Column names, matched to `values` by index.
	std::vector<std::string> names;
	// One value per name; text values point either into the source json or into `texts`.
	std::vector<ColumnValue> values;
	std::vector<std::string> texts; // objects and arrays given in place of JSON text
	// The view borrows this row's vectors and is valid only while the JsonRow lives.
	RowView view() const {
		return RowView {&names, &values};
	}
};

// Maps a backend JSON row onto the column kinds SQLite gives: strings as text, booleans as 1/0,
// integers and floats as integer and real, objects and arrays dumped to JSON text so readColumn
// can parse them; null leaves a default ColumnValue. String views point into `row`, which must
// outlive the result.
JsonRow jsonRow(const json &row) {
	JsonRow out;
	if (!row.is_object()) {
		return out;
	}
	// Reserving for every member keeps `texts` from reallocating, which would move short strings
	// and leave earlier views pointing at freed bytes.
	out.texts.reserve(row.size());
	for (auto it = row.begin(); it != row.end(); ++it) {
		ColumnValue v;
		const json &value = it.value();
		if (value.is_string()) {
			v.type = ColumnValue::Type::Text;
			v.text = value.get_ref<const std::string &>();
		} else if (value.is_boolean()) {
			v.type = ColumnValue::Type::Integer;
			v.integer = value.get<bool>() ? 1 : 0;
		} else if (value.is_number_integer() || value.is_number_unsigned()) {
			v.type = ColumnValue::Type::Integer;
			v.integer = value.get<std::int64_t>();
		} else if (value.is_number_float()) {
			v.type = ColumnValue::Type::Real;
			v.real = value.get<double>();
		} else if (value.is_structured()) {
			// A structured value stands where the database would hold JSON text: {"a":1} becomes
			// the text {"a":1}.
			out.texts.push_back(value.dump());
			v.type = ColumnValue::Type::Text;
			v.text = out.texts.back();
		}
		out.names.push_back(it.key());
		out.values.push_back(v);
	}
	return out;
}

} // namespace

// ---- row form ------------------------------------------------------------------------------

json workspaceToRow(const Workspace &v) {
	// Flags go out as 1/0 and unset optional text as JSON null, the values workspaceFromRow reads
	// back.
	return json {{"id", v.id},
	             {"name", v.name},
	             {"is_personal", v.isPersonal ? 1 : 0},
	             {"created_by", opt(v.createdBy)},
	             {"created_at", v.createdAt}};
}

Workspace workspaceFromRow(const RowView &row) {
	return Workspace {columnText(row, "id"), columnText(row, "name"), columnFlag(row, "is_personal"),
	                  columnOptText(row, "created_by"), columnText(row, "created_at")};
}

json collectionToRow(const Collection &v) {
	// auth and variables are stored as JSON text; variables pass through variablesJson, which
	// empties secret values, so stored secrets read back as "".
	return json {{"id", v.id},
	             {"workspace_id", opt(v.workspaceId)},
	             {"owner_id", opt(v.ownerId)},
	             {"name", v.name},
	             {"description", v.description},
	             {"auth", json(v.auth).dump()},
	             {"variables", variablesJson(v.variables).dump()},
	             {"sort_order", numberJson(v.sortOrder)},
	             {"favorite", v.favorite ? 1 : 0},
	             {"created_by", opt(v.createdBy)},
	             {"updated_by", opt(v.updatedBy)},
	             {"created_at", v.createdAt},
	             {"updated_at", v.updatedAt},
	             {"deleted_at", opt(v.deletedAt)}};
}

Collection collectionFromRow(const RowView &row) {
	Collection c;
	c.id = columnText(row, "id");
	c.workspaceId = columnOptText(row, "workspace_id");
	c.ownerId = columnOptText(row, "owner_id");
	c.name = columnText(row, "name");
	c.description = columnText(row, "description");
	// An absent, non-text or unparsable column gives defaultCollectionAuth; text that parses to a
	// non-object gets the same through readers::auth's fallback.
	c.auth = readColumn(row, "auth", [](const auto &n) {
		         return readers::auth(n, defaultCollectionAuth());
	         }).value_or(defaultCollectionAuth());
	// variableRows takes an optional node, so the root is wrapped; a root that is not an array
	// reads as no variables.
	c.variables = readColumn(row, "variables", [](const auto &n) {
		              return readers::variableRows(std::optional(n));
	              }).value_or(std::vector<VariableRow> {});
	c.sortOrder = columnNumber(row, "sort_order");
	c.favorite = columnFlag(row, "favorite");
	c.createdBy = columnOptText(row, "created_by");
	c.updatedBy = columnOptText(row, "updated_by");
	c.createdAt = columnText(row, "created_at");
	c.updatedAt = columnText(row, "updated_at");
	c.deletedAt = columnOptText(row, "deleted_at");
	return c;
}

json folderToRow(const Folder &v) {
	return json {{"id", v.id},
	             {"workspace_id", opt(v.workspaceId)},
	             {"owner_id", opt(v.ownerId)},
	             {"collection_id", v.collectionId},
	             {"parent_folder_id", opt(v.parentFolderId)},
	             {"name", v.name},
	             {"sort_order", numberJson(v.sortOrder)},
	             {"created_by", opt(v.createdBy)},
	             {"updated_by", opt(v.updatedBy)},
	             {"created_at", v.createdAt},
	             {"updated_at", v.updatedAt},
	             {"deleted_at", opt(v.deletedAt)}};
}

Folder folderFromRow(const RowView &row) {
	Folder f;
	f.id = columnText(row, "id");
	f.workspaceId = columnOptText(row, "workspace_id");
	f.ownerId = columnOptText(row, "owner_id");
	f.collectionId = columnText(row, "collection_id");
	f.parentFolderId = columnOptText(row, "parent_folder_id");
	f.name = columnText(row, "name");
	// Not a column of `folders`: the repository's folder reads join it in from `meta`.
	f.description = columnText(row, "description");
	f.sortOrder = columnNumber(row, "sort_order");
	f.createdBy = columnOptText(row, "created_by");
	f.updatedBy = columnOptText(row, "updated_by");
	f.createdAt = columnText(row, "created_at");
	f.updatedAt = columnText(row, "updated_at");
	f.deletedAt = columnOptText(row, "deleted_at");
	return f;
}

RequestRecord requestFromRow(const RowView &row) {
	RequestRecord r;
	r.id = columnText(row, "id");
	r.workspaceId = columnOptText(row, "workspace_id");
	r.ownerId = columnOptText(row, "owner_id");
	r.collectionId = columnText(row, "collection_id");
	r.folderId = columnOptText(row, "folder_id");
	r.name = columnText(row, "name");
	// Taken as stored, without normaliseMethod.
	r.method = columnText(row, "method");
	r.url = columnText(row, "url");
	// One generic lambda serves both list columns and is instantiated once for each node kind.
	auto rows = [](const auto &n) { return readers::keyValueRows(std::optional(n)); };
	r.headers = readColumn(row, "headers", rows).value_or(std::vector<KeyValueRow> {});
	r.queryParams = readColumn(row, "query_params", rows).value_or(std::vector<KeyValueRow> {});
	// The fallback drops the raw language both when the column is unusable and when it parses to a
	// non-object.
	r.body = readColumn(row, "body", [](const auto &n) {
		         return readers::body(n, bodyWithoutLanguage());
	         }).value_or(bodyWithoutLanguage());
	r.auth = readColumn(row, "auth", [](const auto &n) {
		         return readers::auth(n, defaultRequestAuth());
	         }).value_or(defaultRequestAuth());
	r.settings = readColumn(row, "settings", [](const auto &n) {
		             return readers::settings(n, RequestSettings {});
	             }).value_or(RequestSettings {});
	// A file from before scripts existed has no column at all: that reads as `{}`, i.e. empty.
	r.scripts = readColumn(row, "scripts", [](const auto &n) { return readers::scripts(n); }).value_or(RequestScripts {});
	r.sortOrder = columnNumber(row, "sort_order");
	r.createdBy = columnOptText(row, "created_by");
	r.updatedBy = columnOptText(row, "updated_by");
	r.createdAt = columnText(row, "created_at");
	r.updatedAt = columnText(row, "updated_at");
	r.deletedAt = columnOptText(row, "deleted_at");
	return r;
}

json environmentToRow(const Environment &v) {
	return json {{"id", v.id},
	             {"collection_id", v.collectionId},
	             {"name", v.name},
	             {"variables", variablesJson(v.variables).dump()},
	             {"is_active", v.isActive ? 1 : 0},
	             {"cloud_user_id", opt(v.cloudUserId)},
	             {"created_at", v.createdAt},
	             {"updated_at", v.updatedAt}};
}

Environment environmentFromRow(const RowView &row) {
	Environment e;
	e.id = columnText(row, "id");
	e.collectionId = columnText(row, "collection_id");
	e.name = columnText(row, "name");
	e.variables = readColumn(row, "variables", [](const auto &n) {
		              return readers::variableRows(std::optional(n));
	              }).value_or(std::vector<VariableRow> {});
	e.isActive = columnFlag(row, "is_active");
	e.cloudUserId = columnOptText(row, "cloud_user_id");
	e.createdAt = columnText(row, "created_at");
	e.updatedAt = columnText(row, "updated_at");
	return e;
}

json historyToRow(const HistoryEntry &v) {
	return json {{"id", v.id},
	             {"method", v.method},
	             {"url", v.url},
	             {"request_json", json(v.request).dump()},
	             {"response_json", json(v.response).dump()},
	             {"created_at", v.createdAt}};
}

HistoryEntry historyFromRow(const RowView &row) {
	HistoryEntry h;
	h.id = columnText(row, "id");
	h.method = columnText(row, "method");
	h.url = columnText(row, "url");
	// Two layers: the outer optional is empty when the column is unusable, the inner one when it
	// parsed to a non-object. Either way the request is rebuilt from the method and url columns.
	auto request = readColumn(row, "request_json", [](const auto &n) {
		return n.isObject() ? std::optional<RequestRecord>(readers::request(n)) : std::nullopt;
	});
	if (request && *request) {
		h.request = std::move(**request);
	} else {
		h.request.method = h.method;
		h.request.url = h.url;
	}
	auto response = readColumn(row, "response_json", [](const auto &n) {
		return n.isObject() ? std::optional<ResponseRecord>(readers::response(n)) : std::nullopt;
	});
	// An unusable response gets emptyResponse, stamped with the current time.
	h.response = response && *response ? std::move(**response) : emptyResponse();
	h.createdAt = columnText(row, "created_at");
	return h;
}

Globals globalsFromColumn(const json &variables_column) {
	// Only a text value is parsed; anything else, or text that is not JSON, gives no variables.
	if (!variables_column.is_string()) {
		return Globals {};
	}
	return readers::readJsonText(variables_column.get_ref<const std::string &>(),
	                             [](const auto &n) { return readers::variableRows(std::optional(n)); })
	    .value_or(Globals {});
}

const ColumnValue *RowView::find(std::string_view name) const {
	// A view built without vectors finds nothing.
	if (!names || !values) {
		return nullptr;
	}
	// Linear scan: with repeated names the first wins, and names past the end of `values` are
	// never matched.
	for (size_t i = 0; i < names->size() && i < values->size(); ++i) {
		if ((*names)[i] == name) {
			return &(*values)[i];
		}
	}
	return nullptr;
}

std::optional<json> parseJsonText(std::string_view text) {
	// nullopt whenever the bounded parser yields no value.
	auto parsed = base::parseBoundedJson(text);
	return std::move(parsed.value);
}

Workspace workspaceFromRow(const json &row) {
	// `adapted` owns what the view points at and lives until the record is built; the returned
	// record holds its own copies.
	JsonRow adapted = jsonRow(row);
	return workspaceFromRow(adapted.view());
}

Collection collectionFromRow(const json &row) {
	JsonRow adapted = jsonRow(row);
	return collectionFromRow(adapted.view());
}

Folder folderFromRow(const json &row) {
	JsonRow adapted = jsonRow(row);
	return folderFromRow(adapted.view());
}

RequestRecord requestFromRow(const json &row) {
	JsonRow adapted = jsonRow(row);
	return requestFromRow(adapted.view());
}

Environment environmentFromRow(const json &row) {
	JsonRow adapted = jsonRow(row);
	return environmentFromRow(adapted.view());
}

HistoryEntry historyFromRow(const json &row) {
	JsonRow adapted = jsonRow(row);
	return historyFromRow(adapted.view());
}

} // namespace zephra::data
