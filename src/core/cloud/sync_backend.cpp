/*
 * Adapts the sync engine's REST-style requests (a rest/v1/ path plus query pairs) to the backend
 * client's typed select, upsert and update calls. It turns their results back into a status, a
 * body and error text.
 */
#include "cloud/sync_backend.hpp"

namespace zephra::cloud {

namespace {

// `column=op.value` of a query pair as a filter.
std::optional<Filter> filterOf(const std::string &column, const std::string &value) {
	// Splits at the first dot: value "eq.active" under column status gives op eq and value active.
	// A value with no dot is not a filter and is dropped.
	std::size_t dot = value.find('.');
	if (dot == std::string::npos) {
		return std::nullopt;
	}
	return Filter {column, value.substr(0, dot), value.substr(dot + 1)};
}

RestReply replyOf(const BackendResult &result) {
	RestReply reply;
	// Status 0 marks a network error. A success without a status reads as 200, and any success
	// outside 2xx is reported as 200 too.
	reply.status = result.network_error ? 0 : (result.status == 0 && result.ok() ? 200 : result.status);
	if (result.ok()) {
		if (reply.status < 200 || reply.status >= 300) {
			reply.status = 200;
		}
		reply.body = result.data.is_null() ? std::string() : result.data.dump();
		return reply;
	}
	if (reply.status == 0) {
		reply.error = result.error;
		return reply;
	}
	// A failure with a status below 400 is raised to 400 so it reads as an error; the body carries
	// the message and the code.
	if (reply.status < 400) {
		reply.status = 400;
	}
	reply.body = nlohmann::json {{"message", result.error}, {"code", result.error_code}}.dump();
	return reply;
}

// The conflict column of an upsert: every table the engine writes is keyed by `id`, except the
// one globals row per user.
std::string conflictColumn(const std::string &table) {
	return table == "user_globals" ? "user_id" : "id";
}

} // namespace

RestCall restCallFromBackend(const BackendClient &client) {
	return [&client](const RestRequest &request) -> RestReply {
		const std::string prefix = "rest/v1/";
		// rfind at position 0 is a prefix test.
		if (request.path.rfind(prefix, 0) != 0) {
			return RestReply {0, {}, "Unsupported sync request " + request.path};
		}
		std::string table = request.path.substr(prefix.size());
		std::string select = "*";
		SelectQuery query;
		query.table = table;
		std::vector<Filter> filters;
		for (const auto &[name, value] : request.query) {
			if (name == "select") {
				select = value;
			} else if (name == "order") {
				query.order.push_back(value);
			} else if (name == "offset") {
				query.offset = std::stoll(value);
			} else if (name == "limit") {
				query.limit = std::stoll(value);
			} else if (auto filter = filterOf(name, value)) {
				filters.push_back(*filter);
			}
		}
		if (request.method == "GET") {
			query.columns = select;
			query.filters = filters;
			return replyOf(restSelect(client, query));
		}
		nlohmann::json body = request.body.empty() ? nlohmann::json(nullptr) : nlohmann::json::parse(request.body, nullptr, false);
		if (body.is_discarded()) {
			return RestReply {0, {}, "Sync request body is not JSON"};
		}
		// POST upserts on the table's conflict column and passes select as the columns to return;
		// PATCH updates the filtered rows and ignores select.
		if (request.method == "POST") {
			return replyOf(restUpsert(client, table, body, conflictColumn(table), select));
		}
		if (request.method == "PATCH") {
			return replyOf(restUpdate(client, table, filters, body, "*"));
		}
		return RestReply {0, {}, "Unsupported sync request " + request.method};
	};
}

} // namespace zephra::cloud
