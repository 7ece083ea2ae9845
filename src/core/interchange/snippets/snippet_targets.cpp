/*
 * Lists the 35 snippet targets and maps a target id to its colouring language and indentation
 * unit. It keeps snippet preferences in the preference store: the chosen target id under one key,
 * and under another a JSON object of settings objects keyed by target id. Every read goes through
 * normaliseSnippetSettings, so missing, wrongly typed or out-of-range fields fall back to
 * defaults. A save merges the changes over the current normalised settings before writing the
 * whole object back.
 */
#include "interchange/snippets/snippet_targets.hpp"

#include "prefs/preference_store.hpp"

#include <cmath>

namespace zephra::interchange {

using nlohmann::json;

const std::array<SnippetTarget, 35> SNIPPET_TARGETS = {{
    {"csharp-httpclient", "C#", "HttpClient", "C# — HttpClient"},
    {"csharp-restsharp", "C#", "RestSharp", "C# — RestSharp"},
    {"curl", "cURL", "cURL", "cURL"},
    {"dart-dio", "Dart", "Dio", "Dart — Dio"},
    {"dart-http", "Dart", "HTTP", "Dart — HTTP"},
    {"go-http", "Go", "http", "Go — net/http"},
    {"http", "HTTP", "HTTP", "HTTP"},
    {"java-okhttp", "Java", "OkHttp", "Java — OkHttp"},
    {"java-unirest", "Java", "Unirest", "Java — Unirest"},
    {"javascript-fetch", "JavaScript", "Fetch", "JavaScript — Fetch"},
    {"javascript-jquery", "JavaScript", "jQuery", "JavaScript — jQuery"},
    {"javascript-xhr", "JavaScript", "XHR", "JavaScript — XHR"},
    {"kotlin-okhttp", "Kotlin", "OkHttp", "Kotlin — OkHttp"},
    {"c-libcurl", "C", "LibCurl", "C — LibCurl"},
    {"nodejs-axios", "NodeJS", "Axios", "NodeJS — Axios"},
    {"nodejs-native", "NodeJS", "Native", "NodeJS — Native"},
    {"nodejs-request", "NodeJS", "Request", "NodeJS — Request"},
    {"nodejs-unirest", "NodeJS", "Unirest", "NodeJS — Unirest"},
    {"objc-nsurlsession", "Objective-C", "NSURLSession", "Objective-C — NSURLSession"},
    {"ocaml-cohttp", "OCaml", "Cohttp", "OCaml — Cohttp"},
    {"php-curl", "PHP", "cURL", "PHP — cURL"},
    {"php-guzzle", "PHP", "Guzzle", "PHP — Guzzle"},
    {"php-httprequest2", "PHP", "Http_Request2", "PHP — Http_Request2"},
    {"php-peclhttp", "PHP", "pecl_http", "PHP — pecl_http"},
    {"postman-cli", "Postman CLI", "Postman CLI", "Postman CLI"},
    {"powershell-restmethod", "PowerShell", "RestMethod", "PowerShell — RestMethod"},
    {"python-httpclient", "Python", "http.client", "Python — http.client"},
    {"python-requests", "Python", "Requests", "Python — Requests"},
    {"r-httr", "R", "httr", "R — httr"},
    {"r-rcurl", "R", "RCurl", "R — RCurl"},
    {"ruby-nethttp", "Ruby", "NET::Http", "Ruby — NET::HTTP"},
    {"rust-reqwest", "Rust", "reqwest", "Rust — reqwest"},
    {"shell-httpie", "Shell", "Httpie", "Shell — HTTPie"},
    {"shell-wget", "Shell", "wget", "Shell — wget"},
    {"swift-urlsession", "Swift", "URLSession", "Swift — URLSession"},
}};

// Linear search that returns a pointer into the static array, or nullptr for an unknown id.
const SnippetTarget *findSnippetTarget(std::string_view id) {
	for (const auto &target : SNIPPET_TARGETS) {
		if (target.id == id) {
			return &target;
		}
	}
	return nullptr;
}

// Prefixes are tried in order and the first match wins. javascript is tested before java, which
// would match it too, and anything unmatched colours as js.
std::string_view snippetColouringLanguage(std::string_view id) {
	auto starts = [&](std::string_view prefix) { return id.substr(0, prefix.size()) == prefix; };
	if (starts("javascript") || starts("nodejs")) return "js";
	if (starts("python")) return "python";
	if (starts("dart")) return "dart";
	if (starts("java") || starts("kotlin-okhttp")) return "java";
	if (starts("csharp")) return "csharp";
	if (starts("php")) return "php";
	if (starts("go")) return "go";
	if (starts("ruby")) return "ruby";
	if (starts("rust")) return "rust";
	if (starts("swift")) return "swift";
	if (starts("curl") || starts("postman-cli") || starts("shell") || starts("c-libcurl")) return "shell";
	if (starts("http")) return "http";
	if (starts("r-")) return "r";
	if (starts("powershell")) return "powershell";
	if (starts("objc")) return "objc";
	if (starts("ocaml")) return "ocaml";
	return "js";
}

namespace {

// The script language's truthiness, for `includeBoilerplate`.
bool truthy(const json &value) {
	// Null is false, a number is false at 0 or NaN and a string only when empty, while arrays and
	// objects, even empty ones, are true.
	switch (value.type()) {
	case json::value_t::null:
	case json::value_t::discarded:
		return false;
	case json::value_t::boolean:
		return value.get<bool>();
	case json::value_t::number_integer:
	case json::value_t::number_unsigned:
	case json::value_t::number_float: {
		double d = value.get<double>();
		return d != 0 && !std::isnan(d);
	}
	case json::value_t::string:
		return !value.get_ref<const std::string &>().empty();
	default:
		return true;
	}
}

const json *field(const json &object, const char *key) {
	if (!object.is_object()) {
		return nullptr;
	}
	auto it = object.find(key);
	return it == object.end() ? nullptr : &*it;
}

// Only a literal false counts, so 0 or "no" leaves a default-true flag on.
bool isFalse(const json *value) {
	return value && value->is_boolean() && !value->get<bool>();
}

} // namespace

SnippetSettings normaliseSnippetSettings(const json &value) {
	SnippetSettings s;
	// A finite non-negative number is floored and capped at MAX_INDENT_COUNT, so 3.7 gives 3 and
	// 100 gives 16. Anything else keeps the default 2.
	if (const json *count = field(value, "indentCount"); count && count->is_number()) {
		double d = count->get<double>();
		if (std::isfinite(d) && d >= 0) {
			s.indentCount = static_cast<int>(std::min<double>(std::floor(d), MAX_INDENT_COUNT));
		}
	}
	const json *type = field(value, "indentType");
	// Only the exact string Tab selects tabs.
	s.indentType = type && type->is_string() && type->get<std::string>() == "Tab" ? "Tab" : "Space";
	if (const json *timeout = field(value, "requestTimeout"); timeout && timeout->is_number()) {
		double d = timeout->get<double>();
		// Only a finite positive number is taken, floored and capped at 9e15, so 0.5 gives 0.
		if (std::isfinite(d) && d > 0) {
			s.requestTimeout = static_cast<long long>(std::min(std::floor(d), 9.0e15));
		}
	}
	s.trimRequestBody = !isFalse(field(value, "trimRequestBody"));
	const json *boilerplate = field(value, "includeBoilerplate");
	// includeBoilerplate is off unless present and truthy, unlike the two flags that are on unless
	// literally false.
	s.includeBoilerplate = boilerplate && truthy(*boilerplate);
	s.followRedirect = !isFalse(field(value, "followRedirect"));
	return s;
}

// Writes every field, so normalising this output gives back the same settings.
json snippetSettingsToJson(const SnippetSettings &s) {
	return json {{"indentCount", s.indentCount},           {"indentType", s.indentType},
	             {"requestTimeout", s.requestTimeout},     {"trimRequestBody", s.trimRequestBody},
	             {"includeBoilerplate", s.includeBoilerplate}, {"followRedirect", s.followRedirect}};
}

// A count of 0 or less means 4 for python and rust ids and 2 otherwise. The unit is count copies
// of one character, so indentCount 2 with Tab gives two tabs.
std::string snippetIndentUnit(std::string_view target_id, const SnippetSettings &settings) {
	int count = std::min(settings.indentCount, MAX_INDENT_COUNT);
	if (count <= 0) {
		bool wide = target_id.substr(0, 6) == "python" || target_id.substr(0, 4) == "rust";
		count = wide ? 4 : 2;
	}
	return std::string(static_cast<size_t>(count), settings.indentType == "Tab" ? '\t' : ' ');
}

namespace {

// A missing key, unparsable text or a non-object value gives an empty object.
json storedSettingsObject(const prefs::PreferenceStore &store) {
	auto text = store.get(std::string(SNIPPET_SETTINGS_KEY));
	if (!text) {
		return json::object();
	}
	json parsed = json::parse(*text, nullptr, false);
	return parsed.is_object() ? parsed : json::object();
}

} // namespace

std::string loadSnippetTarget(const prefs::PreferenceStore &store) {
	auto stored = store.get(std::string(SNIPPET_TARGET_KEY));
	// A stored id is used only when it names a known target.
	if (stored && findSnippetTarget(*stored)) {
		return *stored;
	}
	return std::string(DEFAULT_SNIPPET_TARGET);
}

void saveSnippetTarget(prefs::PreferenceStore &store, std::string_view target_id) {
	store.set(std::string(SNIPPET_TARGET_KEY), std::string(target_id));
}

SnippetSettings loadSnippetSettings(const prefs::PreferenceStore &store, std::string_view target_id) {
	json all = storedSettingsObject(store);
	// A target with no entry gets the defaults from normalising {}.
	const json *entry = field(all, std::string(target_id).c_str());
	return normaliseSnippetSettings(entry ? *entry : json::object());
}

SnippetSettings saveSnippetSettings(prefs::PreferenceStore &store, std::string_view target_id, const json &changes) {
	json all = storedSettingsObject(store);
	// Changes override the current settings key by key. Keys unknown to normalising are dropped,
	// because only the normalised result is stored.
	json merged = snippetSettingsToJson(loadSnippetSettings(store, target_id));
	// Non-object changes alter nothing, but the settings are still normalised and written back.
	if (changes.is_object()) {
		for (auto it = changes.begin(); it != changes.end(); ++it) {
			merged[it.key()] = it.value();
		}
	}
	SnippetSettings normalised = normaliseSnippetSettings(merged);
	// Other targets' entries stay as read, and when the stored text was unparsable the rewritten
	// object holds only this target.
	all[std::string(target_id)] = snippetSettingsToJson(normalised);
	store.set(std::string(SNIPPET_SETTINGS_KEY), all.dump());
	return normalised;
}

} // namespace zephra::interchange
