/*
 * Converts a parsed OpenAPI 3 or Swagger 2 document into an import tree. The tree holds one
 * collection with one folder per first tag, one request per operation, and an environment that
 * copies the collection's variables. Request bodies come from the media type's own examples or
 * from `example`, which walks the schema and follows local `$ref` pointers through ExampleContext.
 * ExampleContext keeps the current reference path, so a cycle stops at `{}`. ExampleContext also
 * counts values per example, while ExpansionBudget adds up values and body bytes across the whole
 * import and makes it fail once either limit is passed. Auth, base URL and the `{{name}}`
 * variables they refer to are derived from the document once, before the operations are walked.
 */
#include "interchange/openapi/openapi_builder.hpp"

#include "interchange/shared/snippet_url.hpp"
#include "pipeline/text_util.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zephra::interchange {

using data::OptString;

namespace {

constexpr std::string_view NOT_A_DOCUMENT = "Not a valid OpenAPI 3 or Swagger 2 document";
// Counted the way cutUtf16 counts: one unit per character, two for a 4-byte UTF-8 sequence.
constexpr size_t DESCRIPTION_LIMIT = 2000; // UTF-16 code units, as the UI counts text

// Returns null both for a missing key and when `object` is not an object, so callers can chain
// lookups without type checks.
const OrderedJson *member(const OrderedJson &object, std::string_view key) {
	if (!object.is_object()) {
		return nullptr;
	}
	auto it = object.find(key);
	return it == object.end() ? nullptr : &*it;
}

// Returns null when the member is absent or is not a string; the pointer refers into `object`.
const std::string *stringMember(const OrderedJson &object, std::string_view key) {
	const OrderedJson *value = member(object, key);
	return value && value->is_string() ? &value->get_ref<const std::string &>() : nullptr;
}

std::string trimmed(std::string_view text) {
	return std::string(pipeline::trimJs(text));
}

std::string withoutTrailingSlashes(std::string text) {
	while (!text.empty() && text.back() == '/') {
		text.pop_back();
	}
	return text;
}

std::string upper(std::string_view text) {
	std::string out(text);
	for (char &c : out) {
		c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
	}
	return out;
}

// The first `limit` UTF-16 code units of UTF-8 text, never splitting a character.
std::string cutUtf16(const std::string &text, size_t limit) {
	// Counts UTF-16 units while walking UTF-8 lead bytes. For "aé😀" with limit 3: 'a' makes 1, 'é'
	// (2 bytes) makes 2, and the emoji (4 bytes, 2 units) would make 4, so the result is "aé". A
	// byte that is not a valid lead byte counts as one unit and one byte.
	size_t units = 0;
	size_t i = 0;
	while (i < text.size()) {
		auto c = static_cast<unsigned char>(text[i]);
		size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
		size_t cost = len == 4 ? 2 : 1;
		if (units + cost > limit) {
			break;
		}
		units += cost;
		// The min keeps a sequence cut short at the end of the text from stepping past its size.
		i += std::min(len, text.size() - i);
	}
	return text.substr(0, i);
}

// ---- examples from schemas ------------------------------------------------------------------

struct ExampleContext {
	// The document that `#/` pointers are resolved against.
	const Document &document;
	// References on the current path from the root schema (texts owned by the document), as a
	// stack for leaving a branch and a set for the lookup.
	std::vector<std::string_view> seen;
	std::unordered_set<std::string_view> seen_set;
	// Schema objects visited in this one example, checked against MAX_EXAMPLE_VALUES.
	size_t values = 0;
};

// A schema after following its references: either one that already exists in the document or
// a merged copy (referencing members over the target's).
struct Resolved {
	// Set when no merge was needed; otherwise `owned` holds the merged copy.
	const OrderedJson *ptr = nullptr;
	OrderedJson owned;
	const OrderedJson &get() const {
		return ptr ? *ptr : owned;
	}
};

// The caller has checked that `ref` starts with "#/", so the walk begins after those two
// characters. For example, "#/components/schemas/Pet" descends document → components → schemas →
// Pet. Any missing key, bad index or scalar on the way yields null.
const OrderedJson *followPointer(const Document &document, std::string_view ref) {
	const OrderedJson *node = &document;
	std::string_view rest = ref.substr(2);
	while (true) {
		size_t slash = rest.find('/');
		std::string segment(rest.substr(0, slash));
		if (node->is_object()) {
			auto it = node->find(segment);
			if (it == node->end()) {
				return nullptr;
			}
			node = &*it;
		} else if (node->is_array()) {
			// Array segments must be all digits and at most 9 long, so stoul can neither throw nor
			// overflow.
			if (segment.empty() || !std::all_of(segment.begin(), segment.end(), ::isdigit) || segment.size() > 9) {
				return nullptr;
			}
			size_t index = std::stoul(segment);
			if (index >= node->size()) {
				return nullptr;
			}
			node = &(*node)[index];
		} else {
			return nullptr;
		}
		if (slash == std::string_view::npos) {
			return node;
		}
		rest = rest.substr(slash + 1);
	}
}

// `value` must be a (non-array) object. Pushes every reference it follows onto ctx.seen.
Resolved resolveSchema(const OrderedJson &value, ExampleContext &ctx) {
	const std::string *ref = stringMember(value, "$ref");
	// Non-local references, and references already on the current path (a cycle), are left
	// unresolved. An unresolved {"$ref": …} has no type, so `exampleOfResolved` turns it into
	// `{}`.
	if (!ref || ref->rfind("#/", 0) != 0 || ctx.seen_set.count(*ref)) {
		return Resolved {&value, {}};
	}
	// The reference is pushed before the target is checked, so even a dangling reference is on the
	// path until `example` pops it.
	ctx.seen.push_back(*ref);
	ctx.seen_set.insert(*ref);
	const OrderedJson *target = followPointer(ctx.document, *ref);
	if (!target || !target->is_object()) {
		return Resolved {&value, {}};
	}
	// Chains of references resolve recursively, and each one is pushed onto the path.
	Resolved inner = resolveSchema(*target, ctx);
	if (value.size() == 1) {
		return inner; // only `$ref`: nothing to overlay
	}
	// Sibling members override the target's. For {"$ref":"#/A","example":1}, the result is a copy
	// of A with example 1.
	Resolved merged;
	merged.owned = inner.get();
	for (auto it = value.begin(); it != value.end(); ++it) {
		if (it.key() != "$ref") {
			merged.owned[it.key()] = it.value();
		}
	}
	return merged;
}

bool isPlainObject(const OrderedJson &value) {
	return value.is_object();
}

OrderedJson example(const OrderedJson *schema, ExampleContext &ctx, int depth);

// Tries sources in a fixed order: `example` (non-null), the first of `examples`, `default` (even
// null), the first `enum` value, `allOf`, the first `oneOf`/`anyOf`, then a placeholder by `type`.
// Anything left unmatched is `{}`.
OrderedJson exampleOfResolved(const OrderedJson &s, ExampleContext &ctx, int depth) {
	if (const auto *v = member(s, "example"); v && !v->is_null()) {
		return *v;
	}
	if (const auto *v = member(s, "examples"); v && v->is_array() && !v->empty()) {
		return v->front();
	}
	if (const auto *v = member(s, "default")) {
		return *v;
	}
	if (const auto *v = member(s, "enum"); v && v->is_array() && !v->empty()) {
		return v->front();
	}
	// Object results from the parts are merged, and later parts override earlier keys. If no part
	// gives members, the last non-null scalar or array is used: allOf [{type:string},{enum:["a"]}]
	// gives "a". If there is none, the checks continue below.
	if (const auto *all = member(s, "allOf"); all && all->is_array()) {
		std::vector<OrderedJson> results;
		for (const auto &part : *all) {
			results.push_back(example(&part, ctx, depth + 1));
		}
		OrderedJson merged = OrderedJson::object();
		for (const auto &r : results) {
			if (isPlainObject(r)) {
				for (auto it = r.begin(); it != r.end(); ++it) {
					merged[it.key()] = it.value();
				}
			}
		}
		if (!merged.empty()) {
			return merged;
		}
		for (auto it = results.rbegin(); it != results.rend(); ++it) {
			if (!it->is_null() && !isPlainObject(*it)) {
				return *it;
			}
		}
	}
	for (const char *key : {"oneOf", "anyOf"}) {
		if (const auto *alternatives = member(s, key); alternatives && alternatives->is_array() && !alternatives->empty()) {
			return example(&alternatives->front(), ctx, depth + 1);
		}
	}
	const std::string *type = stringMember(s, "type");
	auto is_type = [&](std::string_view t) {
		return type && *type == t;
	};
	// A schema with `items` counts as an array even without a type. The example has exactly one
	// element, which is null when `items` is missing.
	if (is_type("array") || member(s, "items")) {
		OrderedJson out = OrderedJson::array();
		out.push_back(example(member(s, "items"), ctx, depth + 1));
		return out;
	}
	// The order of `properties` is kept because OrderedJson preserves insertion order.
	if (is_type("object") || member(s, "properties")) {
		OrderedJson out = OrderedJson::object();
		if (const auto *props = member(s, "properties"); props && props->is_object()) {
			for (auto it = props->begin(); it != props->end(); ++it) {
				out[it.key()] = example(&it.value(), ctx, depth + 1);
			}
		}
		return out;
	}
	if (is_type("integer") || is_type("number")) {
		return 0;
	}
	if (is_type("boolean")) {
		return false;
	}
	if (is_type("null")) {
		return nullptr;
	}
	if (is_type("string")) {
		const std::string *format = stringMember(s, "format");
		// Each string format listed below gets a fixed sample; any other format gets "".
		std::string f = format ? *format : "";
		if (f == "date-time") {
			return "2026-01-01T00:00:00.000Z";
		}
		if (f == "date") {
			return "2026-01-01";
		}
		if (f == "email") {
			return std::string(EXAMPLE_EMAIL);
		}
		if (f == "uuid") {
			return "00000000-0000-0000-0000-000000000000";
		}
		if (f == "uri" || f == "url") {
			return std::string(EXAMPLE_URL);
		}
		return "";
	}
	return OrderedJson::object();
}

// Null or missing schemas give null, array schemas give `{}`, and other non-objects (such as a
// boolean schema) are returned as they are. Only object schemas count against the value and depth
// limits.
OrderedJson example(const OrderedJson *schema, ExampleContext &ctx, int depth) {
	if (!schema || schema->is_null()) {
		return nullptr;
	}
	if (schema->is_array()) {
		return OrderedJson::object();
	}
	if (!schema->is_object()) {
		return *schema;
	}
	// `values` is incremented before the depth test, so a call rejected for depth still uses up
	// one value.
	if (++ctx.values > MAX_EXAMPLE_VALUES || depth > MAX_EXAMPLE_DEPTH) {
		return OrderedJson::object();
	}
	// References followed here belong to this branch only: they come off the path on return.
	size_t seen_before = ctx.seen.size();
	Resolved resolved = resolveSchema(*schema, ctx);
	OrderedJson out = exampleOfResolved(resolved.get(), ctx, depth);
	// Pops only what this call pushed, so sibling branches may use the same reference again. Only
	// a reference to an ancestor counts as a cycle.
	while (ctx.seen.size() > seen_before) {
		ctx.seen_set.erase(ctx.seen.back());
		ctx.seen.pop_back();
	}
	return out;
}

// ---- requests -------------------------------------------------------------------------------

std::string parameterExample(const OrderedJson &parameter) {
	// Order of preference: the parameter's own example, the schema's example, then the schema's
	// default. A non-null candidate is turned into text by jsString.
	const OrderedJson *schema = member(parameter, "schema");
	for (const OrderedJson *candidate :
	     {member(parameter, "example"), schema ? member(*schema, "example") : nullptr, schema ? member(*schema, "default") : nullptr}) {
		if (candidate && !candidate->is_null()) {
			return jsString(*candidate);
		}
	}
	const std::string *type = schema ? stringMember(*schema, "type") : nullptr;
	if (type && (*type == "integer" || *type == "number")) {
		return "0";
	}
	if (type && *type == "boolean") {
		// A boolean parameter with no example is filled with "true".
		return "true";
	}
	return "";
}

// Builds rows for parameters whose `in` equals `location` and whose name is not empty.
std::vector<data::KeyValueRow> parameterRows(const OrderedJson *parameters, std::string_view location) {
	std::vector<data::KeyValueRow> rows;
	if (parameters && parameters->is_array()) {
		for (const auto &p : *parameters) {
			const std::string *in = stringMember(p, "in");
			const std::string *name = stringMember(p, "name");
			if (in && *in == location && name && !name->empty()) {
				data::KeyValueRow row = data::newKeyValueRow();
				row.key = *name;
				row.value = parameterExample(p);
				rows.push_back(std::move(row));
			}
		}
	}
	// An empty row is always appended, so a request with no such parameters still gets one blank
	// row.
	rows.push_back(data::newKeyValueRow());
	return rows;
}

std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
	// The search resumes after the inserted text. Replacing "{id}" with "{{id}}" would otherwise
	// find "{id}" again inside the replacement and never end.
	for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
		text.replace(at, from.size(), to);
	}
	return text;
}

std::string operationUrl(const std::string &path, const OrderedJson *parameters) {
	// A path without a leading slash gets one, and path parameters become variables: "/pets/{id}"
	// becomes "{{baseUrl}}/pets/{{id}}".
	std::string url = "{{baseUrl}}" + (path.rfind('/', 0) == 0 ? path : "/" + path);
	if (parameters && parameters->is_array()) {
		for (const auto &p : *parameters) {
			const std::string *in = stringMember(p, "in");
			const std::string *name = stringMember(p, "name");
			if (in && *in == "path" && name && !name->empty()) {
				url = replaceAll(std::move(url), "{" + *name + "}", "{{" + *name + "}}");
			}
		}
	}
	return url;
}

// Requires at least one character between "application/" (12) and "+json" (5), hence size > 17. So
// "application/problem+json" matches and "application/+json" does not.
bool isJsonSubtype(const std::string &media_type) {
	// application/*+json
	return media_type.rfind("application/", 0) == 0 && media_type.size() > 17 &&
	       media_type.compare(media_type.size() - 5, 5, "+json") == 0;
}

// What the examples of one import have used so far.
struct ExpansionBudget {
	size_t values = 0;
	size_t body_bytes = 0;
	bool exceeded() const {
		return values > MAX_IMPORT_EXAMPLE_VALUES || body_bytes > MAX_IMPORT_BODY_BYTES;
	}
};

data::BodyConfig operationBody(const OrderedJson &operation, const Document &document, ExpansionBudget &budget) {
	data::BodyConfig body;
	body.raw = "";
	const OrderedJson *request_body = member(operation, "requestBody");
	const OrderedJson *content = request_body ? member(*request_body, "content") : nullptr;
	if (!content || !content->is_object()) {
		return body;
	}
	const OrderedJson *media = member(*content, "application/json");
	if (!media) {
		for (auto it = content->begin(); it != content->end() && !media; ++it) {
			if (isJsonSubtype(it.key())) {
				media = &it.value();
			}
		}
	}
	if (!media) {
		for (auto it = content->begin(); it != content->end() && !media; ++it) {
			if (it.key().find("json") != std::string::npos) {
				media = &it.value();
			}
		}
	}
	if (!media) {
		return body;
	}
	OrderedJson value;
	bool found = false;
	// Example sources, first found wins: the media `example`, then the first named example with a
	// non-null `value`, then a synthesised example from the schema.
	if (const auto *v = member(*media, "example"); v && !v->is_null()) {
		value = *v;
		found = true;
	}
	if (!found) {
		if (const auto *examples = member(*media, "examples"); examples && examples->is_object()) {
			for (auto it = examples->begin(); it != examples->end() && !found; ++it) {
				if (const auto *v = member(it.value(), "value"); v && !v->is_null()) {
					value = *v;
					found = true;
				}
			}
		}
	}
	if (!found) {
		ExampleContext ctx {document, {}, {}, 0};
		value = example(member(*media, "schema"), ctx, 0);
		// Only synthesised values are charged to the import's value budget; given examples cost
		// nothing there.
		budget.values += ctx.values;
	}
	body.mode = "raw";
	body.rawLanguage = "json";
	// A null example becomes "{}". Bytes are counted for every body, whichever source it came
	// from.
	body.raw = value.is_null() ? "{}" : jsonStringify(value, "  ");
	budget.body_bytes += body.raw->size();
	return body;
}

// The row's value is left unset; the caller fills `baseUrl` and leaves credential values empty.
data::VariableRow variable(std::string key, bool secret) {
	data::VariableRow row;
	row.id = data::newUuid();
	row.key = std::move(key);
	row.enabled = true;
	row.secret = secret;
	return row;
}

} // namespace

// Uses a fresh context, so values counted here are not shared with any import's budget.
OrderedJson exampleFromSchema(const OrderedJson *schema, const Document &document) {
	ExampleContext ctx {document, {}, {}, 0};
	return example(schema, ctx, 0);
}

std::string apiBaseUrl(const Document &document, std::string_view source_url) {
	auto source = parseWebUrl(source_url);
	std::optional<WebUrl> origin;
	// An opaque origin reads as "null" and is treated as no origin.
	if (source && source->origin() != "null") {
		origin = parseWebUrl(source->origin());
	}
	if (const auto *servers = member(document, "servers"); servers && servers->is_array() && !servers->empty()) {
		if (const std::string *url = stringMember(servers->front(), "url")) {
			std::string text = trimmed(*url);
			std::string lowered = text.substr(0, 8);
			std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
			if (lowered.rfind("http://", 0) == 0 || lowered.rfind("https://", 0) == 0) {
				return withoutTrailingSlashes(text);
			}
			// A relative server URL such as "/v1" resolves against the origin of the source URL.
			// If that fails, the Swagger 2 host is tried next.
			if (origin) {
				if (auto resolved = resolveUrl(text, *origin)) {
					return withoutTrailingSlashes(resolved->href());
				}
			}
		}
	}
	if (const std::string *host = stringMember(document, "host")) {
		std::string scheme = "https";
		if (const auto *schemes = member(document, "schemes"); schemes && schemes->is_array() && !schemes->empty()) {
			bool has_https = std::any_of(schemes->begin(), schemes->end(),
			                             [](const OrderedJson &s) { return s.is_string() && s.get<std::string>() == "https"; });
			if (!has_https && schemes->front().is_string()) {
				scheme = schemes->front().get<std::string>();
			}
		}
		const std::string *base_path = stringMember(document, "basePath");
		return withoutTrailingSlashes(scheme + "://" + *host + (base_path ? *base_path : ""));
	}
	return origin ? origin->origin() : "";
}

data::AuthConfig authFromSecuritySchemes(const Document &document) {
	// Swagger 2.0 definitions first; an OpenAPI 3 scheme of the same name takes that place.
	std::vector<std::pair<std::string, const OrderedJson *>> schemes;
	// An existing name is replaced in place, so it keeps the position its Swagger 2 definition had
	// in the order.
	auto merge = [&](const OrderedJson *map) {
		if (!map || !map->is_object()) {
			return;
		}
		for (auto it = map->begin(); it != map->end(); ++it) {
			auto existing = std::find_if(schemes.begin(), schemes.end(), [&](const auto &p) { return p.first == it.key(); });
			if (existing != schemes.end()) {
				existing->second = &it.value();
			} else {
				schemes.emplace_back(it.key(), &it.value());
			}
		}
	};
	merge(member(document, "securityDefinitions"));
	if (const auto *components = member(document, "components")) {
		merge(member(*components, "securitySchemes"));
	}
	data::AuthConfig auth = data::defaultCollectionAuth();
	// The first scheme in that order that maps to bearer, a named API key or basic decides the
	// auth, and later ones are ignored. If none maps, the default collection auth is kept.
	for (const auto &[name, scheme] : schemes) {
		const std::string *type = stringMember(*scheme, "type");
		const std::string *http_scheme = stringMember(*scheme, "scheme");
		if (!type) {
			continue;
		}
		if (*type == "http" && http_scheme && *http_scheme == "bearer") {
			auth.type = "bearer";
			// These `{{token}}`, `{{apiKey}}`, `{{username}}` and `{{password}}` placeholders must
			// match the variables buildOpenApiCollection adds for the same auth type.
			auth.bearerToken = "{{token}}";
			return auth;
		}
		if (*type == "apiKey") {
			const std::string *key_name = stringMember(*scheme, "name");
			if (key_name && !key_name->empty()) {
				const std::string *in = stringMember(*scheme, "in");
				auth.type = "apikey";
				auth.apiKeyName = *key_name;
				auth.apiKeyValue = "{{apiKey}}";
				auth.apiKeyIn = in && *in == "query" ? "query" : "header";
				return auth;
			}
		}
		if (*type == "basic" || (*type == "http" && http_scheme && *http_scheme == "basic")) {
			auth.type = "basic";
			auth.basicUsername = "{{username}}";
			auth.basicPassword = "{{password}}";
			return auth;
		}
	}
	return auth;
}

// Fails with NOT_A_DOCUMENT before building anything, or with IMPORT_TOO_LARGE as soon as the
// budget is passed. A failure returns no partial tree.
OpenApiBuildResult buildOpenApiCollection(const Document &document, const OpenApiBuildOptions &options) {
	if (!isOpenApiDocument(document)) {
		return OpenApiBuildResult {std::nullopt, std::string(NOT_A_DOCUMENT)};
	}
	// One timestamp is shared by every record of this import.
	const std::string now = data::nowIso();
	openapi::ImportTree tree;

	data::Collection &collection = tree.collection;
	collection.id = data::newUuid();
	collection.workspaceId = options.workspaceId;
	collection.ownerId = options.ownerId;
	collection.createdBy = collection.updatedBy = options.ownerId;
	collection.createdAt = collection.updatedAt = now;
	const OrderedJson *info = member(document, "info");
	const std::string *title = info ? stringMember(*info, "title") : nullptr;
	// Uses the trimmed title when it has any text, otherwise "Swagger API".
	collection.name = title && !trimmed(*title).empty() ? trimmed(*title) : "Swagger API";
	const std::string *description = info ? stringMember(*info, "description") : nullptr;
	collection.description =
	    description ? cutUtf16(*description, DESCRIPTION_LIMIT) : "Imported from " + options.sourceUrl;
	collection.auth = authFromSecuritySchemes(document);
	// `baseUrl` always comes first; the credential variables follow, matching the placeholders set
	// by authFromSecuritySchemes.
	collection.variables.push_back(variable("baseUrl", false));
	collection.variables.back().value = apiBaseUrl(document, options.sourceUrl);
	if (collection.auth.type == "bearer") {
		collection.variables.push_back(variable("token", true));
	} else if (collection.auth.type == "apikey") {
		collection.variables.push_back(variable("apiKey", true));
	} else if (collection.auth.type == "basic") {
		collection.variables.push_back(variable("username", false));
		collection.variables.push_back(variable("password", true));
	}
	collection.sortOrder = 0;
	collection.favorite = false;

	auto stamp = [&](auto &record) {
		record.id = data::newUuid();
		record.workspaceId = options.workspaceId;
		record.ownerId = options.ownerId;
		record.createdBy = record.updatedBy = options.ownerId;
		record.createdAt = record.updatedAt = now;
		record.deletedAt = std::nullopt;
		record.collectionId = collection.id;
	};
	std::map<std::string, std::string> folder_ids; // name → id
	// Creates each folder the first time its name is seen. Its sortOrder is the number of folders
	// created before it, so folders keep the order in which tags first appear.
	auto folderFor = [&](const std::string &name) {
		if (auto it = folder_ids.find(name); it != folder_ids.end()) {
			return it->second;
		}
		data::Folder folder;
		stamp(folder);
		folder.parentFolderId = std::nullopt;
		folder.name = name;
		folder.sortOrder = static_cast<double>(tree.folders.size());
		folder_ids[name] = folder.id;
		tree.folders.push_back(folder);
		return folder.id;
	};

	double sort_order = 0;
	ExpansionBudget budget;
	// isOpenApiDocument has already checked that "paths" exists and is an object, so this lookup
	// on a const document is valid.
	const OrderedJson &paths = document["paths"];
	for (auto path_it = paths.begin(); path_it != paths.end(); ++path_it) {
		const OrderedJson &item = path_it.value();
		if (!item.is_object()) {
			continue;
		}
		const std::string &path = path_it.key();
		for (auto op_it = item.begin(); op_it != item.end(); ++op_it) {
			std::string method = upper(op_it.key());
			const OrderedJson &operation = op_it.value();
			// Operation keys are uppercased first, so "get" matches "GET". Keys that are not known
			// methods, or whose value is not an object, are skipped.
			if (!data::isKnownMethod(method) || !operation.is_object()) {
				continue;
			}
			const OrderedJson *parameters = member(operation, "parameters");
			std::string folder_name = "Default";
			if (const auto *tags = member(operation, "tags"); tags && tags->is_array() && !tags->empty() &&
			                                                    tags->front().is_string()) {
				std::string tag = trimmed(tags->front().get_ref<const std::string &>());
				if (!tag.empty()) {
					folder_name = tag;
				}
			}
			data::RequestRecord request;
			stamp(request);
			request.folderId = folderFor(folder_name);
			const std::string *summary = stringMember(operation, "summary");
			const std::string *operation_id = stringMember(operation, "operationId");
			// The name is the trimmed summary, else the trimmed operationId, else method and path,
			// as in "GET /pets".
			if (summary && !trimmed(*summary).empty()) {
				request.name = trimmed(*summary);
			} else if (operation_id && !trimmed(*operation_id).empty()) {
				request.name = trimmed(*operation_id);
			} else {
				request.name = method + " " + path;
			}
			request.method = method;
			request.url = operationUrl(path, parameters);
			request.queryParams = parameterRows(parameters, "query");
			request.headers = parameterRows(parameters, "header");
			// GET and HEAD get an empty body and never touch the budget.
			if (method == "GET" || method == "HEAD") {
				request.body = data::BodyConfig {};
				request.body.raw = "";
			} else {
				request.body = operationBody(operation, document, budget);
				// Checked after each body so that a runaway document stops at the first operation
				// that passes the total.
				if (budget.exceeded()) {
					return OpenApiBuildResult {std::nullopt, std::string(IMPORT_TOO_LARGE)};
				}
			}
			request.auth = data::defaultRequestAuth();
			request.settings = data::RequestSettings {};
			request.scripts = data::RequestScripts {};
			// Numbered across the whole collection, not per folder.
			request.sortOrder = sort_order++;
			tree.requests.push_back(std::move(request));
		}
	}

	data::Environment environment;
	environment.id = data::newUuid();
	environment.collectionId = collection.id;
	environment.name = collection.name + " Environment";
	environment.isActive = true;
	environment.createdAt = environment.updatedAt = now;
	// The environment holds copies of the collection's variables with fresh ids, so the two sets
	// of rows never share an id.
	for (const auto &v : collection.variables) {
		data::VariableRow copy = v;
		copy.id = data::newUuid();
		environment.variables.push_back(std::move(copy));
	}
	tree.environments.push_back(std::move(environment));

	tree.summary.collections = 1;
	tree.summary.folders = static_cast<int>(tree.folders.size());
	tree.summary.requests = static_cast<int>(tree.requests.size());
	tree.summary.variables = static_cast<int>(collection.variables.size());
	tree.summary.environments = 1;
	return OpenApiBuildResult {std::move(tree), {}};
}

} // namespace zephra::interchange
