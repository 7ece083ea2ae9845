#pragma once
// Turns the REST interface's query syntax (select with embedded resources, column filters,
// order, limit/offset) into SQL fragments. Identifiers are checked against the schema and quoted;
// every value becomes a numbered parameter appended to `params`.
#include "cloud_server/pg.hpp"
#include "cloud_server/schema_cache.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zephra::cloud {

// A refused query, in the REST error shape.
struct RestError {
	int status = 400;
	std::string code;
	std::string message;
	std::string details;
	std::string hint;
};

struct SelectItem {
	std::string alias;  // output key; empty = the name itself
	std::string name;   // column, or table of an embedded resource
	std::string hint;   // text after "!" (foreign key name or column) for embeds
	std::string cast;   // "::type" of a column
	bool star = false;
	bool embed = false;
	std::vector<SelectItem> children;
};

struct SelectParse {
	std::vector<SelectItem> items;
	std::optional<RestError> error;
};
SelectParse parseSelect(const std::string& text);

// The select list for table alias `_t{depth}`, with embedded resources as correlated subqueries.
std::optional<RestError> buildSelectList(const Schema& schema, const TableInfo& table,
                                         const std::vector<SelectItem>& items, int depth, std::string& out);

// "a.b" query keys that are not filters.
bool isReservedParam(const std::string& key);

// The WHERE conditions of every filter parameter, joined with AND ("TRUE" when none).
std::optional<RestError> buildFilters(const TableInfo& table,
                                      const std::vector<std::pair<std::string, std::string>>& query,
                                      PgParams& params, std::string& out);

std::optional<RestError> buildOrder(const TableInfo& table, const std::string& order, std::string& out);

// Checks a comma list of column names (columns=, on_conflict=).
std::optional<RestError> checkColumnList(const TableInfo& table, const std::string& list,
                                         std::vector<std::string>& out);

RestError unknownColumn(const TableInfo& table, const std::string& column);

}  // namespace zephra::cloud
