/*
 * Resolves `{{name}}` references against four row lists (environment, collection, global,
 * workspace vault), searched in that order, where within one list the last enabled row whose
 * trimmed key matches wins. `lookupVariable` searches the lists directly for a single name, while
 * `VariableIndex` builds that same answer once into a map so `substituteInto` can resolve many
 * references cheaply. References with no value are left in the text and reported through
 * `ReferenceReport`, as denied vault secrets or as unresolved names. `splitVariableTokens` uses
 * the same reference grammar to cut text into plain and reference pieces, and the JSON functions
 * carry scopes in and descriptions and results out.
 */
#include "pipeline/variables.hpp"

#include "bridge/json_schema.hpp"

#include "pipeline/text_util.hpp"

#include <regex>

namespace zephra::pipeline {

using nlohmann::json;

std::string_view originName(VariableOrigin origin) {
	switch (origin) {
	case VariableOrigin::Environment:
		return "environment";
	case VariableOrigin::Collection:
		return "collection";
	case VariableOrigin::Global:
		return "global";
	case VariableOrigin::WorkspaceVault:
		return "workspaceVault";
	}
	// Reached only for a value outside the listed enumerators.
	return "environment";
}

namespace {

// Scans the whole list instead of stopping at the first match, so a later row overrides an earlier
// one; disabled rows and blank keys never match, and the result points into `rows`.
const data::VariableRow *lastMatch(const std::vector<data::VariableRow> &rows, std::string_view name) {
	const data::VariableRow *hit = nullptr;
	for (const auto &row : rows) {
		if (!row.enabled) {
			continue;
		}
		auto key = trimJs(row.key);
		if (!key.empty() && key == name) {
			hit = &row;
		}
	}
	return hit;
}

// The position just past the reference starting at `at`, or npos when none starts there:
// `{{`, one or more characters that are not braces, `}}`.
size_t referenceEnd(std::string_view text, size_t at) {
	// Worked cases: "{{a}}" at 0 stops `j` at 3 and returns 5; "{{}}" fails because no name
	// character was read; "{{a{b}}" fails because the scan stops at the inner brace.
	if (at + 1 >= text.size() || text[at] != '{' || text[at + 1] != '{') {
		return std::string_view::npos;
	}
	size_t j = at + 2;
	while (j < text.size() && text[j] != '{' && text[j] != '}') {
		++j;
	}
	if (j == at + 2 || j + 1 >= text.size() || text[j] != '}' || text[j + 1] != '}') {
		return std::string_view::npos;
	}
	return j + 2;
}

std::vector<data::VariableRow> rowsFrom(const json &j, const char *key) {
	std::vector<data::VariableRow> out;
	auto it = j.find(key);
	// A missing or non-array key gives no rows, and non-object elements are dropped instead of
	// failing the whole scope.
	if (it == j.end() || !it->is_array()) {
		return out;
	}
	for (const auto &element : *it) {
		if (element.is_object()) {
			out.push_back(element.get<data::VariableRow>());
		}
	}
	return out;
}

} // namespace

std::optional<VariableHit> lookupVariable(std::string_view name, const VariableScope &scope) {
	// Blank or all-space names never resolve, even if a row's key would trim to empty.
	auto wanted = trimJs(name);
	if (wanted.empty()) {
		return std::nullopt;
	}
	const std::pair<const std::vector<data::VariableRow> *, VariableOrigin> order[] = {
	    {&scope.environment, VariableOrigin::Environment},
	    {&scope.collection, VariableOrigin::Collection},
	    {&scope.global, VariableOrigin::Global},
	    {&scope.workspaceVault, VariableOrigin::WorkspaceVault},
	};
	for (const auto &[rows, origin] : order) {
		if (const auto *row = lastMatch(*rows, wanted)) {
			return VariableHit {row, origin};
		}
	}
	return std::nullopt;
}

VariableIndex::VariableIndex(const VariableScope &scope) {
	// Lowest precedence first, rows in order: whatever is written later wins, which is both
	// "last row of a list" and "first scope in the search order".
	const std::pair<const std::vector<data::VariableRow> *, VariableOrigin> order[] = {
	    {&scope.workspaceVault, VariableOrigin::WorkspaceVault},
	    {&scope.global, VariableOrigin::Global},
	    {&scope.collection, VariableOrigin::Collection},
	    {&scope.environment, VariableOrigin::Environment},
	};
	for (const auto &[rows, origin] : order) {
		for (const auto &row : *rows) {
			auto key = trimJs(row.key);
			if (row.enabled && !key.empty()) {
				// The stored hits point into the scope's vectors, so the scope must outlive the
				// index and keep its rows unchanged while the index is used.
				hits_.insert_or_assign(key, VariableHit {&row, origin});
			}
		}
	}
	// Denied names are stored as given, without trimming, while `substituteInto` checks them with
	// a trimmed name.
	for (const auto &name : scope.deniedVaultNames) {
		denied_.insert(name);
	}
}

std::optional<VariableHit> VariableIndex::find(std::string_view name) const {
	auto it = hits_.find(name);
	if (it == hits_.end()) {
		return std::nullopt;
	}
	return it->second;
}

bool VariableIndex::isDenied(std::string_view name) const {
	return denied_.count(name) > 0;
}

VariableDescription describeVariable(std::string_view name, const VariableScope &scope) {
	VariableDescription d;
	d.name = std::string(trimJs(name));
	auto hit = lookupVariable(d.name, scope);
	if (!hit) {
		d.originLabel = "Unresolved / not found";
		return d;
	}
	d.found = true;
	d.value = hit->row->value;
	d.secret = hit->row->secret;
	d.origin = hit->origin;
	// An empty value shows "(empty)" even for a secret row, so only non-empty secrets are masked.
	if (hit->row->value.empty()) {
		d.displayValue = "(empty)";
	} else if (hit->row->secret) {
		d.displayValue = "••••••••";
	} else {
		d.displayValue = hit->row->value;
	}
	switch (hit->origin) {
	case VariableOrigin::Environment: {
		auto label = trimJs(scope.environmentName.value_or(""));
		d.originLabel = label.empty() ? "Environment" : std::string(label);
		break;
	}
	case VariableOrigin::Collection: {
		auto label = trimJs(scope.collectionName.value_or(""));
		d.originLabel = label.empty() ? "Collection" : "Collection · " + std::string(label);
		break;
	}
	case VariableOrigin::Global:
		d.originLabel = "Globals";
		break;
	case VariableOrigin::WorkspaceVault:
		d.originLabel = "Workspace secret";
		break;
	}
	return d;
}

void ReferenceReport::addUnresolved(const std::string &name) {
	// The set keeps duplicates out while the vector keeps the order in which names were first met.
	if (seen_unresolved_.insert(name).second) {
		unresolved.push_back(name);
	}
}

void ReferenceReport::addDenied(const std::string &name) {
	if (seen_denied_.insert(name).second) {
		deniedSecrets.push_back(name);
	}
}

std::string substituteInto(std::string_view text, const VariableIndex &index, ReferenceReport &report) {
	std::string out;
	size_t copied = 0;
	// A reference's replacement is never scanned again because `at` jumps past it, so a value
	// containing "{{x}}" is inserted literally.
	for (size_t at = text.find("{{"); at != std::string_view::npos && at < text.size(); at = text.find("{{", at)) {
		size_t end = referenceEnd(text, at);
		if (end == std::string_view::npos) {
			// Moving on by one lets "{{{a}}" work: the match at 0 fails on the third brace, the
			// retry at 1 reads "{{a}}", and the output is "{" followed by the value of `a`.
			++at;
			continue;
		}
		// `copied` stays 0 until the first valid reference, so the reservation happens at most
		// once.
		if (copied == 0) {
			// Values are usually longer than their references: leave room so a large body
			// is not copied again half-way.
			out.reserve(text.size() + text.size() / 4);
		}
		out.append(text.substr(copied, at - copied));
		std::string_view name = trimJs(text.substr(at + 2, end - at - 4));
		if (auto hit = index.find(name)) {
			out += hit->row->value;
		} else {
			// The name is written back trimmed, so "{{ a }}" comes out as "{{a}}" when it cannot
			// be resolved.
			out += "{{";
			out += name;
			out += "}}";
			// Only names with no readable row are checked against the denied list, so a readable
			// row of the same name takes precedence.
			if (index.isDenied(name)) {
				report.addDenied(std::string(name));
			} else {
				report.addUnresolved(std::string(name));
			}
		}
		copied = end;
		at = end;
	}
	// Text with no valid reference is returned as an unchanged copy.
	if (copied == 0) {
		return std::string(text);
	}
	out.append(text.substr(copied));
	return out;
}

Substitution substituteVariables(std::string_view text, const VariableScope &scope) {
	ReferenceReport report;
	Substitution s;
	// Builds a fresh index for each call; callers that substitute many fields can share one
	// `VariableIndex` and one report instead.
	s.value = substituteInto(text, VariableIndex(scope), report);
	s.unresolved = std::move(report.unresolved);
	s.deniedSecrets = std::move(report.deniedSecrets);
	return s;
}

std::vector<VariableToken> splitVariableTokens(std::string_view text) {
	std::vector<VariableToken> tokens;
	size_t plain_start = 0;
	for (size_t at = text.find("{{"); at != std::string_view::npos && at < text.size(); at = text.find("{{", at)) {
		size_t end = referenceEnd(text, at);
		if (end == std::string_view::npos) {
			++at;
			continue;
		}
		if (at > plain_start) {
			tokens.push_back({false, std::string(text.substr(plain_start, at - plain_start)), {}});
		}
		// The token text keeps the braces and spaces while `name` is trimmed: "a{{ b }}c" gives
		// "a", then "{{ b }}" named "b", then "c"; an empty input gives no tokens.
		tokens.push_back({true, std::string(text.substr(at, end - at)), std::string(trimJs(text.substr(at + 2, end - at - 4)))});
		plain_start = end;
		at = end;
	}
	if (plain_start < text.size()) {
		tokens.push_back({false, std::string(text.substr(plain_start)), {}});
	}
	return tokens;
}

bool isSecretLookingName(std::string_view key) {
	// Matches the whole key case-insensitively and untrimmed: "apiKey" and "API-KEY" match,
	// "my_token" does not.
	static const std::regex pattern(
	    "^(token|password|passwd|secret|api[_-]?key|access[_-]?token|refresh[_-]?token|auth|authorization|bearer|client[_-]?secret)$",
	    std::regex::icase | std::regex::ECMAScript);
	return std::regex_match(key.begin(), key.end(), pattern);
}

void from_json(const json &j, VariableScope &scope) {
	// Resetting first means absent keys keep their defaults, and non-object input leaves an empty
	// scope.
	scope = VariableScope {};
	if (!j.is_object()) {
		return;
	}
	scope.environment = rowsFrom(j, "environment");
	scope.collection = rowsFrom(j, "collection");
	scope.global = rowsFrom(j, "global");
	scope.workspaceVault = rowsFrom(j, "workspaceVault");
	if (auto it = j.find("deniedVaultNames"); it != j.end() && it->is_array()) {
		for (const auto &name : *it) {
			// Non-string entries in the denied list are skipped.
			if (name.is_string()) {
				scope.deniedVaultNames.push_back(name.get<std::string>());
			}
		}
	}
	scope.environmentName = bridge::optionalString(j, "environmentName");
	scope.collectionName = bridge::optionalString(j, "collectionName");
}

void to_json(json &j, const VariableDescription &d) {
	j = json {
	    {"name", d.name},
	    {"found", d.found},
	    {"value", d.value ? json(*d.value) : json(nullptr)},
	    {"secret", d.secret},
	    {"displayValue", d.displayValue},
	    {"origin", d.origin ? json(std::string(originName(*d.origin))) : json(nullptr)},
	    {"originLabel", d.originLabel},
	};
}

void to_json(json &j, const VariableToken &t) {
	if (t.reference) {
		j = json {{"kind", "reference"}, {"text", t.text}, {"name", t.name}};
	} else {
		j = json {{"kind", "text"}, {"text", t.text}};
	}
}

void to_json(json &j, const Substitution &s) {
	j = json {{"value", s.value}, {"unresolved", s.unresolved}, {"deniedSecrets", s.deniedSecrets}};
}

} // namespace zephra::pipeline
