/*
 * Wraps libpq in a few helpers. They connect from keyword/value pairs, run parameterised queries
 * or multi-statement scripts, and turn any failed result into a PgError. They also run a bounded
 * pool: acquireConnection hands out PgLease objects, and each lease's destructor, under the pool
 * mutex, either puts its connection back or closes it and frees its slot, then wakes one waiter
 * through the freed condition variable. The pool's open count covers both idle and leased
 * connections, and it is this count that max_size limits.
 */
#include "cloud_server/pg.hpp"

namespace zephra::cloud {

ConnectResult connectPg(const ConnParams& params) {
	std::vector<const char*> keys;
	std::vector<const char*> values;
	for (const auto& [k, v] : params) {
		keys.push_back(k.c_str());
		values.push_back(v.c_str());
	}
	// libpq reads both arrays up to the null key; expand_dbname=1 lets a dbname value carry a full
	// connection string.
	keys.push_back(nullptr);
	values.push_back(nullptr);
	PgConn conn(PQconnectdbParams(keys.data(), values.data(), 1));
	if (!conn) return {nullptr, "out of memory"};
	if (PQstatus(conn.get()) != CONNECTION_OK) {
		std::string error = PQerrorMessage(conn.get());
		while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
		return {nullptr, error};
	}
	// NOTICEs of migrations ("… does not exist, skipping") are noise, not failures.
	PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
	return {std::move(conn), {}};
}

namespace {

std::optional<PgError> errorOf(PGconn* conn, const PGresult* res) {
	// A null result, from running out of memory or losing the connection, is treated as a fatal
	// error.
	auto status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
	if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return std::nullopt;
	PgError error;
	if (!res) {
		error.code = "08006";
		error.message = PQerrorMessage(conn);
	} else {
		auto field = [&](int code) {
			const char* v = PQresultErrorField(res, code);
			return v ? std::string(v) : std::string();
		};
		error.code = field(PG_DIAG_SQLSTATE);
		error.message = field(PG_DIAG_MESSAGE_PRIMARY);
		error.detail = field(PG_DIAG_MESSAGE_DETAIL);
		error.hint = field(PG_DIAG_MESSAGE_HINT);
		if (error.message.empty()) error.message = PQresultErrorMessage(res);
		// XX000 is the generic internal-error SQLSTATE; 08006 reports a connection failure,
		// matching the null-result case above.
		if (error.code.empty()) error.code = PQstatus(conn) == CONNECTION_OK ? "XX000" : "08006";
	}
	while (!error.message.empty() && error.message.back() == '\n') error.message.pop_back();
	return error;
}

}  // namespace

QueryResult runQuery(PGconn* conn, const std::string& sql, const PgParams& params) {
	std::vector<const char*> values;
	values.reserve(params.size());
	// An empty optional is sent as SQL NULL; parameter types are left for the server to infer, and
	// values and results travel as text.
	for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
	PgResult res(PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
	                          nullptr, nullptr, 0));
	auto error = errorOf(conn, res.get());
	return {std::move(res), std::move(error)};
}

QueryResult runScript(PGconn* conn, const std::string& sql) {
	// The result is that of the last statement; libpq stops at the first failing statement and
	// returns its error.
	PgResult res(PQexec(conn, sql.c_str()));
	auto error = errorOf(conn, res.get());
	return {std::move(res), std::move(error)};
}

std::string quoteIdent(const std::string& name) {
	std::string out = "\"";
	for (char c : name) {
		// Embedded double quotes are doubled, so a"b becomes "a""b".
		if (c == '"') out += '"';
		out += c;
	}
	return out + "\"";
}

PgLease::~PgLease() {
	// A default-constructed or moved-from lease holds no connection and gives nothing back.
	if (!pool || !conn) return;
	// A connection left inside a transaction (an exception between BEGIN and COMMIT) or one whose
	// socket broke must not be handed to the next caller.
	bool reusable = PQstatus(conn.get()) == CONNECTION_OK && PQtransactionStatus(conn.get()) == PQTRANS_IDLE;
	std::lock_guard lock(pool->mutex);
	if (reusable) {
		pool->idle.push_back(std::move(conn));
	} else {
		conn.reset();
		--pool->open;
	}
	// Either branch makes room, as an idle connection or a free slot, so one blocked caller can
	// proceed.
	pool->freed.notify_one();
}

LeaseResult acquireConnection(PgPool& pool) {
	{
		std::unique_lock lock(pool.mutex);
		// With max_size 8, while all eight connections are leased and none is idle, callers block
		// here until some lease is destroyed.
		pool.freed.wait(lock, [&] { return !pool.idle.empty() || pool.open < pool.max_size; });
		if (!pool.idle.empty()) {
			PgConn conn = std::move(pool.idle.back());
			pool.idle.pop_back();
			return {PgLease(&pool, std::move(conn)), {}};
		}
		// The slot is reserved before connecting, so the slow connect runs without the mutex while
		// other callers still see the limit.
		++pool.open;
	}
	auto connected = connectPg(pool.params);
	if (!connected.conn) {
		std::lock_guard lock(pool.mutex);
		// Gives the slot back and wakes a waiter, which may then try connecting itself.
		--pool.open;
		pool.freed.notify_one();
		return {PgLease(), connected.error};
	}
	return {PgLease(&pool, std::move(connected.conn)), {}};
}

void closePool(PgPool& pool) {
	std::lock_guard lock(pool.mutex);
	// Only idle connections are closed here; leased ones stay counted and go through their leases'
	// destructors as usual.
	pool.open -= pool.idle.size();
	pool.idle.clear();
}

}  // namespace zephra::cloud
