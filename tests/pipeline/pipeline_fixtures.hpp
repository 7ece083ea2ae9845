/*
 * Builders for the pipeline test rows: var makes a VariableRow and kv a KeyValueRow, both enabled
 * by default, with an id derived from the key unless one is given.
 */
#pragma once

#include "data/records.hpp"
#include "pipeline/variables.hpp"

#include <string>
#include <vector>

namespace zephra::pipeline::testing {

inline data::VariableRow var(std::string key, std::string value, bool enabled = true, bool secret = false,
                             std::string id = {}) {
	// An empty id means "derive one", so var("host", ...) gets id-host. Because of this, a test
	// cannot build a row with an empty id.
	return data::VariableRow {id.empty() ? "id-" + key : std::move(id), std::move(key), std::move(value), enabled, secret};
}

inline data::KeyValueRow kv(std::string key, std::string value, bool enabled = true, std::string id = {}) {
	return data::KeyValueRow {id.empty() ? "row-" + key : std::move(id), std::move(key), std::move(value), enabled};
}

} // namespace zephra::pipeline::testing
