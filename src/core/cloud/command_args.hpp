#pragma once

// Reading the arguments of the cloud's bridge commands: the table has already checked their
// types, so these only pick a value out or give the empty answer. Also the names every cloud
// command file declares its commands with.

#include "bridge/command_table.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zephra::cloud {

using bridge::ArgSpec;
using bridge::JsonType;
using bridge::Outcome;
using nlohmann::json;

// The text under `key`, or "" when it is missing or not text.
inline std::string textArg(const nlohmann::json &args, const char *key) {
	auto it = args.find(key);
	return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The text under `key`, or nothing when it is missing, null, empty or not text.
inline std::optional<std::string> optTextArg(const nlohmann::json &args, const char *key) {
	std::string text = textArg(args, key);
	return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// An answer's `error` member: null on success ("" error), else the text.
inline nlohmann::json errorOrNull(const std::string &error) {
	return error.empty() ? nlohmann::json(nullptr) : nlohmann::json(error);
}

// The text items of the array under `key` (other items skipped).
inline std::vector<std::string> textListArg(const nlohmann::json &args, const char *key) {
	std::vector<std::string> out;
	auto it = args.find(key);
	if (it != args.end() && it->is_array()) {
		for (const auto &item : *it) {
			if (item.is_string()) {
				out.push_back(item.get<std::string>());
			}
		}
	}
	return out;
}

} // namespace zephra::cloud
