#pragma once

// The code snippet targets, their per-target settings and how those settings are read back
// from the preference store.

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zephra::prefs {
class PreferenceStore;
}

namespace zephra::interchange {

struct SnippetTarget {
	std::string_view id;
	std::string_view language;
	std::string_view variant;
	std::string_view label;
};

// In selector order.
extern const std::array<SnippetTarget, 35> SNIPPET_TARGETS;

inline constexpr std::string_view DEFAULT_SNIPPET_TARGET = "javascript-fetch";
inline constexpr std::string_view SNIPPET_TARGET_KEY = "zephra.codeSnippetTarget";
inline constexpr std::string_view SNIPPET_SETTINGS_KEY = "zephra.codeSnippetSettings";
inline constexpr int MAX_INDENT_COUNT = 16;

const SnippetTarget *findSnippetTarget(std::string_view id);

// The colouring language of a target (js, python, shell, …).
std::string_view snippetColouringLanguage(std::string_view id);

struct SnippetSettings {
	int indentCount = 2;               // 0 = the language's default
	std::string indentType = "Space";  // "Space" or "Tab"
	long long requestTimeout = 0;      // ms; 0 = none
	bool trimRequestBody = true;
	bool includeBoilerplate = false;
	bool followRedirect = true;
};

// Reads stored or user-given settings with every field normalised (missing object → defaults).
SnippetSettings normaliseSnippetSettings(const nlohmann::json &value);
nlohmann::json snippetSettingsToJson(const SnippetSettings &settings);

// The text of one indentation level for a target.
std::string snippetIndentUnit(std::string_view target_id, const SnippetSettings &settings);

// Preference-store side: the selected target (unknown or missing → javascript-fetch) and a
// target's settings (unparsable store → defaults). Writing merges `changes` into the target's
// current settings, normalises them and rewrites the whole settings object.
std::string loadSnippetTarget(const prefs::PreferenceStore &store);
void saveSnippetTarget(prefs::PreferenceStore &store, std::string_view target_id);
SnippetSettings loadSnippetSettings(const prefs::PreferenceStore &store, std::string_view target_id);
SnippetSettings saveSnippetSettings(prefs::PreferenceStore &store, std::string_view target_id,
                                    const nlohmann::json &changes);

} // namespace zephra::interchange
