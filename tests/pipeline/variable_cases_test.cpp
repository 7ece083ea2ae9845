// The editor tokenises and looks up variables itself on every keystroke; this runs the same
// table of cases as its Vitest suite, so the core's rules and the page's cannot drift apart.
#include "pipeline/variables.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zephra::pipeline {
namespace {

using nlohmann::json;

json sharedCases() {
	std::ifstream in(VARIABLE_CASES_FILE, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return json::parse(text.str());
}

TEST(SharedVariableCases, Tokens) {
	json cases = sharedCases()["tokens"];
	ASSERT_FALSE(cases.empty());
	for (const auto &c : cases) {
		json got = json::array();
		for (const auto &token : splitVariableTokens(c["text"].get<std::string>())) {
			got.push_back(token.reference ? json {"reference", token.text, token.name} : json {"text", token.text});
		}
		EXPECT_EQ(got, c["segments"]) << c["label"].get<std::string>();
	}
}

TEST(SharedVariableCases, Lookups) {
	json cases = sharedCases()["lookups"];
	ASSERT_FALSE(cases.empty());
	for (const auto &c : cases) {
		VariableScope scope = c["scope"].get<VariableScope>();
		json got = describeVariable(c["name"].get<std::string>(), scope);
		EXPECT_EQ(got, c["description"]) << c["label"].get<std::string>();
		// Substitution finds exactly what the description finds.
		std::string reference = "{{" + c["name"].get<std::string>() + "}}";
		auto substituted = substituteVariables(reference, scope);
		if (c["description"]["found"].get<bool>()) {
			EXPECT_EQ(substituted.value, c["description"]["value"].get<std::string>()) << c["label"].get<std::string>();
		} else {
			EXPECT_EQ(substituted.value, "{{" + c["description"]["name"].get<std::string>() + "}}")
			    << c["label"].get<std::string>();
		}
	}
}

} // namespace
} // namespace zephra::pipeline
