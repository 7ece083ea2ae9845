/*
 * Wraps table reads and writes as REST requests sent through a RestCall, and returns rows, stamps
 * or an error text instead of throwing. safeCall turns a missing call or any exception into a
 * reply with status 0. replyError turns any non-2xx reply into one line of text, and rowsOf reads
 * a 2xx body as a list of rows. Batch reads split their ids into groups of IDS_PER_SELECT, and
 * workspace listings fetch PAGE_ROWS at a time until a page comes back short.
 */
#include "cloud/sync_remote.hpp"

#include <exception>

namespace zephra::cloud {

namespace {

// Status 0 marks "no HTTP answer". replyError then reports the carried error text instead of a
// status code.
RestReply safeCall(const RestCall &call, const RestRequest &request) {
	if (!call) {
		return RestReply {0, {}, "Cloud is not configured"};
	}
	try {
		return call(request);
	} catch (const std::exception &e) {
		return RestReply {0, {}, e.what()};
	} catch (...) {
		return RestReply {0, {}, "Unknown network error"};
	}
}

bool succeeded(const RestReply &reply) {
	return reply.status >= 200 && reply.status < 300;
}

// A 2xx body read as an array of rows; an empty body is no rows.
std::optional<std::vector<json>> rowsOf(const RestReply &reply) {
	// A 2xx reply with no body, as sent for return=minimal, counts as zero rows and not as an
	// invalid reply.
	if (reply.body.empty()) {
		return std::vector<json> {};
	}
	// Parsing is done without exceptions. Text that is not JSON becomes a discarded value, which
	// is neither an array nor an object, so the function yields nullopt.
	json parsed = json::parse(reply.body, nullptr, false);
	if (parsed.is_array()) {
		return parsed.get<std::vector<json>>();
	}
	if (parsed.is_object()) {
		return std::vector<json> {parsed};
	}
	return std::nullopt;
}

const char *INVALID_REPLY = "The cloud answered with data Zephra could not read";

} // namespace

std::string replyError(const RestReply &reply) {
	// The fallback wording matches isOfflineError's "network request failed", so a transport
	// failure with no message maps to the offline text.
	if (reply.status == 0) {
		return reply.error.empty() ? std::string("Network request failed") : reply.error;
	}
	json parsed = json::parse(reply.body, nullptr, false);
	if (parsed.is_object()) {
		// The first non-empty string among these keys wins. With {"error":"x","message":""}, the
		// empty message is skipped and the result is "x".
		for (const char *key : {"message", "msg", "error_description", "error", "details"}) {
			auto it = parsed.find(key);
			if (it != parsed.end() && it->is_string() && !it->get<std::string>().empty()) {
				return it->get<std::string>();
			}
		}
	}
	// A body that is not JSON, or has none of the keys, gives only the status, for example "HTTP
	// 503".
	return "HTTP " + std::to_string(reply.status);
}

RemoteRow getRow(const RestCall &call, const std::string &table, const std::string &id) {
	RestReply reply = safeCall(call, RestRequest {"GET", "rest/v1/" + table, {{"select", "*"}, {"id", "eq." + id}}, {}, {}});
	if (!succeeded(reply)) {
		return RemoteRow {std::nullopt, replyError(reply)};
	}
	auto rows = rowsOf(reply);
	if (!rows) {
		return RemoteRow {std::nullopt, INVALID_REPLY};
	}
	// Both fields unset means the row does not exist remotely. ensureRemote relies on this to push
	// a missing parent.
	if (rows->empty()) {
		return RemoteRow {};
	}
	return RemoteRow {std::move(rows->front()), std::nullopt};
}

RemoteRows getRows(const RestCall &call, const std::string &table, const std::vector<std::string> &ids) {
	RemoteRows out;
	// With 250 ids and a group size of 100, three requests are sent, with 100, 100 and 50 ids.
	for (std::size_t start = 0; start < ids.size(); start += IDS_PER_SELECT) {
		std::string list = "(";
		for (std::size_t i = start; i < ids.size() && i < start + IDS_PER_SELECT; ++i) {
			if (i > start) {
				list += ',';
			}
			list += ids[i];
		}
		list += ')';
		RestReply reply = safeCall(call, RestRequest {"GET", "rest/v1/" + table, {{"select", "*"}, {"id", "in." + list}}, {}, {}});
		if (!succeeded(reply)) {
			// A failure in any group drops the rows gathered from earlier groups, so the caller
			// gets either every row or only the error.
			return RemoteRows {{}, replyError(reply)};
		}
		auto rows = rowsOf(reply);
		if (!rows) {
			return RemoteRows {{}, INVALID_REPLY};
		}
		for (auto &row : *rows) {
			out.rows.push_back(std::move(row));
		}
	}
	return out;
}

RemoteUpsertMany upsertRows(const RestCall &call, const std::string &table, const json &rows) {
	// The merge-duplicates preference makes this POST an upsert. Selecting id and updated_at lets
	// each stored row's new stamp be keyed by its id.
	RestReply reply = safeCall(call, RestRequest {"POST", "rest/v1/" + table, {{"select", "id,updated_at"}}, rows.dump(),
	                                              "resolution=merge-duplicates,return=representation"});
	if (!succeeded(reply)) {
		return RemoteUpsertMany {{}, replyError(reply)};
	}
	auto stored = rowsOf(reply);
	if (!stored) {
		return RemoteUpsertMany {{}, INVALID_REPLY};
	}
	RemoteUpsertMany out;
	for (const auto &row : *stored) {
		auto id = row.find("id");
		auto stamp = row.find("updated_at");
		// A returned row lacking a string id or stamp is left out of the map. finishBatch then
		// skips writing a stamp back for that row.
		if (id != row.end() && id->is_string() && stamp != row.end() && stamp->is_string()) {
			out.updatedAt[id->get<std::string>()] = stamp->get<std::string>();
		}
	}
	return out;
}

RemoteUpsert upsertRow(const RestCall &call, const std::string &table, const json &row) {
	RestReply reply = safeCall(call, RestRequest {"POST", "rest/v1/" + table, {{"select", "updated_at"}}, row.dump(),
	                                              "resolution=merge-duplicates,return=representation"});
	if (!succeeded(reply)) {
		return RemoteUpsert {std::nullopt, replyError(reply)};
	}
	auto rows = rowsOf(reply);
	if (!rows) {
		return RemoteUpsert {std::nullopt, INVALID_REPLY};
	}
	RemoteUpsert out;
	// An empty representation is still success; updatedAt just stays unset.
	if (!rows->empty()) {
		auto it = rows->front().find("updated_at");
		if (it != rows->front().end() && it->is_string()) {
			out.updatedAt = it->get<std::string>();
		}
	}
	return out;
}

OptText softDelete(const RestCall &call, const std::string &table, const std::string &id, const std::string &deleted_at) {
	// The row is only stamped with deleted_at and never removed. return=minimal asks for an empty
	// reply body.
	RestReply reply = safeCall(call, RestRequest {"PATCH", "rest/v1/" + table, {{"id", "eq." + id}},
	                                              json {{"deleted_at", deleted_at}}.dump(), "return=minimal"});
	if (!succeeded(reply)) {
		return replyError(reply);
	}
	return std::nullopt;
}

RemoteRows listWorkspace(const RestCall &call, const std::string &table, const std::string &workspace_id) {
	RemoteRows out;
	// Pages are ordered by id so that offsets stay stable. With a page size of 1000 and 2500 rows,
	// the offsets are 0, 1000 and 2000, and the last page of 500 ends the loop. With exactly 2000
	// rows, a third, empty request is needed to stop.
	for (int offset = 0;; offset += PAGE_ROWS) {
		RestReply reply = safeCall(call, RestRequest {"GET",
		                                              "rest/v1/" + table,
		                                              {{"select", "*"},
		                                               {"workspace_id", "eq." + workspace_id},
		                                               {"deleted_at", "is.null"},
		                                               {"order", "id.asc"},
		                                               {"offset", std::to_string(offset)},
		                                               {"limit", std::to_string(PAGE_ROWS)}},
		                                              {},
		                                              {}});
		if (!succeeded(reply)) {
			return RemoteRows {{}, replyError(reply)};
		}
		auto rows = rowsOf(reply);
		if (!rows) {
			return RemoteRows {{}, INVALID_REPLY};
		}
		std::size_t count = rows->size();
		for (auto &row : *rows) {
			out.rows.push_back(std::move(row));
		}
		// Only a page shorter than PAGE_ROWS ends the loop; any failed page ends it earlier with
		// an error.
		if (count < static_cast<std::size_t>(PAGE_ROWS)) {
			return out;
		}
	}
}

RemoteRows selectRows(const RestCall &call, const std::string &table, QueryParams filters, const std::string &order,
                      int limit) {
	QueryParams query {{"select", "*"}};
	for (auto &f : filters) {
		query.push_back(std::move(f));
	}
	// An empty order adds no ordering, and a limit of zero or less adds no limit.
	if (!order.empty()) {
		query.emplace_back("order", order);
	}
	if (limit > 0) {
		query.emplace_back("limit", std::to_string(limit));
	}
	RestReply reply = safeCall(call, RestRequest {"GET", "rest/v1/" + table, std::move(query), {}, {}});
	if (!succeeded(reply)) {
		return RemoteRows {{}, replyError(reply)};
	}
	auto rows = rowsOf(reply);
	if (!rows) {
		return RemoteRows {{}, INVALID_REPLY};
	}
	return RemoteRows {std::move(*rows), std::nullopt};
}

RemoteRows updateRows(const RestCall &call, const std::string &table, QueryParams filters, const json &patch) {
	// return=representation makes the reply carry the rows as they are after the patch.
	RestReply reply =
	    safeCall(call, RestRequest {"PATCH", "rest/v1/" + table, std::move(filters), patch.dump(), "return=representation"});
	if (!succeeded(reply)) {
		return RemoteRows {{}, replyError(reply)};
	}
	auto rows = rowsOf(reply);
	if (!rows) {
		return RemoteRows {{}, INVALID_REPLY};
	}
	return RemoteRows {std::move(*rows), std::nullopt};
}

} // namespace zephra::cloud
