/*
 * Registers the HTTP bridge commands. Each declares its arguments as ArgSpecs and reads them with
 * at() and get<>. execute_http parses the request payload and hands it, with a completion, to the
 * engine, and the reply is sent only when that completion runs. The spill commands pass the
 * engine's spill directory with the caller's path to read, search, copy or delete a spilled
 * response body. cancel_http_request fires the token registered under an id.
 */
#include "http/http_commands.hpp"

#include "bridge/command_table.hpp"
#include "http/http_engine.hpp"
#include "http/spill_find.hpp"
#include "http/spill_store.hpp"

#include <limits>

namespace zephra::http {

using bridge::ArgSpec;
using bridge::JsonType;
using bridge::Outcome;
using nlohmann::json;

namespace {

// An optional array whose elements are each an array of strings, the shape of header and
// urlencoded pairs; the inner arrays' length is not fixed here.
ArgSpec pairList(const char *key) {
	return ArgSpec::optional_(key, JsonType::Array)
	    .ofElements(ArgSpec::required_("", JsonType::Array).ofElements(ArgSpec::required_("", JsonType::String)));
}

ArgSpec requestPayloadSpec() {
	ArgSpec form_part = ArgSpec::required_("", JsonType::Object)
	                        .withFields({
	                            ArgSpec::required_("key", JsonType::String),
	                            ArgSpec::required_("value", JsonType::String),
	                            ArgSpec::required_("type", JsonType::String),
	                            ArgSpec::optional_("filePath", JsonType::String),
	                        });
	ArgSpec headers = pairList("headers");
	// headers shares the pair-list shape but, unlike urlencoded, must be present.
	headers.required = true;
	return ArgSpec::required_("req", JsonType::Object)
	    .withFields({
	        ArgSpec::required_("method", JsonType::String),
	        ArgSpec::required_("url", JsonType::String),
	        headers,
	        ArgSpec::required_("bodyMode", JsonType::String),
	        ArgSpec::optional_("rawBody", JsonType::String),
	        ArgSpec::optional_("binaryPath", JsonType::String),
	        ArgSpec::optional_("formData", JsonType::Array).ofElements(form_part),
	        pairList("urlencoded"),
	        ArgSpec::required_("followRedirects", JsonType::Boolean),
	        ArgSpec::required_("timeoutMs", JsonType::UnsignedInteger),
	        ArgSpec::required_("verifyTls", JsonType::Boolean),
	        ArgSpec::optional_("noProxy", JsonType::Boolean),
	        ArgSpec::optional_("digestAuth", JsonType::Object).orNull().withFields({
	            ArgSpec::required_("username", JsonType::String),
	            ArgSpec::required_("password", JsonType::String),
	        }),
	        ArgSpec::optional_("credentialHeaders", JsonType::Array).ofElements(ArgSpec::required_("", JsonType::String)),
	    });
}

// A float such as 1e3 is truncated to 1000; values at or above 1.8e19, just under the uint64
// limit, clamp to the maximum instead of overflowing the cast. Integers go through get<uint64_t>.
uint64_t unsignedArg(const json &value) {
	if (value.is_number_float()) {
		double d = value.get<double>();
		return d >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(d);
	}
	return value.get<uint64_t>();
}

Outcome readResult(const SpillRead &read) {
	// An error outranks any body; otherwise the body text goes back with the name of its encoding.
	if (!read.error.empty()) {
		return Outcome::failure(read.error);
	}
	return Outcome::success(json {{"body", read.body.body}, {"bodyEncoding", read.body.encoding}});
}

Outcome nullOrError(const std::string &error) {
	// For commands with nothing to return: success without a value when the error text is empty.
	return error.empty() ? Outcome::success() : Outcome::failure(error);
}

} // namespace

std::vector<ArgSpec> executeHttpArgs() {
	return {requestPayloadSpec(), ArgSpec::required_("requestId", JsonType::String)};
}

void registerHttpCommands(bridge::CommandTable &table, HttpEngine &engine) {
	// Prepared on a pool thread (form files are read there), then answered from the engine's
	// I/O thread when the exchange ends: no pool thread waits on the network.
	table.add(bridge::callbackCommand(
	    "execute_http", executeHttpArgs(),
	    [&engine](const json &args, const bridge::CallContext &, bridge::Reply reply) {
		    HttpRequestPayload request;
		    // readRequestPayload returns a problem text when the fields do not form a request; the
		    // reply is then INVALID_ARGS and the engine is never called.
		    if (auto problem = readRequestPayload(args.at("req"), request)) {
			    reply(Outcome::failure("invalid args `req` for command `execute_http`: " + *problem,
			                           bridge::error_code::INVALID_ARGS));
			    return;
		    }
		    // The completion holds reply by value because this handler returns long before the
		    // exchange ends; REQUEST_CANCELLED maps to the CANCELLED code, any other error to
		    // FAILED.
		    engine.execute(request, args.at("requestId").get<std::string>(), [reply](HttpResult result) {
			    if (result.response) {
				    reply(Outcome::success(responseToJson<json>(*result.response)));
			    } else {
				    reply(Outcome::failure(result.error, result.error == REQUEST_CANCELLED ? bridge::error_code::CANCELLED
				                                                                           : bridge::error_code::FAILED));
			    }
		    });
	    }));

	table.add(bridge::syncCommand("cancel_http_request", {ArgSpec::required_("requestId", JsonType::String)},
	                              [&engine](const json &args, const bridge::CallContext &) {
		                              // A blank, unknown or already finished id does nothing, and
		                              // the command still succeeds.
		                              engine.cancel(args.at("requestId").get<std::string>());
		                              return Outcome::success();
	                              }));

	table.add(bridge::asyncCommand(
	    "read_response_spill",
	    {ArgSpec::required_("spillPath", JsonType::String), ArgSpec::required_("contentType", JsonType::String)},
	    [&engine](const json &args, const bridge::CallContext &) {
		    return readResult(readSpill(engine.spillDirectory(), args.at("spillPath").get<std::string>(),
		                                args.at("contentType").get<std::string>()));
	    }));

	table.add(bridge::asyncCommand(
	    "read_response_spill_range",
	    {ArgSpec::required_("spillPath", JsonType::String), ArgSpec::required_("byteOffset", JsonType::UnsignedInteger),
	     ArgSpec::required_("byteLength", JsonType::UnsignedInteger),
	     ArgSpec::required_("contentType", JsonType::String)},
	    [&engine](const json &args, const bridge::CallContext &) {
		    // Offset and length go through unsignedArg, so float-encoded numbers are accepted and
		    // huge ones clamp.
		    return readResult(readSpillRange(engine.spillDirectory(), args.at("spillPath").get<std::string>(),
		                                     unsignedArg(args.at("byteOffset")), unsignedArg(args.at("byteLength")),
		                                     args.at("contentType").get<std::string>()));
	    }));

	table.add(bridge::asyncCommand(
	    "find_in_response_spill",
	    {ArgSpec::required_("spillPath", JsonType::String), ArgSpec::required_("query", JsonType::String),
	     ArgSpec::optional_("maxMatches", JsonType::UnsignedInteger)},
	    [&engine](const json &args, const bridge::CallContext &) {
		    // maxMatches defaults to 1000 when it is absent or null.
		    uint64_t max = args.contains("maxMatches") && !args.at("maxMatches").is_null() ? unsignedArg(args.at("maxMatches")) : 1000;
		    SpillFind found = findInSpill(engine.spillDirectory(), args.at("spillPath").get<std::string>(),
		                                  args.at("query").get<std::string>(), max);
		    if (!found.error.empty()) {
			    return Outcome::failure(found.error);
		    }
		    return Outcome::success(json {{"total", found.total}, {"offsets", found.offsets}});
	    }));

	table.add(bridge::asyncCommand(
	    "write_response_spill_to_file",
	    {ArgSpec::required_("spillPath", JsonType::String), ArgSpec::required_("destPath", JsonType::String)},
	    [&engine](const json &args, const bridge::CallContext &) {
		    return nullOrError(copySpillToFile(engine.spillDirectory(), args.at("spillPath").get<std::string>(),
		                                       args.at("destPath").get<std::string>()));
	    }));

	table.add(bridge::asyncCommand("delete_response_spill", {ArgSpec::required_("spillPath", JsonType::String)},
	                               [&engine](const json &args, const bridge::CallContext &) {
		                               return nullOrError(deleteSpill(engine.spillDirectory(),
		                                                              args.at("spillPath").get<std::string>()));
	                               }));

	table.add(bridge::asyncCommand(
	    "write_text_file", {ArgSpec::required_("path", JsonType::String), ArgSpec::required_("contents", JsonType::String)},
	    [](const json &args, const bridge::CallContext &) {
		    // The only command here that does not use the engine.
		    return nullOrError(writeTextFile(args.at("path").get<std::string>(), args.at("contents").get<std::string>()));
	    }));
}

} // namespace zephra::http
