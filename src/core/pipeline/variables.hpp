#pragma once

#include "data/records.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zephra::pipeline {

// Where a variable's value comes from, in the order they are searched.
enum class VariableOrigin { Environment, Collection, Global, WorkspaceVault };
// `environment`, `collection`, `global`, `workspaceVault`.
std::string_view originName(VariableOrigin origin);

// Everything a `{{name}}` may resolve against. Secret rows carry their real values here.
struct VariableScope {
	std::vector<data::VariableRow> environment; // active environment; empty when none
	std::vector<data::VariableRow> collection;
	std::vector<data::VariableRow> global;
	std::vector<data::VariableRow> workspaceVault; // shared secrets the user may read
	std::vector<std::string> deniedVaultNames;      // shared secrets that exist but are not readable
	std::optional<std::string> environmentName;
	std::optional<std::string> collectionName;
};

struct VariableHit {
	const data::VariableRow *row; // points into the scope that was searched
	VariableOrigin origin;
};

// Enabled rows with a non-blank key take part; keys compare trimmed and case-sensitively; the
// last of several equal keys in one list wins; the first scope with a hit wins.
std::optional<VariableHit> lookupVariable(std::string_view name, const VariableScope &scope);

// The scope flattened into one table by trimmed key, so that substituting many references
// (a whole request) costs one hash lookup each. Holds pointers into the scope it was built
// from, which must outlive it.
class VariableIndex {
public:
	explicit VariableIndex(const VariableScope &scope);
	// Same answer as lookupVariable; `name` must already be trimmed.
	std::optional<VariableHit> find(std::string_view name) const;
	bool isDenied(std::string_view name) const;

private:
	std::unordered_map<std::string_view, VariableHit> hits_;
	std::unordered_set<std::string_view> denied_;
};

// What hover cards and suggestion rows show for one name.
struct VariableDescription {
	std::string name;
	bool found = false;
	std::optional<std::string> value;
	bool secret = false;
	std::string displayValue;
	std::optional<VariableOrigin> origin;
	std::string originLabel;
};
VariableDescription describeVariable(std::string_view name, const VariableScope &scope);

// Names met while substituting, each once, in first-seen order. One report may collect the
// names of many texts (all fields of one request).
struct ReferenceReport {
	std::vector<std::string> unresolved;
	std::vector<std::string> deniedSecrets;

	void addUnresolved(const std::string &name);
	void addDenied(const std::string &name);

private:
	std::unordered_set<std::string> seen_unresolved_;
	std::unordered_set<std::string> seen_denied_;
};

// One pass over `text`: each reference is replaced by its variable's value (which is never
// scanned again); an unknown one stays as `{{name}}` with the name trimmed and is reported.
std::string substituteInto(std::string_view text, const VariableIndex &index, ReferenceReport &report);

struct Substitution {
	std::string value;
	std::vector<std::string> unresolved;
	std::vector<std::string> deniedSecrets;
};
Substitution substituteVariables(std::string_view text, const VariableScope &scope);

// A run of plain text, or one reference with its trimmed name.
struct VariableToken {
	bool reference = false;
	std::string text;
	std::string name; // empty for plain text
};
// Plain and reference segments in order; joining their texts gives the input back.
std::vector<VariableToken> splitVariableTokens(std::string_view text);

// Whole-key, case-insensitive guess that a variable holds a secret (token, password, api key…).
bool isSecretLookingName(std::string_view key);

// ---- JSON forms (camel-case keys, as the UI holds them) ------------------------------------

void from_json(const nlohmann::json &j, VariableScope &scope);
void to_json(nlohmann::json &j, const VariableDescription &d);
void to_json(nlohmann::json &j, const VariableToken &t);
void to_json(nlohmann::json &j, const Substitution &s);

} // namespace zephra::pipeline
