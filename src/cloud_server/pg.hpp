#pragma once
// libpq handles, parameter binding and a small connection pool. Every value that comes from a
// request reaches PostgreSQL as a bound parameter through runQuery; SQL text is only ever
// assembled from identifiers checked against the catalog.
#include <libpq-fe.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zephra::cloud {

struct PgConnCloser {
	void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct PgResultCloser {
	void operator()(PGresult* res) const { PQclear(res); }
};
using PgConn = std::unique_ptr<PGconn, PgConnCloser>;
using PgResult = std::unique_ptr<PGresult, PgResultCloser>;

// A failure reported by PostgreSQL (or by the connection), in the fields the REST error shape uses.
struct PgError {
	std::string code;     // SQLSTATE, "08006" for a lost connection
	std::string message;  // primary message
	std::string detail;
	std::string hint;
};

using PgParams = std::vector<std::optional<std::string>>;

// One statement's outcome: rows on success, the error otherwise.
struct QueryResult {
	PgResult result;
	std::optional<PgError> error;
	bool ok() const { return !error.has_value(); }
	int rows() const { return result ? PQntuples(result.get()) : 0; }
	bool isNull(int row, int col) const { return PQgetisnull(result.get(), row, col) != 0; }
	std::string value(int row, int col) const { return PQgetvalue(result.get(), row, col); }
};

// Connection parameters as keyword/value pairs, so paths with spaces or quotes need no escaping.
using ConnParams = std::vector<std::pair<std::string, std::string>>;

struct ConnectResult {
	PgConn conn;
	std::string error;
};
ConnectResult connectPg(const ConnParams& params);
QueryResult runQuery(PGconn* conn, const std::string& sql, const PgParams& params = {});
// Several statements without parameters (migration files).
QueryResult runScript(PGconn* conn, const std::string& sql);
std::string quoteIdent(const std::string& name);

struct PgPool {
	ConnParams params;
	size_t max_size = 8;
	std::mutex mutex;
	std::condition_variable freed;
	std::vector<PgConn> idle;
	size_t open = 0;
};

// A connection borrowed from the pool; returned on destruction unless it broke or is mid-transaction.
struct PgLease {
	PgPool* pool = nullptr;
	PgConn conn;
	PgLease() = default;
	PgLease(PgPool* p, PgConn c) : pool(p), conn(std::move(c)) {}
	PgLease(PgLease&&) = default;
	PgLease& operator=(PgLease&&) = default;
	~PgLease();
	PGconn* get() const { return conn.get(); }
};

struct LeaseResult {
	PgLease lease;
	std::string error;
};
LeaseResult acquireConnection(PgPool& pool);
void closePool(PgPool& pool);

}  // namespace zephra::cloud
