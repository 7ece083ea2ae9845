#pragma once

// The remote row access the sync engine needs, as plain functions over one REST transport.
// The transport is whatever speaks HTTP to the backend with the `apikey` and bearer headers
// (the backend client in the product, a loopback client in tests); everything here only
// builds paths, queries and bodies, and turns replies into `{data, error}` values. Nothing
// here throws: a transport exception becomes the error text.

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zephra::cloud {

using nlohmann::json;
using OptText = std::optional<std::string>;
using QueryParams = std::vector<std::pair<std::string, std::string>>;

struct RestRequest {
	std::string method;    // GET, POST, PATCH
	std::string path;      // below the base URL, e.g. `rest/v1/requests`
	QueryParams query;     // not yet encoded; the transport encodes names and values
	std::string body;      // JSON text or empty
	std::string prefer;    // the `Prefer` header, or empty
};

struct RestReply {
	int status = 0;        // 0: the request never got an answer
	std::string body;
	std::string error;     // transport failure text when status is 0
};

using RestCall = std::function<RestReply(const RestRequest &)>;

struct RemoteRow {
	std::optional<json> row;
	OptText error;
};
struct RemoteRows {
	std::vector<json> rows;
	OptText error;
};
struct RemoteUpsert {
	OptText updatedAt;
	OptText error;
};

inline constexpr int PAGE_ROWS = 1000;

// The error text of a failed reply: the backend's `message` (with `details` when the message is
// empty), else "HTTP {status}", or the transport's text.
std::string replyError(const RestReply &reply);

RemoteRow getRow(const RestCall &call, const std::string &table, const std::string &id);
// The rows whose id is one of `ids` (all columns), asked for in groups of IDS_PER_SELECT so that
// each address stays short. The first error ends the read with no rows.
inline constexpr std::size_t IDS_PER_SELECT = 150;
RemoteRows getRows(const RestCall &call, const std::string &table, const std::vector<std::string> &ids);
// Several rows inserted or updated by primary key in one request (`rows` is an array); every
// stored row's `updated_at` comes back by id. One failing row fails the whole request.
struct RemoteUpsertMany {
	std::map<std::string, std::string> updatedAt;
	OptText error;
};
RemoteUpsertMany upsertRows(const RestCall &call, const std::string &table, const json &rows);
// Insert or update by primary key; `updated_at` comes back from the backend.
RemoteUpsert upsertRow(const RestCall &call, const std::string &table, const json &row);
OptText softDelete(const RestCall &call, const std::string &table, const std::string &id, const std::string &deleted_at);
// Every live row of a workspace, in pages of 1000 until a short page. An error ends the
// listing with that error and no rows.
RemoteRows listWorkspace(const RestCall &call, const std::string &table, const std::string &workspace_id);
// `select=*` with the given filters (already in the REST syntax, e.g. {"user_id", "eq.X"}),
// optional order and limit.
RemoteRows selectRows(const RestCall &call, const std::string &table, QueryParams filters,
                      const std::string &order = {}, int limit = 0);
// PATCH with filters; the updated rows come back.
RemoteRows updateRows(const RestCall &call, const std::string &table, QueryParams filters, const json &patch);

} // namespace zephra::cloud
