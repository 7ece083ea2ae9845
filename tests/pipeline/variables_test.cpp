/*
 * Checks the variable pipeline against hand-built scopes. It covers substitution over one scope,
 * lookup precedence across environment, collection, globals and workspace vault, the description
 * shown for a hit or a miss, how text splits into literal and reference tokens, the
 * secret-looking-name test, and reading a scope from JSON. Each test fills a VariableScope, pushes
 * a table of cases through one public function and checks every field of the result. The case's
 * input is streamed as the failure message, so a broken row names itself.
 */
#include "pipeline/variables.hpp"

#include "pipeline_fixtures.hpp"

#include <gtest/gtest.h>

namespace zephra::pipeline {
namespace {

using testing::var;

// Substitution makes one pass only: "a" holds "{{b}}", and that text is inserted as it stands
// instead of being resolved again. So "{{a}}{{b}}" becomes "{{b}}x", not "xx".
TEST(Substitution, CasesOverOneScope) {
	VariableScope scope;
	scope.environment = {var("a", "{{b}}"), var("b", "x"), var("host", "example.test"), var("empty", "")};
	// A name listed as a denied vault name that no scope defines goes into deniedSecrets rather
	// than unresolved, as the "{{vaulted}}" case shows, while "{{other}}" goes into unresolved.
	scope.deniedVaultNames = {"vaulted"};
	struct Case {
		const char *text;
		const char *value;
		std::vector<std::string> unresolved;
		std::vector<std::string> denied;
	};
	// Traces for the brace cases: in "{{{b}}" the first brace stays literal and "{{b}}" becomes x,
	// giving "{x". "{{}}" has nothing inside and is not a reference at all, so it reports nothing,
	// unlike "{{ }}", which is a reference with an empty name.
	const Case cases[] = {
	    // One pass: a value holding a reference is inserted literally.
	    {"{{a}}{{b}}", "{{b}}x", {}, {}},
	    {"{{ host }}/{{host}}", "example.test/example.test", {}, {}},
	    {"[{{empty}}]", "[]", {}, {}},
	    // Only blanks inside: a reference with an empty name, never found.
	    {"{{ }}", "{{}}", {""}, {}},
	    // Braces may not occur inside a reference.
	    {"{{a{b}}", "{{a{b}}", {}, {}},
	    {"{{{b}}", "{x", {}, {}},
	    {"{{}}", "{{}}", {}, {}},
	    {"{{b}", "{{b}", {}, {}},
	    // Unknown names stay, trimmed, and are listed once in first-seen order.
	    {"{{ zz }}-{{yy}}-{{zz}}", "{{zz}}-{{yy}}-{{zz}}", {"zz", "yy"}, {}},
	    {"{{vaulted}} {{other}} {{vaulted}}", "{{vaulted}} {{other}} {{vaulted}}", {"other"}, {"vaulted"}},
	    {"no references", "no references", {}, {}},
	    {"{{b}}é{{b}}", "xéx", {}, {}},
	};
	// Each case checks the output text and both lists. The lists keep first-seen order with
	// repeats dropped, so "zz" appears once even though it is referenced twice.
	for (const auto &c : cases) {
		auto s = substituteVariables(c.text, scope);
		EXPECT_EQ(s.value, c.value) << c.text;
		EXPECT_EQ(s.unresolved, c.unresolved) << c.text;
		EXPECT_EQ(s.deniedSecrets, c.denied) << c.text;
	}
}

// Row rules: the last of equal keys wins, disabled rows are skipped, keys and the looked-up name
// are trimmed, and matching is case-sensitive. Precedence runs environment, then collection, then
// globals, then workspace vault.
TEST(Lookup, PrecedenceAndRowRules) {
	VariableScope scope;
	scope.environment = {var("host", "first"), var("host", "second"), var("off", "x", false), var(" padded ", "p"),
	                     var("Case", "upper")};
	scope.collection = {var("shared", "collection"), var("colOnly", "c"), var("both", "collection")};
	scope.global = {var("shared", "global"), var("both", "global"), var("denied", "from globals"), var("globOnly", "g")};
	// "globOnly" is defined in both globals and the vault, so its case shows globals winning over
	// the vault.
	scope.workspaceVault = {var("vaultOnly", "v", true, true, "vault:vaultOnly"), var("globOnly", "vault")};
	// Added after the other scopes are filled, so that "both" exists in environment, collection
	// and globals at once; its case resolves to the environment row.
	scope.environment.push_back(var("both", "environment"));
	// "denied" is on the denied list but is also defined in globals, so its lookup still resolves
	// to the globals row.
	scope.deniedVaultNames = {"denied"};

	struct Case {
		const char *name;
		std::optional<std::string> value;
		std::optional<VariableOrigin> origin;
	};
	const Case cases[] = {
	    {"host", "second", VariableOrigin::Environment},          // last of equal keys wins
	    {"off", std::nullopt, std::nullopt},                        // disabled rows never match
	    {"padded", "p", VariableOrigin::Environment},              // keys are trimmed
	    {"  host ", "second", VariableOrigin::Environment},        // and so is the name
	    {"case", std::nullopt, std::nullopt},                       // case-sensitive
	    {"shared", "collection", VariableOrigin::Collection},      // collection beats globals
	    {"both", "environment", VariableOrigin::Environment},      // environment beats both
	    {"globOnly", "g", VariableOrigin::Global},                 // globals beat the vault
	    {"vaultOnly", "v", VariableOrigin::WorkspaceVault},
	    {"denied", "from globals", VariableOrigin::Global},        // a denied name defined elsewhere resolves
	    {"", std::nullopt, std::nullopt},
	};
	// The ASSERT on presence comes first, so *c.value and *c.origin below are only read when the
	// case expects a hit.
	for (const auto &c : cases) {
		auto hit = lookupVariable(c.name, scope);
		ASSERT_EQ(hit.has_value(), c.value.has_value()) << c.name;
		if (hit) {
			EXPECT_EQ(hit->row->value, *c.value) << c.name;
			EXPECT_EQ(hit->origin, *c.origin) << c.name;
		}
	}
	// The denied name that globals define is neither reported nor left in the text.
	auto s = substituteVariables("{{denied}}", scope);
	// Substitution agrees with the lookup. A denied name that resolves elsewhere is replaced, and
	// neither list mentions it.
	EXPECT_EQ(s.value, "from globals");
	EXPECT_TRUE(s.deniedSecrets.empty());
	EXPECT_TRUE(s.unresolved.empty());
}

// A key made only of blanks trims to the empty string and never matches. So "{{ }}" still reports
// one unresolved entry whose name is empty.
TEST(Lookup, BlankKeysNeverMatch) {
	VariableScope scope;
	scope.environment = {var("   ", "blank key")};
	EXPECT_FALSE(lookupVariable("", scope));
	EXPECT_EQ(substituteVariables("{{ }}", scope).unresolved, std::vector<std::string> {""});
}

// Descriptions mask secret values with a fixed mask string and show "(empty)" for an empty secret.
// The label names the source, using the trimmed environment or collection name where one is set.
TEST(Describe, LabelsAndDisplayValues) {
	VariableScope scope;
	scope.environment = {var("plain", "v"), var("secret", "s3cr3t", true, true), var("emptySecret", "", true, true)};
	scope.collection = {var("col", "c")};
	scope.global = {var("glob", "g")};
	scope.workspaceVault = {var("vault", "vv", true, true, "vault:vault")};
	// The surrounding blanks are trimmed away, so the labels read "Staging" and "Collection ·
	// Shop".
	scope.environmentName = "  Staging  ";
	scope.collectionName = " Shop ";

	struct Case {
		const char *name;
		bool found;
		const char *display;
		const char *label;
		bool secret;
	};
	const Case cases[] = {
	    {"plain", true, "v", "Staging", false},
	    {"secret", true, "••••••••", "Staging", true},
	    {"emptySecret", true, "(empty)", "Staging", true},
	    {"col", true, "c", "Collection · Shop", false},
	    {"glob", true, "g", "Globals", false},
	    {"vault", true, "••••••••", "Workspace secret", true},
	    {"missing", false, "", "Unresolved / not found", false},
	};
	// For a miss, found is false, value is absent, displayValue is empty and the label is the
	// fixed "Unresolved / not found".
	for (const auto &c : cases) {
		auto d = describeVariable(c.name, scope);
		EXPECT_EQ(d.found, c.found) << c.name;
		EXPECT_EQ(d.displayValue, c.display) << c.name;
		EXPECT_EQ(d.originLabel, c.label) << c.name;
		EXPECT_EQ(d.secret, c.secret) << c.name;
		EXPECT_EQ(d.value.has_value(), c.found) << c.name;
	}
	// Only the display is masked. The description's value field still carries the real secret.
	auto secret = describeVariable("secret", scope);
	EXPECT_EQ(secret.value, "s3cr3t"); // the real value stays available to the caller

	// Blank labels fall back to the scope's name.
	scope.environmentName = "   ";
	// A name made only of blanks and a missing name both fall back to the generic "Environment"
	// and "Collection" labels.
	scope.collectionName = std::nullopt;
	EXPECT_EQ(describeVariable("plain", scope).originLabel, "Environment");
	EXPECT_EQ(describeVariable("col", scope).originLabel, "Collection");

	// In the JSON form, a miss writes null for value and origin, and a hit writes its origin as a
	// lower-case word such as "global".
	nlohmann::json missing = describeVariable("missing", scope);
	EXPECT_TRUE(missing["value"].is_null());
	EXPECT_TRUE(missing["origin"].is_null());
	nlohmann::json found = describeVariable("glob", scope);
	EXPECT_EQ(found["origin"], "global");
}

// Splitting loses nothing: joining the token texts gives back the input exactly, malformed braces
// included.
TEST(Tokens, SplitKeepsTheTextWhole) {
	struct Case {
		const char *text;
		std::vector<std::pair<bool, std::string>> tokens; // reference?, text
	};
	// "{{{a}}}" splits into a literal "{", the reference "{{a}}" and a literal "}". A reference
	// token's text keeps its inner blanks, while its name is trimmed, as the final check after the
	// loop shows.
	const Case cases[] = {
	    {"", {}},
	    {"plain", {{false, "plain"}}},
	    {"{{a}}", {{true, "{{a}}"}}},
	    {"x{{ a }}y{{b}}", {{false, "x"}, {true, "{{ a }}"}, {false, "y"}, {true, "{{b}}"}}},
	    {"{{a{b}}", {{false, "{{a{b}}"}}},
	    {"{{{a}}}", {{false, "{"}, {true, "{{a}}"}, {false, "}"}}},
	};
	for (const auto &c : cases) {
		auto tokens = splitVariableTokens(c.text);
		ASSERT_EQ(tokens.size(), c.tokens.size()) << c.text;
		std::string joined;
		for (size_t i = 0; i < tokens.size(); ++i) {
			EXPECT_EQ(tokens[i].reference, c.tokens[i].first) << c.text;
			EXPECT_EQ(tokens[i].text, c.tokens[i].second) << c.text;
			joined += tokens[i].text;
		}
		EXPECT_EQ(joined, c.text);
	}
	EXPECT_EQ(splitVariableTokens("{{ a }}")[0].name, "a");
}

// The whole key must match one of the listed forms, ignoring case. "my_token", "token2",
// "api__key" and " token" fail because extra characters, including a leading blank, are neither
// trimmed nor ignored.
TEST(SecretLookingNames, WholeKeyIgnoringCase) {
	const std::pair<const char *, bool> cases[] = {
	    {"token", true},         {"TOKEN", true},          {"Password", true},      {"passwd", true},
	    {"secret", true},        {"apikey", true},         {"api_key", true},       {"API-KEY", true},
	    {"access_token", true},  {"accessToken", true},    {"refresh-token", true}, {"auth", true},
	    {"Authorization", true}, {"bearer", true},         {"client_secret", true}, {"clientsecret", true},
	    {"my_token", false},     {"token2", false},        {"api__key", false},     {"authentication", false},
	    {"", false},             {" token", false},
	};
	for (const auto &[key, expected] : cases) {
		EXPECT_EQ(isSecretLookingName(key), expected) << key;
	}
}

// Reading a scope from JSON drops anything of the wrong type: the 7 in the environment list, a
// collection given as a string, and the 3 among the denied names. A null environment name reads as
// no name.
TEST(ScopeJson, ReadsRowsAndIgnoresWrongTypes) {
	auto scope = nlohmann::json {
	    {"environment", {{{"id", "1"}, {"key", "a"}, {"value", "1"}, {"enabled", true}, {"secret", false}}, 7}},
	    {"collection", "not a list"},
	    {"deniedVaultNames", {"x", 3}},
	    {"environmentName", nullptr},
	    {"collectionName", "Shop"},
	}.get<VariableScope>();
	ASSERT_EQ(scope.environment.size(), 1u);
	EXPECT_EQ(scope.environment[0].key, "a");
	EXPECT_TRUE(scope.collection.empty());
	EXPECT_EQ(scope.deniedVaultNames, std::vector<std::string> {"x"});
	EXPECT_FALSE(scope.environmentName);
	EXPECT_EQ(scope.collectionName, "Shop");
}

} // namespace
} // namespace zephra::pipeline
