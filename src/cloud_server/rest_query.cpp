/*
 * Parses the query syntax of the REST interface (select lists with embeds, filters, ordering,
 * column lists) into SQL fragments over the alias _t0, with _t1, _t2 and so on for nested embeds,
 * checked against the schema cache. parseSelect produces SelectItem trees. buildSelectList turns
 * them into a select list and uses findRelation to join each embedded table through a foreign key.
 * buildFilters appends operand values to PgParams and returns a WHERE body that refers to them by
 * placeholder. Names are checked against the table and quoted with quoteIdent; problems come back
 * as RestError values, mostly with status 400.
 */
#include "cloud_server/rest_query.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cctype>

namespace zephra::cloud {

namespace {

// Splits at commas outside parentheses and double quotes.
std::optional<std::vector<std::string>> splitTop(const std::string& text) {
	// Example: "a,b(c,d),e" gives "a", "b(c,d)" and "e". Quotes stay in the parts, empty text
	// gives one empty part, and unbalanced parentheses or an open quote give nullopt.
	std::vector<std::string> parts;
	std::string current;
	int depth = 0;
	bool quoted = false;
	for (char c : text) {
		if (c == '"') quoted = !quoted;
		if (!quoted) {
			if (c == '(') ++depth;
			if (c == ')' && --depth < 0) return std::nullopt;
			if (c == ',' && depth == 0) {
				parts.push_back(current);
				current.clear();
				continue;
			}
		}
		current += c;
	}
	if (depth != 0 || quoted) return std::nullopt;
	parts.push_back(current);
	return parts;
}

bool plainName(const std::string& s) {
	// Allows only letters, digits and underscores, which is what lets a cast name be appended to
	// SQL without quoting.
	return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

RestError parseError(const std::string& what, const std::string& near) {
	return {400, "PGRST100", "\"failed to parse " + what + " (" + near + ")\"", {}, {}};
}

std::string tableAlias(int depth) { return "_t" + std::to_string(depth); }

}  // namespace

RestError unknownColumn(const TableInfo& table, const std::string& column) {
	return {400, "42703", "column " + table.name + "." + column + " does not exist", {}, {}};
}

// Each part is split in this order: the embed's parenthesised children (parsed recursively), then
// "::" cast, then "alias:" prefix, then "!" hint. Example: "n:name::text" gives alias n, name name
// and cast text.
SelectParse parseSelect(const std::string& text) {
	SelectParse out;
	auto parts = splitTop(text);
	if (!parts) {
		out.error = parseError("select", text);
		return out;
	}
	for (const auto& raw : *parts) {
		std::string part = base::trimmed(raw);
		SelectItem item;
		if (part == "*") {
			item.star = true;
			out.items.push_back(item);
			continue;
		}
		std::string head = part;
		size_t paren = part.find('(');
		if (paren != std::string::npos) {
			// Anything after the closing parenthesis, as in "a(b)c", is refused.
			if (part.back() != ')') {
				out.error = parseError("select", part);
				return out;
			}
			head = base::trimmed(part.substr(0, paren));
			auto inner = parseSelect(part.substr(paren + 1, part.size() - paren - 2));
			if (inner.error) return inner;
			item.embed = true;
			item.children = std::move(inner.items);
		}
		size_t cast = head.find("::");
		if (cast != std::string::npos) {
			item.cast = head.substr(cast + 2);
			head = head.substr(0, cast);
		}
		size_t colon = head.find(':');
		if (colon != std::string::npos) {
			item.alias = base::trimmed(head.substr(0, colon));
			head = base::trimmed(head.substr(colon + 1));
		}
		size_t bang = head.find('!');
		if (bang != std::string::npos) {
			item.hint = head.substr(bang + 1);
			head = head.substr(0, bang);
		}
		item.name = base::trimmed(head);
		// Every name must be plain, so an empty part from a trailing comma is refused. A cast on
		// an embed is also rejected.
		bool ok = plainName(item.name) && (item.alias.empty() || plainName(item.alias)) &&
		          (item.hint.empty() || plainName(item.hint)) && (item.cast.empty() || plainName(item.cast)) &&
		          !(item.embed && !item.cast.empty());
		if (!ok) {
			out.error = parseError("select", part);
			return out;
		}
		out.items.push_back(std::move(item));
	}
	return out;
}

namespace {

struct Relation {
	// True when the parent holds the foreign key, so each parent row matches at most one child
	// row.
	bool to_one = false;
	// pairs of (column of the embedded table, column of the parent table)
	std::vector<std::pair<std::string, std::string>> join;
};

std::optional<Relation> findRelation(const Schema& schema, const TableInfo& parent, const TableInfo& child,
                                     const std::string& hint, std::optional<RestError>& error) {
	std::vector<Relation> found;
	// An empty hint matches every key; otherwise the hint must be the key's name or its single
	// column.
	auto matches = [&](const ForeignKey& fk) {
		return hint.empty() || fk.name == hint ||
		       (fk.columns.size() == 1 && fk.columns[0] == hint);
	};
	for (const auto& fk : schema.foreign_keys) {
		if (!matches(fk)) continue;
		if (fk.table == parent.name && fk.ref_table == child.name) {
			Relation r{true, {}};
			// The parent references the child, so the child's referenced columns are joined to the
			// parent's referencing columns.
			for (size_t i = 0; i < fk.columns.size(); ++i) r.join.emplace_back(fk.ref_columns[i], fk.columns[i]);
			found.push_back(r);
		} else if (fk.table == child.name && fk.ref_table == parent.name) {
			Relation r{false, {}};
			// The child references the parent, so one parent row may have many child rows.
			for (size_t i = 0; i < fk.columns.size(); ++i) r.join.emplace_back(fk.columns[i], fk.ref_columns[i]);
			found.push_back(r);
		}
	}
	if (found.empty()) {
		// Two tables keyed by the same outside row (a profile and a membership both pointing at
		// auth.users): the child's primary key references what the parent's column references.
		for (const auto& pfk : schema.foreign_keys) {
			if (pfk.table != parent.name || pfk.columns.size() != 1 || !matches(pfk)) continue;
			for (const auto& cfk : schema.foreign_keys) {
				if (cfk.table != child.name || cfk.ref_table != pfk.ref_table || cfk.columns != child.primary_key ||
				    cfk.ref_columns != pfk.ref_columns)
					continue;
				found.push_back(Relation{true, {{cfk.columns[0], pfk.columns[0]}}});
			}
		}
	}
	if (found.empty()) {
		error = RestError{400, "PGRST200",
		                  "Could not find a relationship between '" + parent.name + "' and '" + child.name +
		                      "' in the schema cache",
		                  {}, {}};
		return std::nullopt;
	}
	// Ambiguity is reported with status 300 and a hint to name the key, instead of picking one
	// silently.
	if (found.size() > 1) {
		error = RestError{300, "PGRST201",
		                  "Could not embed because more than one relationship was found for '" + parent.name +
		                      "' and '" + child.name + "'",
		                  {}, "Name the foreign key after '!' to choose one."};
		return std::nullopt;
	}
	return found[0];
}

}  // namespace

std::optional<RestError> buildSelectList(const Schema& schema, const TableInfo& table,
                                         const std::vector<SelectItem>& items, int depth, std::string& out) {
	// Nesting deeper than depth 8 is refused.
	if (depth > 8) return RestError{400, "PGRST100", "embedding is nested too deeply", {}, {}};
	std::string alias = tableAlias(depth);
	std::vector<std::string> fields;
	for (const auto& item : items) {
		if (item.star) {
			fields.push_back(alias + ".*");
			continue;
		}
		std::string key = item.alias.empty() ? item.name : item.alias;
		if (!item.embed) {
			if (!table.hasColumn(item.name)) return unknownColumn(table, item.name);
			std::string expr = alias + "." + quoteIdent(item.name);
			if (!item.cast.empty()) expr += "::" + item.cast;
			fields.push_back(expr + " AS " + quoteIdent(key));
			continue;
		}
		const TableInfo* child = schema.table(item.name);
		if (!child)
			return RestError{400, "PGRST200",
			                 "Could not find a relationship between '" + table.name + "' and '" + item.name +
			                     "' in the schema cache",
			                 {}, {}};
		std::optional<RestError> error;
		auto relation = findRelation(schema, table, *child, item.hint, error);
		if (!relation) return error;
		std::string inner;
		std::vector<SelectItem> children = item.children;
		// An embed with no listed children, such as "author()", returns all of the child's
		// columns.
		if (children.empty()) {
			children.emplace_back();
			children.back().star = true;
		}
		if (auto e = buildSelectList(schema, *child, children, depth + 1, inner)) return e;
		std::string child_alias = tableAlias(depth + 1);
		std::string where;
		for (const auto& [child_col, parent_col] : relation->join) {
			if (!where.empty()) where += " AND ";
			where += child_alias + "." + quoteIdent(child_col) + " = " + alias + "." + quoteIdent(parent_col);
		}
		std::string from = "SELECT " + inner + " FROM public." + quoteIdent(child->name) + " AS " + child_alias +
		                   " WHERE " + where;
		// A to-one embed yields one JSON object, or NULL when nothing matches; a to-many embed
		// yields an array, "[]" when empty. The _e<depth> aliases differ at each level, so nested
		// subqueries do not collide.
		std::string sub = relation->to_one
		                      ? "(SELECT row_to_json(_e" + std::to_string(depth) + ") FROM (" + from + " LIMIT 1) _e" +
		                            std::to_string(depth) + ")"
		                      : "(SELECT coalesce(json_agg(_e" + std::to_string(depth) + "), '[]'::json) FROM (" +
		                            from + ") _e" + std::to_string(depth) + ")";
		fields.push_back(sub + " AS " + quoteIdent(key));
	}
	// An empty item list selects the whole row.
	if (fields.empty()) fields.push_back(alias + ".*");
	out.clear();
	for (size_t i = 0; i < fields.size(); ++i) out += (i ? ", " : "") + fields[i];
	return std::nullopt;
}

// These keys are never treated as column filters, so a column with one of these names cannot be
// filtered on.
bool isReservedParam(const std::string& key) {
	return key == "select" || key == "order" || key == "limit" || key == "offset" || key == "on_conflict" ||
	       key == "columns" || key == "apikey";
}

namespace {

// "(a,b,\"c,d\")" → its elements.
std::optional<std::vector<std::string>> parseList(const std::string& text) {
	if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::nullopt;
	std::vector<std::string> out;
	std::string current;
	bool quoted = false;
	std::string body = text.substr(1, text.size() - 2);
	if (body.empty()) return out;
	for (size_t i = 0; i < body.size(); ++i) {
		char c = body[i];
		if (c == '"') {
			quoted = !quoted;
			continue;
		}
		if (c == '\\' && quoted && i + 1 < body.size()) {
			current += body[++i];
			continue;
		}
		if (c == ',' && !quoted) {
			out.push_back(current);
			current.clear();
			continue;
		}
		current += c;
	}
	if (quoted) return std::nullopt;
	out.push_back(current);
	return out;
}

// The placeholder number is the value's position in params, so parameters bound earlier (such as
// an update's body at $1) shift it.
std::string param(PgParams& params, std::optional<std::string> value) {
	params.push_back(std::move(value));
	return "$" + std::to_string(params.size());
}

}  // namespace

std::optional<RestError> buildFilters(const TableInfo& table,
                                      const std::vector<std::pair<std::string, std::string>>& query,
                                      PgParams& params, std::string& out) {
	std::vector<std::string> conditions;
	for (const auto& [key, value] : query) {
		// Repeated keys each add their own condition, and all conditions are joined with AND.
		if (isReservedParam(key)) continue;
		if (key == "or" || key == "and" || key == "not.or" || key == "not.and")
			return RestError{400, "PGRST100", "logical filters ('" + key + "') are not supported by this server", {}, {}};
		if (!table.hasColumn(key)) return unknownColumn(table, key);
		std::string rest = value;
		bool negate = false;
		// "not." wraps the finished condition in NOT (...), for any operator.
		if (rest.rfind("not.", 0) == 0) {
			negate = true;
			rest = rest.substr(4);
		}
		size_t dot = rest.find('.');
		if (dot == std::string::npos) return parseError("filter", value);
		std::string op = rest.substr(0, dot);
		std::string operand = rest.substr(dot + 1);
		std::string column = "_t0." + quoteIdent(key);
		std::string condition;
		static const std::vector<std::pair<std::string, std::string>> comparisons = {
		    {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
		auto cmp = std::find_if(comparisons.begin(), comparisons.end(), [&](const auto& p) { return p.first == op; });
		if (cmp != comparisons.end()) {
			// Operands are always bound as parameters. Example: age=gte.18 gives _t0."age" >= $1
			// with "18", and the database infers the parameter's type from the column.
			condition = column + " " + cmp->second + " " + param(params, operand);
		} else if (op == "like" || op == "ilike") {
			std::string pattern = operand;
			// "*" serves as the wildcard and becomes %. The column is compared as text, so
			// non-text columns can be matched too.
			std::replace(pattern.begin(), pattern.end(), '*', '%');
			condition = column + "::text " + (op == "like" ? "LIKE " : "ILIKE ") + param(params, pattern);
		} else if (op == "is") {
			std::string lower = operand;
			std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
			// The keyword is matched case-insensitively and binds no parameter.
			if (lower == "null") condition = column + " IS NULL";
			else if (lower == "true") condition = column + " IS TRUE";
			else if (lower == "false") condition = column + " IS FALSE";
			else if (lower == "unknown") condition = column + " IS UNKNOWN";
			else return parseError("filter", value);
		} else if (op == "in") {
			auto list = parseList(operand);
			if (!list) return parseError("filter", value);
			// "in.()" matches nothing.
			if (list->empty()) {
				condition = "FALSE";
			} else {
				std::string items;
				for (const auto& v : *list) items += (items.empty() ? "" : ", ") + param(params, v);
				condition = column + " IN (" + items + ")";
			}
		} else {
			return parseError("filter", value);
		}
		conditions.push_back(negate ? "NOT (" + condition + ")" : condition);
	}
	// No conditions means TRUE, so the enclosing statement reaches every row the policies allow.
	out = conditions.empty() ? "TRUE" : "";
	for (size_t i = 0; i < conditions.size(); ++i) out += (i ? " AND " : "") + conditions[i];
	return std::nullopt;
}

std::optional<RestError> buildOrder(const TableInfo& table, const std::string& order, std::string& out) {
	out.clear();
	auto parts = splitTop(order);
	if (!parts) return parseError("order", order);
	for (const auto& raw : *parts) {
		std::string part = base::trimmed(raw);
		std::vector<std::string> pieces;
		size_t start = 0;
		// Example: "name.desc.nullslast" splits into three pieces and gives _t0."name" DESC NULLS
		// LAST; a fourth piece is refused.
		while (true) {
			size_t dot = part.find('.', start);
			pieces.push_back(part.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
			if (dot == std::string::npos) break;
			start = dot + 1;
		}
		if (pieces.empty() || pieces.size() > 3) return parseError("order", part);
		if (!table.hasColumn(pieces[0])) return unknownColumn(table, pieces[0]);
		std::string term = "_t0." + quoteIdent(pieces[0]);
		for (size_t i = 1; i < pieces.size(); ++i) {
			if (pieces[i] == "asc") term += " ASC";
			else if (pieces[i] == "desc") term += " DESC";
			else if (pieces[i] == "nullsfirst") term += " NULLS FIRST";
			else if (pieces[i] == "nullslast") term += " NULLS LAST";
			else return parseError("order", part);
		}
		out += (out.empty() ? "" : ", ") + term;
	}
	return std::nullopt;
}

std::optional<RestError> checkColumnList(const TableInfo& table, const std::string& list,
                                         std::vector<std::string>& out) {
	auto parts = splitTop(list);
	if (!parts) return parseError("columns", list);
	for (const auto& raw : *parts) {
		std::string name = base::trimmed(raw);
		// One pair of surrounding double quotes is removed before the name is checked.
		if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
		if (!table.hasColumn(name)) return unknownColumn(table, name);
		// Names are appended without clearing out, and duplicates are kept.
		out.push_back(name);
	}
	return std::nullopt;
}

}  // namespace zephra::cloud
