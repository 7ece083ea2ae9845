/*
 * Turns /rest/v1 requests into SQL over public tables and functions, runs each statement as one
 * transaction under the caller's identity, and shapes the JSON answer, status and Content-Range
 * header. handleRest identifies the caller and leases a connection. It then sends rpc/ paths to
 * callFunction, and other paths, once the table is found in the current schema, to readTable,
 * insertRows, updateRows or deleteRows. Each of these builds a statement whose first column is the
 * rows as JSON text and whose second is their count, and hands it to runAsCaller, which begins the
 * caller's transaction, runs it (plus an optional total count) and commits or rolls back. Database
 * errors reach the client through statusForPg, which maps SQLSTATE codes to HTTP statuses.
 */
#include "cloud_server/rest_api.hpp"

#include "cloud_server/rest_query.hpp"
#include "cloud_server/schema_cache.hpp"
#include "cloud_server/server_context.hpp"

#include <algorithm>
#include <charconv>

namespace zephra::cloud {

namespace {

using nlohmann::json;

HttpResponse restError(const RestError& e) {
	// Empty details or hint go out as JSON null instead of "", so every error body carries the
	// same four keys.
	auto opt = [](const std::string& s) { return s.empty() ? json(nullptr) : json(s); };
	return jsonResponse(e.status, {{"code", e.code}, {"message", e.message}, {"details", opt(e.details)}, {"hint", opt(e.hint)}});
}

// Order matters: exact codes first, then PT-prefixed codes, then whole classes. For example
// "23505" returns 409 on the next-but-one line before the class-23 rule further down could turn it
// into 400.
int statusForPg(const std::string& code, const Caller& caller) {
	// A permission denial means "not signed in" (401) for the anon role and "signed in but not
	// allowed" (403) for everyone else.
	if (code == "42501") return caller.role == "anon" ? 401 : 403;
	if (code == "23505" || code == "23503" || code == "40001" || code == "40P01") return 409;
	if (code == "42P01" || code == "42883") return 404;
	if (code == "25006") return 405;
	// A code such as "PT404" lets a raised database error pick its own status: the three digits
	// parse to 404 and are returned. "PT999" or "PTabc" leave status outside 400..599 and fall
	// through, ending at 500.
	if (code.size() == 5 && code.rfind("PT", 0) == 0) {
		int status = 0;
		std::from_chars(code.data() + 2, code.data() + 5, status);
		if (status >= 400 && status < 600) return status;
	}
	// Connection-class, resource-class and admin-shutdown errors are reported as temporary
	// unavailability.
	if (code.rfind("08", 0) == 0 || code.rfind("53", 0) == 0 || code == "57P01") return 503;
	if (code.rfind("22", 0) == 0 || code.rfind("23", 0) == 0 || code.rfind("P0", 0) == 0 || code.rfind("55", 0) == 0 ||
	    code == "42703" ||
	    code == "42804" || code == "42P02")
		return 400;
	return 500;
}

HttpResponse pgError(const PgError& e, const Caller& caller) {
	return restError({statusForPg(e.code, caller), e.code, e.message, e.detail, e.hint});
}

// Flags read from the Prefer header; tokens it does not know are ignored.
struct Prefer {
	bool merge_duplicates = false;
	bool ignore_duplicates = false;
	bool representation = false;
	bool count_exact = false;
};

// Splits at commas and strips spaces and tabs inside each token, so "return = representation,
// count=exact" sets both flags. Empty tokens from stray commas match nothing.
Prefer parsePrefer(const std::string& header) {
	Prefer p;
	size_t start = 0;
	while (start < header.size()) {
		size_t end = header.find(',', start);
		if (end == std::string::npos) end = header.size();
		std::string token = header.substr(start, end - start);
		token.erase(std::remove_if(token.begin(), token.end(), [](char c) { return c == ' ' || c == '\t'; }), token.end());
		if (token == "resolution=merge-duplicates") p.merge_duplicates = true;
		if (token == "resolution=ignore-duplicates") p.ignore_duplicates = true;
		if (token == "return=representation") p.representation = true;
		if (token == "count=exact") p.count_exact = true;
		start = end + 1;
	}
	return p;
}

// The whole text must be a number: "", "10abc", "-1" and values too large for long long all give
// nullopt.
std::optional<long long> nonNegative(const std::string& text) {
	long long v = 0;
	auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
	if (ec != std::errc() || ptr != text.data() + text.size() || v < 0) return std::nullopt;
	return v;
}

bool wantsObject(const HttpRequest& request) {
	// A substring search, so the object media type counts even when it is one entry of a longer
	// Accept list.
	return request.header("accept").find("application/vnd.pgrst.object+json") != std::string::npos;
}

// Shapes a JSON array answer: as is, or as its single object when the client asked for one.
HttpResponse rowsAnswer(int status, const std::string& array_text, int row_count, const HttpRequest& request) {
	// The body is parsed only when exactly one row came back, so rows[0] always exists. row_count
	// is the count(*) column, which matches the array's length.
	HttpResponse r;
	r.status = status;
	if (wantsObject(request)) {
		if (row_count != 1)
			return restError({406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
			                  "The result contains " + std::to_string(row_count) + " rows", {}});
		auto rows = json::parse(array_text);
		r.body = rows[0].dump();
		r.content_type = "application/vnd.pgrst.object+json; charset=utf-8";
		return r;
	}
	r.body = array_text;
	return r;
}

// Runs the statement that yields the JSON text of the answer inside the caller's transaction.
struct Outcome {
	// Holds the first result column, empty when it was NULL, as happens for void functions.
	std::string json_text;
	// Filled only when the statement has a second column.
	int rows = 0;
	// Set only when a count query ran and succeeded.
	std::optional<long long> total;
	// Set when beginning, running, counting or committing fails; callers check it before anything
	// else.
	std::optional<PgError> error;
};

// json_agg over zero rows is NULL, so coalesce turns an empty result into "[]". count(*) yields
// the row count in the same pass over the subquery aliased _j.
const char* AGG = "coalesce(json_agg(_j), '[]'::json)::text, count(*)";

Outcome runAsCaller(ServerContext& ctx, PGconn* conn, const Caller& caller, bool vault, const std::string& sql,
                    const PgParams& params, const std::string& count_sql = {}, const PgParams& count_params = {}) {
	Outcome out;
	// A failed begin returns at once, with no rollback issued.
	if (auto e = beginAs(conn, caller, vault, ctx)) {
		out.error = e;
		return out;
	}
	auto r = runQuery(conn, sql, params);
	if (!r.ok()) {
		out.error = r.error;
		// Any failure after the begin rolls the transaction back, so nothing the statement wrote
		// survives.
		rollback(conn);
		return out;
	}
	if (r.rows() > 0 && !r.isNull(0, 0)) out.json_text = r.value(0, 0);
	if (PQnfields(r.result.get()) > 1 && r.rows() > 0) out.rows = std::stoi(r.value(0, 1));
	if (!count_sql.empty()) {
		// The count runs in the same transaction, before the commit.
		auto c = runQuery(conn, count_sql, count_params);
		if (!c.ok()) {
			out.error = c.error;
			rollback(conn);
			return out;
		}
		out.total = std::stoll(c.value(0, 0));
	}
	// A failed commit is reported as the outcome's error even though json_text is already filled.
	out.error = commit(conn);
	return out;
}

HttpResponse readTable(ServerContext& ctx, PGconn* conn, const Caller& caller, const Schema& schema,
                       const TableInfo& table, const HttpRequest& request) {
	// With no ?select= the answer carries every column.
	auto select = parseSelect(request.param("select").value_or("*"));
	if (select.error) return restError(*select.error);
	std::string select_list, where, order;
	if (auto e = buildSelectList(schema, table, select.items, 0, select_list)) return restError(*e);
	PgParams params;
	if (auto e = buildFilters(table, request.query, params, where)) return restError(*e);
	if (auto o = request.param("order"); o && !o->empty())
		if (auto e = buildOrder(table, *o, order)) return restError(*e);
	long long offset = 0;
	std::optional<long long> limit;
	if (auto v = request.param("offset")) {
		auto n = nonNegative(*v);
		if (!n) return restError({400, "PGRST100", "\"failed to parse offset (" + *v + ")\"", {}, {}});
		offset = *n;
	}
	if (auto v = request.param("limit")) {
		auto n = nonNegative(*v);
		if (!n) return restError({400, "PGRST100", "\"failed to parse limit (" + *v + ")\"", {}, {}});
		limit = *n;
	}
	// The header overrides ?offset, and ?limit too when it has an end. "5-9" gives offset 5 and
	// limit 5. "5-" sets only the offset. "-5", "5", and "9-5" are refused with 416.
	if (std::string range = request.header("range"); !range.empty()) {
		// "Range: 0-999" as an alternative to offset/limit.
		size_t dash = range.find('-');
		auto from = nonNegative(range.substr(0, dash));
		if (!from || dash == std::string::npos) return restError({416, "PGRST103", "Requested range not satisfiable", {}, {}});
		offset = *from;
		if (auto to = nonNegative(range.substr(dash + 1))) {
			if (*to < *from) return restError({416, "PGRST103", "Requested range not satisfiable", {}, {}});
			limit = *to - *from + 1;
		}
	}
	// Shared by the data query and the count query, so both see the same filters and the same
	// parameter list.
	std::string from_where = " FROM public." + quoteIdent(table.name) + " AS _t0 WHERE " + where;
	std::string sql = "SELECT " + std::string(AGG) + " FROM (SELECT " + select_list + from_where +
	                  (order.empty() ? "" : " ORDER BY " + order) +
	                  (limit ? " LIMIT " + std::to_string(*limit) : "") + " OFFSET " + std::to_string(offset) + ") _j";
	Prefer prefer = parsePrefer(request.header("prefer"));
	std::string count_sql = prefer.count_exact ? "SELECT count(*)" + from_where : "";
	auto out = runAsCaller(ctx, conn, caller, false, sql, params, count_sql, params);
	if (out.error) return pgError(*out.error, caller);
	// Example: offset 10, 5 rows, total 42 gives "10-14/42". With no rows the range is "*", and
	// without count=exact the total is "*".
	std::string total = out.total ? std::to_string(*out.total) : "*";
	std::string range = out.rows > 0 ? std::to_string(offset) + "-" + std::to_string(offset + out.rows - 1) : "*";
	int status = 200;
	// A partial answer is only known when the total was counted: offset 10, 5 rows out of 42 gives
	// 206, while 0 rows out of 0 stays 200.
	if (out.total && (offset > 0 || offset + out.rows < *out.total)) status = 206;
	// Only an offset past the end of a non-empty table is refused; offset 0 and empty tables never
	// trigger it.
	if (out.total && offset > 0 && offset >= *out.total && *out.total > 0)
		return restError({416, "PGRST103", "Requested range not satisfiable",
		                  "An offset of " + std::to_string(offset) + " was requested, but there are only " + total +
		                      " rows.",
		                  {}});
	auto response = rowsAnswer(status, out.json_text, out.rows, request);
	response.headers.emplace_back("Content-Range", range + "/" + total);
	// HEAD runs the same query so that the headers are right, then drops the body.
	if (request.method == "HEAD") response.body.clear();
	return response;
}

// The rows of a write's answer, shaped by ?select= like a read.
std::optional<RestError> returning(const Schema& schema, const TableInfo& table, const HttpRequest& request,
                                   std::string& out) {
	// The written rows sit in the CTE _m under the alias _t0, so the select list built at depth 0
	// works exactly as for a read, including embeds joined from the written rows.
	auto select = parseSelect(request.param("select").value_or("*"));
	if (select.error) return select.error;
	std::string list;
	if (auto e = buildSelectList(schema, table, select.items, 0, list)) return e;
	out = " SELECT " + std::string(AGG) + " FROM (SELECT " + list + " FROM _m AS _t0) _j";
	return std::nullopt;
}

HttpResponse writeAnswer(const Outcome& out, const Caller& caller, const Prefer& prefer, int status_with_body,
                         int status_without, const HttpRequest& request) {
	// For writes the range always starts at 0 and the total is the number of rows affected, e.g. 3
	// rows gives "0-2/3". Without return=representation the body stays empty.
	if (out.error) return pgError(*out.error, caller);
	HttpResponse response;
	if (prefer.representation) {
		response = rowsAnswer(status_with_body, out.json_text, out.rows, request);
	} else {
		response.status = status_without;
	}
	std::string range = out.rows > 0 ? "0-" + std::to_string(out.rows - 1) : "*";
	response.headers.emplace_back("Content-Range", range + "/" + std::to_string(out.rows));
	return response;
}

HttpResponse badJson(const std::string& why) {
	return restError({400, "PGRST102", "Empty or invalid json", why, {}});
}

HttpResponse insertRows(ServerContext& ctx, PGconn* conn, const Caller& caller, const Schema& schema,
                        const TableInfo& table, const HttpRequest& request) {
	auto body = json::parse(request.body, nullptr, false);
	if (body.is_discarded()) return badJson("The request body is not valid JSON.");
	// A single object is treated as a one-row array.
	if (body.is_object()) body = json::array({body});
	if (!body.is_array() || body.empty()) return badJson("Expected a JSON object or a non-empty array of objects.");
	std::vector<std::string> columns;
	if (auto list = request.param("columns")) {
		if (auto e = checkColumnList(table, *list, columns)) return restError(*e);
	} else {
		// Without ?columns= the column list is the union of keys over all rows in first-seen
		// order. json_populate_recordset gives NULL for a key a row lacks, so that row gets NULL
		// in that column.
		for (const auto& row : body) {
			if (!row.is_object()) return badJson("Every element of the array must be an object.");
			for (const auto& [key, _] : row.items()) {
				if (!table.hasColumn(key))
					return restError({400, "PGRST204",
					                  "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache",
					                  {}, {}});
				if (std::find(columns.begin(), columns.end(), key) == columns.end()) columns.push_back(key);
			}
		}
	}
	// Repeated here because the ?columns= branch skips the per-row object check above.
	for (const auto& row : body)
		if (!row.is_object()) return badJson("Every element of the array must be an object.");
	if (columns.empty()) return badJson("The rows name no column.");
	Prefer prefer = parsePrefer(request.header("prefer"));
	// The conflict target defaults to the primary key; ?on_conflict= replaces it.
	std::vector<std::string> conflict = table.primary_key;
	if (auto oc = request.param("on_conflict")) {
		conflict.clear();
		if (auto e = checkColumnList(table, *oc, conflict)) return restError(*e);
	}
	std::string cols;
	for (const auto& c : columns) cols += (cols.empty() ? "" : ", ") + quoteIdent(c);
	std::string sql = "WITH _m AS (INSERT INTO public." + quoteIdent(table.name) + " AS _t0 (" + cols + ") SELECT " +
	                  cols + " FROM json_populate_recordset(NULL::public." + quoteIdent(table.name) + ", $1::json)";
	// ON CONFLICT is added only when a resolution was asked for and there is a target. A table
	// without a primary key and no on_conflict gets a plain INSERT.
	if ((prefer.merge_duplicates || prefer.ignore_duplicates) && !conflict.empty()) {
		std::string target;
		for (const auto& c : conflict) target += (target.empty() ? "" : ", ") + quoteIdent(c);
		sql += " ON CONFLICT (" + target + ")";
		std::string sets;
		for (const auto& c : columns)
			if (std::find(conflict.begin(), conflict.end(), c) == conflict.end())
				sets += (sets.empty() ? "" : ", ") + quoteIdent(c) + " = EXCLUDED." + quoteIdent(c);
		// When every inserted column is part of the conflict target, nothing is left to update.
		// For example columns (id) with target (id) gives DO NOTHING even under merge-duplicates.
		if (prefer.ignore_duplicates || sets.empty())
			sql += " DO NOTHING";
		else
			sql += " DO UPDATE SET " + sets;
	}
	// RETURNING feeds the written rows into _m for the tail query.
	sql += " RETURNING _t0.*)";
	std::string tail;
	if (prefer.representation) {
		if (auto e = returning(schema, table, request, tail)) return restError(*e);
	} else {
		// Even without a representation the tail counts _m, so the Content-Range total is the real
		// number of rows written.
		tail = " SELECT '[]', count(*) FROM _m";
	}
	// The whole body travels as the single parameter $1 and is expanded to rows by the database.
	auto out = runAsCaller(ctx, conn, caller, false, sql + tail, {body.dump()});
	return writeAnswer(out, caller, prefer, 201, 201, request);
}

HttpResponse updateRows(ServerContext& ctx, PGconn* conn, const Caller& caller, const Schema& schema,
                        const TableInfo& table, const HttpRequest& request) {
	auto body = json::parse(request.body, nullptr, false);
	if (body.is_discarded()) return badJson("The request body is not valid JSON.");
	if (!body.is_object()) return badJson("Expected a JSON object.");
	std::string sets;
	for (const auto& [key, _] : body.items()) {
		if (!table.hasColumn(key))
			return restError({400, "PGRST204",
			                  "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache", {}, {}});
		// _r is the body read as one row of the table's type, so each key sets its column from the
		// matching field.
		sets += (sets.empty() ? "" : ", ") + quoteIdent(key) + " = _r." + quoteIdent(key);
	}
	Prefer prefer = parsePrefer(request.header("prefer"));
	if (sets.empty()) return writeAnswer(Outcome{"[]", 0, {}, {}}, caller, prefer, 200, 204, request);
	// The body takes $1, so the placeholders buildFilters appends start at $2.
	PgParams params{body.dump()};
	std::string where;
	// Without filters the condition is TRUE, so the update reaches every row the policies let the
	// caller change.
	if (auto e = buildFilters(table, request.query, params, where)) return restError(*e);
	std::string sql = "WITH _m AS (UPDATE public." + quoteIdent(table.name) + " AS _t0 SET " + sets +
	                  " FROM json_populate_record(NULL::public." + quoteIdent(table.name) + ", $1::json) AS _r WHERE " +
	                  where + " RETURNING _t0.*)";
	std::string tail;
	if (prefer.representation) {
		if (auto e = returning(schema, table, request, tail)) return restError(*e);
	} else {
		tail = " SELECT '[]', count(*) FROM _m";
	}
	auto out = runAsCaller(ctx, conn, caller, false, sql + tail, params);
	return writeAnswer(out, caller, prefer, 200, 204, request);
}

HttpResponse deleteRows(ServerContext& ctx, PGconn* conn, const Caller& caller, const Schema& schema,
                        const TableInfo& table, const HttpRequest& request) {
	PgParams params;
	std::string where;
	// As with updates, no filters means WHERE TRUE, limited only by the policies.
	if (auto e = buildFilters(table, request.query, params, where)) return restError(*e);
	Prefer prefer = parsePrefer(request.header("prefer"));
	std::string sql = "WITH _m AS (DELETE FROM public." + quoteIdent(table.name) + " AS _t0 WHERE " + where +
	                  " RETURNING _t0.*)";
	std::string tail;
	if (prefer.representation) {
		if (auto e = returning(schema, table, request, tail)) return restError(*e);
	} else {
		tail = " SELECT '[]', count(*) FROM _m";
	}
	auto out = runAsCaller(ctx, conn, caller, false, sql + tail, params);
	return writeAnswer(out, caller, prefer, 200, 204, request);
}

// ---- remote procedures -------------------------------------------------------------------

const char* FUNCTIONS_SQL = R"SQL(
SELECT p.oid::text, p.proretset, t.typtype::text, (p.prorettype = 'void'::regtype),
       p.pronargdefaults,
       coalesce((SELECT json_agg(json_build_object('name', coalesce(a.name, ''), 'type', format_type(a.type, NULL),
                                                   'mode', coalesce(a.mode, 'i')) ORDER BY a.ord)
                 FROM unnest(coalesce(p.proallargtypes, p.proargtypes::oid[]), p.proargnames, p.proargmodes)
                      WITH ORDINALITY AS a(type, name, mode, ord)), '[]'::json)::text
FROM pg_proc p
JOIN pg_namespace n ON n.oid = p.pronamespace
JOIN pg_type t ON t.oid = p.prorettype
WHERE n.nspname = 'public' AND p.proname = $1 AND p.prokind = 'f'
)SQL";

// One input parameter of a candidate overload: its declared name and its type as formatted by
// format_type.
struct FunctionArg {
	std::string name;
	std::string type;
};

HttpResponse callFunction(ServerContext& ctx, PGconn* conn, const Caller& caller, const std::string& name,
                          const HttpRequest& request) {
	// An empty body means a call with no named arguments.
	json args = json::object();
	if (!request.body.empty()) {
		args = json::parse(request.body, nullptr, false);
		if (args.is_discarded() || !args.is_object()) return badJson("Expected the arguments as one JSON object.");
	}
	auto found = runQuery(conn, FUNCTIONS_SQL, {name});
	if (!found.ok()) return pgError(*found.error, caller);
	std::string keys;
	// Used only to name the given arguments in the not-found message.
	for (const auto& [k, _] : args.items()) keys += (keys.empty() ? "" : ", ") + k;
	// The overload whose parameters are exactly the given names plus ones with defaults.
	for (int row = 0; row < found.rows(); ++row) {
		// Column 5 lists every argument with its mode; only modes i, b and v are inputs, so output
		// and table columns are skipped.
		auto all = json::parse(found.value(row, 5));
		std::vector<FunctionArg> inputs;
		for (const auto& a : all) {
			std::string mode = a["mode"];
			if (mode == "i" || mode == "b" || mode == "v") inputs.push_back({a["name"], a["type"]});
		}
		int defaults = std::stoi(found.value(row, 4));
		// Defaulted parameters come last in the database, so the first inputs.size() - defaults
		// must all be given. Example: f(a, b DEFAULT 1) accepts {"a":1} and {"a":1,"b":2} but not
		// {"b":2}.
		size_t required = inputs.size() - static_cast<size_t>(defaults);
		bool fits = true;
		// Every given key must name an input. The first overload that fits, in catalog order, is
		// called.
		for (const auto& [k, _] : args.items())
			if (std::none_of(inputs.begin(), inputs.end(), [&](const FunctionArg& a) { return a.name == k; })) fits = false;
		for (size_t i = 0; i < required && fits; ++i)
			if (!args.contains(inputs[i].name)) fits = false;
		if (!fits) continue;
		PgParams params;
		std::string call_args;
		// Named notation (name => expr) lets omitted defaulted parameters be skipped regardless of
		// position.
		for (const auto& input : inputs) {
			if (!args.contains(input.name)) continue;
			const json& v = args[input.name];
			// Placeholders are numbered by how many parameters were bound so far, so skipped
			// inputs leave no gaps.
			std::string placeholder = "$" + std::to_string(params.size() + 1);
			std::string expr;
			// JSON null becomes a typed SQL NULL, which keeps overload resolution on the declared
			// type.
			if (v.is_null()) {
				params.emplace_back(std::nullopt);
				expr = placeholder + "::" + input.type;
			} else if (input.type == "json" || input.type == "jsonb") {
				params.emplace_back(v.dump());
				expr = placeholder + "::" + input.type;
			} else if (input.type.size() > 2 && input.type.ends_with("[]") && v.is_array()) {
				params.emplace_back(v.dump());
				expr = "ARRAY(SELECT json_array_elements_text(" + placeholder + "::json))::" + input.type;
			} else {
				// Strings are bound without their JSON quotes; numbers and booleans as their JSON
				// text, e.g. 42 becomes "42", and the database casts them to the declared type.
				params.emplace_back(v.is_string() ? v.get<std::string>() : v.dump());
				expr = placeholder + "::" + input.type;
			}
			call_args += (call_args.empty() ? "" : ", ") + quoteIdent(input.name) + " => " + expr;
		}
		bool returns_set = found.value(row, 1) == "t";
		std::string type_kind = found.value(row, 2);
		bool is_void = found.value(row, 3) == "t";
		std::string call = "public." + quoteIdent(name) + "(" + call_args + ")";
		std::string sql;
		// Set-returning functions are aggregated into an array, void ones yield NULL, composite or
		// pseudo return types are turned into one JSON object per row, and scalars into a JSON
		// value.
		if (returns_set) sql = "SELECT coalesce(json_agg(_r), '[]'::json)::text, count(*) FROM " + call + " AS _r";
		else if (is_void) sql = "SELECT NULL::text, 0 FROM (SELECT " + call + ") _r";
		else if (type_kind == "c" || type_kind == "p") sql = "SELECT to_json(_r)::text, 1 FROM " + call + " AS _r";
		else sql = "SELECT to_json(" + call + ")::text, 1";
		// Unlike table requests, function calls pass true for the vault flag.
		auto out = runAsCaller(ctx, conn, caller, true, sql, params);
		if (out.error) return pgError(*out.error, caller);
		if (is_void) {
			HttpResponse r;
			r.status = 204;
			return r;
		}
		HttpResponse r;
		// A NULL result is sent as the JSON literal null.
		r.body = out.json_text.empty() ? "null" : out.json_text;
		// The single-object media type applies only to set-returning functions; other results are
		// returned as they are.
		if (returns_set && wantsObject(request)) return rowsAnswer(200, r.body, out.rows, request);
		return r;
	}
	return restError({404, "PGRST202",
	                  "Could not find the function public." + name + "(" + keys + ") in the schema cache", {},
	                  "Check the function's name and the names of its arguments."});
}

}  // namespace

HttpResponse handleRest(ServerContext& ctx, const HttpRequest& request, const std::string& sub_path) {
	// A caller that cannot be identified gets the refusal prepared by identifyCaller, unchanged.
	auto identified = identifyCaller(ctx, request);
	if (!identified.caller) return identified.refusal;
	const Caller& caller = *identified.caller;
	auto leased = acquireConnection(*ctx.pool);
	if (!leased.lease.get())
		return restError({503, "PGRST000", "Database connection failed", leased.error, {}});
	PGconn* conn = leased.lease.get();
	// Remote procedures are matched before the schema is read, so they need no table lookup.
	if (sub_path.rfind("rpc/", 0) == 0) {
		if (request.method != "POST")
			return restError({405, "PGRST101", "Only POST is supported for remote procedures here", {}, {}});
		return callFunction(ctx, conn, caller, sub_path.substr(4), request);
	}
	auto schema = currentSchema(*ctx.schema, conn);
	if (!schema.schema) return restError({503, "PGRST002", "Could not read the schema", schema.error, {}});
	// The rest of the path is used directly as the table name; anything not in the schema gives
	// 404.
	const TableInfo* table = schema.schema->table(sub_path);
	if (!table)
		return restError({404, "PGRST205", "Could not find the table 'public." + sub_path + "' in the schema cache", {}, {}});
	if (request.method == "GET" || request.method == "HEAD") return readTable(ctx, conn, caller, *schema.schema, *table, request);
	if (request.method == "POST") return insertRows(ctx, conn, caller, *schema.schema, *table, request);
	if (request.method == "PATCH") return updateRows(ctx, conn, caller, *schema.schema, *table, request);
	if (request.method == "DELETE") return deleteRows(ctx, conn, caller, *schema.schema, *table, request);
	return restError({405, "PGRST117", "Unsupported HTTP method: " + request.method, {}, {}});
}

}  // namespace zephra::cloud
