/*
 * Reads the data module's records out of two kinds of JSON tree through one set of templates.
 * NlohmannNode and SimdNode expose the same small interface (type tests, keyed lookup, scalar
 * reads, size, forEach), and every reader below is written only against that interface. The field
 * helpers fall back to a default whenever a value is missing or has the wrong type, and the record
 * readers build each record from them, nesting where a record holds lists or sub-objects.
 * readJsonText is the entry point for stored text: it hands the parsed root, of whichever tree, to
 * the same reader. Neither node owns its data, so a reader must copy out everything it keeps.
 */
#pragma once

// Reading records from parsed JSON, written once for two JSON trees: nlohmann values (memory
// JSON, backend rows) and simdjson's DOM (stored JSON columns, where loading speed matters).
// Every reader is lenient: a field of the wrong type reads as its default. Internal to the
// data module.

#include "data/records.hpp"

#include <simdjson.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace zephra::data::readers {

// ---- the two JSON trees behind one small interface -----------------------------------------

struct NlohmannNode {
	// Borrowed pointer: the json value must outlive this node and every node reached from it.
	const json *v;

	bool isObject() const {
		return v->is_object();
	}
	bool isArray() const {
		return v->is_array();
	}
	bool isString() const {
		return v->is_string();
	}
	bool isBool() const {
		return v->is_boolean();
	}
	bool isNumber() const {
		return v->is_number();
	}
	bool isInteger() const {
		return v->is_number_integer() || v->is_number_unsigned();
	}
	// Non-objects give nullopt rather than throwing, so a reader can ask any node for a key; a
	// found key yields a node pointing into the same tree.
	std::optional<NlohmannNode> get(const char *key) const {
		if (!v->is_object()) {
			return std::nullopt;
		}
		auto it = v->find(key);
		return it == v->end() ? std::nullopt : std::optional<NlohmannNode>(NlohmannNode {&*it});
	}
	// text, boolean, integer and number use nlohmann's checked accessors, which throw on a
	// mismatched type; the free readers below call them only after the matching
	// isString/isBool/isInteger/isNumber test.
	std::string_view text() const {
		return v->get_ref<const std::string &>();
	}
	bool boolean() const {
		return v->get<bool>();
	}
	std::int64_t integer() const {
		return v->get<std::int64_t>();
	}
	double number() const {
		return v->get<double>();
	}
	size_t size() const {
		return v->size();
	}
	template <typename F>
	void forEach(F visit) const {
		for (const auto &element : *v) {
			visit(NlohmannNode {&element});
		}
	}
};

struct SimdNode {
	// A handle into the parser's document, usable only until that parser parses again.
	simdjson::dom::element e;

	simdjson::dom::element_type type() const {
		return e.type();
	}
	bool isObject() const {
		return type() == simdjson::dom::element_type::OBJECT;
	}
	bool isArray() const {
		return type() == simdjson::dom::element_type::ARRAY;
	}
	bool isString() const {
		return type() == simdjson::dom::element_type::STRING;
	}
	bool isBool() const {
		return type() == simdjson::dom::element_type::BOOL;
	}
	bool isInteger() const {
		return type() == simdjson::dom::element_type::INT64 || type() == simdjson::dom::element_type::UINT64;
	}
	bool isNumber() const {
		return isInteger() || type() == simdjson::dom::element_type::DOUBLE;
	}
	// Non-objects give nullopt, as NlohmannNode::get does.
	std::optional<SimdNode> get(const char *key) const {
		simdjson::dom::object object;
		if (e.get_object().get(object) != simdjson::SUCCESS) {
			return std::nullopt;
		}
		// The last of repeated keys wins, as when the text is parsed into nlohmann values.
		std::optional<SimdNode> found;
		// Every lookup walks the whole object, so a record read that asks for k keys from an
		// object of n fields costs about k×n key comparisons.
		for (auto field : object) {
			if (field.key == key) {
				found = SimdNode {field.value};
			}
		}
		return found;
	}
	// Returns an empty view instead of failing on a non-string; the view points into the parser's
	// document, so callers copy it into a std::string.
	std::string_view text() const {
		std::string_view s;
		if (e.get_string().get(s) != simdjson::SUCCESS) {
			return {};
		}
		return s;
	}
	bool boolean() const {
		bool b = false;
		if (e.get_bool().get(b) != simdjson::SUCCESS) {
			return false;
		}
		return b;
	}
	std::int64_t integer() const {
		// get_int64 refuses an element typed UINT64, so that case is read through get_uint64 and
		// cast.
		if (type() == simdjson::dom::element_type::UINT64) {
			std::uint64_t u = 0;
			if (e.get_uint64().get(u) != simdjson::SUCCESS) {
				return 0;
			}
			return static_cast<std::int64_t>(u);
		}
		std::int64_t i = 0;
		if (e.get_int64().get(i) != simdjson::SUCCESS) {
			return 0;
		}
		return i;
	}
	double number() const {
		// Integer elements convert through integer(); anything else tries get_double and reads 0
		// when that fails.
		switch (type()) {
		case simdjson::dom::element_type::INT64:
		case simdjson::dom::element_type::UINT64:
			return static_cast<double>(integer());
		default: {
			double d = 0;
			if (e.get_double().get(d) != simdjson::SUCCESS) {
				return 0;
			}
			return d;
		}
		}
	}
	size_t size() const {
		simdjson::dom::array array;
		// Non-arrays report size 0, so list() reserves nothing for them.
		return e.get_array().get(array) == simdjson::SUCCESS ? array.size() : 0;
	}
	template <typename F>
	void forEach(F visit) const {
		// On a non-array, forEach visits nothing.
		simdjson::dom::array array;
		if (e.get_array().get(array) != simdjson::SUCCESS) {
			return;
		}
		for (simdjson::dom::element child : array) {
			visit(SimdNode {child});
		}
	}
};

// ---- field access ---------------------------------------------------------------------------

template <typename N>
std::string str(const N &j, const char *key, const std::string &fallback = {}) {
	// A missing key or a non-string value gives `fallback`: {"name": 5} reads as "" with the
	// default fallback.
	auto v = j.get(key);
	return v && v->isString() ? std::string(v->text()) : fallback;
}

template <typename N>
OptString optStr(const N &j, const char *key) {
	auto v = j.get(key);
	// Unlike str, keeps absent apart from empty: a missing or non-string key is nullopt, while ""
	// stays an engaged empty string.
	return v && v->isString() ? OptString(std::string(v->text())) : std::nullopt;
}

template <typename N>
bool boolean(const N &j, const char *key, bool fallback) {
	auto v = j.get(key);
	// Only a real JSON boolean counts: the string "true" or the number 1 reads as `fallback`.
	return v && v->isBool() ? v->boolean() : fallback;
}

template <typename N>
std::optional<double> finiteNumber(const std::optional<N> &v) {
	// Takes an optional node so it can be fed straight from get(); a missing, non-numeric or
	// non-finite value gives nullopt.
	if (!v || !v->isNumber()) {
		return std::nullopt;
	}
	double d = v->number();
	return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

template <typename N>
std::int64_t integer(const N &j, const char *key, std::int64_t fallback) {
	auto v = j.get(key);
	// Integral values are returned exactly; other finite numbers round half away from zero through
	// llround, so 2.5 reads 3 and -2.5 reads -3.
	if (v && v->isInteger()) {
		return v->integer();
	}
	if (auto d = finiteNumber(v)) {
		return static_cast<std::int64_t>(std::llround(*d));
	}
	return fallback;
}

template <typename N>
double number(const N &j, const char *key, double fallback) {
	auto d = finiteNumber(j.get(key));
	return d ? *d : fallback;
}

// Elements that are objects, each read with `read`; anything that is not a list reads as empty.
template <typename T, typename N, typename R>
std::vector<T> list(const std::optional<N> &v, R read) {
	std::vector<T> out;
	if (v && v->isArray()) {
		out.reserve(v->size());
		v->forEach([&](const N &element) {
			// Non-object elements are skipped, so [{...}, 5, null] yields one record; the reserve
			// above is sized for all elements.
			if (element.isObject()) {
				out.push_back(read(element));
			}
		});
	}
	return out;
}

// ---- records --------------------------------------------------------------------------------

template <typename N>
KeyValueRow keyValueRow(const N &j) {
	// `enabled` defaults to true, so a row without the flag stays active; the text fields default
	// to empty.
	return KeyValueRow {str(j, "id"), str(j, "key"), str(j, "value"), boolean(j, "enabled", true)};
}

template <typename N>
VariableRow variableRow(const N &j) {
	// As keyValueRow, plus `secret`, which defaults to false.
	return VariableRow {str(j, "id"), str(j, "key"), str(j, "value"), boolean(j, "enabled", true),
	                    boolean(j, "secret", false)};
}

template <typename N>
FormDataRow formDataRow(const N &j) {
	FormDataRow v;
	v.id = str(j, "id");
	v.key = str(j, "key");
	v.value = str(j, "value");
	v.enabled = boolean(j, "enabled", true);
	// Anything other than exactly "file", including a missing type, is stored as "text".
	v.type = str(j, "type", "text") == "file" ? "file" : "text";
	v.filePath = optStr(j, "filePath");
	v.fileName = optStr(j, "fileName");
	return v;
}

template <typename N>
std::vector<KeyValueRow> keyValueRows(const std::optional<N> &v) {
	return list<KeyValueRow>(v, [](const N &e) { return keyValueRow(e); });
}

template <typename N>
std::vector<VariableRow> variableRows(const std::optional<N> &v) {
	return list<VariableRow>(v, [](const N &e) { return variableRow(e); });
}

template <typename N>
AuthConfig auth(const N &j, const AuthConfig &fallback) {
	// A non-object keeps the whole fallback; an object takes only `type` from it and every
	// credential from the object itself, so {} with the request default reads as type "inherit"
	// and no credentials.
	if (!j.isObject()) {
		return fallback;
	}
	AuthConfig a;
	a.type = str(j, "type", fallback.type);
	a.bearerToken = optStr(j, "bearerToken");
	a.basicUsername = optStr(j, "basicUsername");
	a.basicPassword = optStr(j, "basicPassword");
	a.apiKeyName = optStr(j, "apiKeyName");
	a.apiKeyValue = optStr(j, "apiKeyValue");
	a.apiKeyIn = optStr(j, "apiKeyIn");
	a.awsAccessKey = optStr(j, "awsAccessKey");
	a.awsSecretKey = optStr(j, "awsSecretKey");
	a.awsSessionToken = optStr(j, "awsSessionToken");
	a.awsRegion = optStr(j, "awsRegion");
	a.awsService = optStr(j, "awsService");
	a.digestUsername = optStr(j, "digestUsername");
	a.digestPassword = optStr(j, "digestPassword");
	a.oauth2AccessToken = optStr(j, "oauth2AccessToken");
	a.oauth2HeaderPrefix = optStr(j, "oauth2HeaderPrefix");
	a.oauth2GrantType = optStr(j, "oauth2GrantType");
	a.oauth2AuthUrl = optStr(j, "oauth2AuthUrl");
	a.oauth2TokenUrl = optStr(j, "oauth2TokenUrl");
	a.oauth2ClientId = optStr(j, "oauth2ClientId");
	a.oauth2ClientSecret = optStr(j, "oauth2ClientSecret");
	a.oauth2Scope = optStr(j, "oauth2Scope");
	a.oauth2Username = optStr(j, "oauth2Username");
	a.oauth2Password = optStr(j, "oauth2Password");
	a.oauth2ClientAuth = optStr(j, "oauth2ClientAuth");
	return a;
}

// Only the fields present are set: a stored body without `rawLanguage` keeps none.
template <typename N>
BodyConfig body(const N &j, const BodyConfig &fallback) {
	if (!j.isObject()) {
		return fallback;
	}
	BodyConfig b;
	// The mode is not taken from the fallback: an object without `mode` reads as "none".
	b.mode = str(j, "mode", "none");
	b.raw = optStr(j, "raw");
	b.rawLanguage = optStr(j, "rawLanguage");
	// formData and urlencoded are replaced only by arrays; any other value leaves the
	// default-constructed BodyConfig's value.
	if (auto f = j.get("formData"); f && f->isArray()) {
		b.formData = list<FormDataRow>(f, [](const N &e) { return formDataRow(e); });
	}
	if (auto u = j.get("urlencoded"); u && u->isArray()) {
		b.urlencoded = keyValueRows(u);
	}
	b.binaryPath = optStr(j, "binaryPath");
	b.graphqlQuery = optStr(j, "graphqlQuery");
	b.graphqlVariables = optStr(j, "graphqlVariables");
	return b;
}

template <typename N>
RequestSettings settings(const N &j, const RequestSettings &fallback) {
	if (!j.isObject()) {
		return fallback;
	}
	// The fallback is used only for a non-object; inside an object each missing flag takes the
	// fixed default written here, not the fallback's.
	RequestSettings s;
	s.followRedirects = boolean(j, "followRedirects", true);
	// Read through integer(), so 1500.4 gives 1500 and text such as "1500" gives
	// DEFAULT_TIMEOUT_MS.
	s.timeoutMs = integer(j, "timeoutMs", DEFAULT_TIMEOUT_MS);
	s.verifyTls = boolean(j, "verifyTls", true);
	s.noProxy = boolean(j, "noProxy", false);
	s.disableCookies = boolean(j, "disableCookies", false);
	return s;
}

// Both fields must be text; anything else reads as empty.
template <typename N>
RequestScripts scripts(const N &j) {
	return RequestScripts {str(j, "preRequest"), str(j, "postResponse")};
}

template <typename N>
RequestRecord request(const N &j) {
	RequestRecord v;
	v.id = str(j, "id");
	v.workspaceId = optStr(j, "workspaceId");
	v.ownerId = optStr(j, "ownerId");
	v.collectionId = str(j, "collectionId");
	v.folderId = optStr(j, "folderId");
	v.name = str(j, "name");
	// Lower-case or unknown methods are mended here: "post" becomes "POST", "FOO" becomes "GET".
	v.method = normaliseMethod(str(j, "method", "GET"));
	v.url = str(j, "url");
	v.headers = keyValueRows(j.get("headers"));
	v.queryParams = keyValueRows(j.get("queryParams"));
	// Nested parts are read only when their key is present: a present but non-object value takes
	// the fallback passed here, an absent one keeps RequestRecord's default.
	if (auto b = j.get("body")) {
		v.body = body(*b, BodyConfig {});
	}
	if (auto a = j.get("auth")) {
		v.auth = auth(*a, defaultRequestAuth());
	}
	if (auto s = j.get("settings")) {
		v.settings = settings(*s, RequestSettings {});
	}
	if (auto s = j.get("scripts")) {
		v.scripts = scripts(*s);
	}
	v.sortOrder = number(j, "sortOrder", 0);
	v.createdBy = optStr(j, "createdBy");
	v.updatedBy = optStr(j, "updatedBy");
	v.createdAt = str(j, "createdAt");
	v.updatedAt = str(j, "updatedAt");
	v.deletedAt = optStr(j, "deletedAt");
	return v;
}

// Also normalises the host's response: unknown encodings read as utf8, `bodyTruncated` only
// when exactly true, a timestamp without `T` is a count of epoch seconds.
template <typename N>
ResponseRecord response(const N &j) {
	ResponseRecord v;
	v.status = static_cast<int>(integer(j, "status", 0));
	v.statusText = str(j, "statusText");
	// Headers arrive as [name, value] pairs; pairs shorter than two are skipped, elements past the
	// second are ignored, and a pair whose two parts are not both text is dropped.
	if (auto h = j.get("headers"); h && h->isArray()) {
		h->forEach([&](const N &pair) {
			if (!pair.isArray() || pair.size() < 2) {
				return;
			}
			std::optional<N> name, value;
			size_t i = 0;
			pair.forEach([&](const N &part) {
				// forEach gives no index, so the counter picks out the first two parts; the size
				// check above guarantees both are set before they are dereferenced.
				if (i == 0) {
					name = part;
				} else if (i == 1) {
					value = part;
				}
				++i;
			});
			if (name->isString() && value->isString()) {
				v.headers.emplace_back(std::string(name->text()), std::string(value->text()));
			}
		});
	}
	v.body = str(j, "body");
	v.bodyEncoding = str(j, "bodyEncoding") == "base64" ? "base64" : "utf8";
	v.bodyBytes = integer(j, "bodyBytes", 0);
	v.bodyTruncated = boolean(j, "bodyTruncated", false);
	v.bodySpillPath = optStr(j, "bodySpillPath");
	v.latencyMs = integer(j, "latencyMs", 0);
	// A missing totalMs copies latencyMs rather than reading 0.
	v.totalMs = integer(j, "totalMs", v.latencyMs);
	auto ts = j.get("timestamp");
	// Four cases in order: text containing 'T' is kept unchecked as ISO text; a number is epoch
	// seconds, so 1.5 becomes 1500 ms; other non-empty text is tried as seconds; anything else
	// takes the current time.
	if (ts && ts->isString() && ts->text().find('T') != std::string_view::npos) {
		v.timestamp = std::string(ts->text());
	} else if (ts && ts->isNumber()) {
		v.timestamp = formatIso(static_cast<std::int64_t>(std::llround(ts->number() * 1000.0)));
	} else if (ts && ts->isString() && !ts->text().empty()) {
		std::string text(ts->text());
		char *end = nullptr;
		double seconds = std::strtod(text.c_str(), &end);
		// strtod must consume the whole text: "12abc" is not numeric and maps to epoch 0, as does
		// "inf", which parses but is not finite.
		bool numeric = end && *end == '\0' && std::isfinite(seconds);
		v.timestamp = formatIso(numeric ? static_cast<std::int64_t>(std::llround(seconds * 1000.0)) : 0);
	} else {
		v.timestamp = nowIso();
	}
	v.contentType = str(j, "contentType");
	v.finalUrl = str(j, "finalUrl");
	return v;
}

// ---- stored JSON text -----------------------------------------------------------------------

// Parses stored JSON text and reads it with `read` (called with the root of either tree).
// simdjson is tried first for speed; text it refuses (numbers beyond 64 bits) gets the
// ordinary parser, so both accept the same texts. nullopt when the text is not JSON.
template <typename R>
auto readJsonText(std::string_view text, R read) -> std::optional<decltype(read(std::declval<const NlohmannNode &>()))> {
	// One parser per thread keeps its buffers between rows.
	thread_local simdjson::dom::parser parser;
	simdjson::dom::element root;
	// The third argument lets simdjson copy the text into a padded buffer, since a string_view
	// gives no guarantee of readable bytes past its end.
	if (parser.parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS) {
		// The root lives in this thread's parser, so `read` must be done with every SimdNode
		// before anything on this thread parses again; the return type comes from the NlohmannNode
		// call, so `read` must return that same type for both nodes.
		return read(SimdNode {root});
	}
	// With exceptions off, invalid text comes back as a discarded value instead of throwing.
	json parsed = json::parse(text.begin(), text.end(), nullptr, false);
	if (parsed.is_discarded()) {
		return std::nullopt;
	}
	return read(NlohmannNode {&parsed});
}

} // namespace zephra::data::readers
