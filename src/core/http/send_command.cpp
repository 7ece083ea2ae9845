/*
 * Runs the `send` subcommand. It reads one request payload from a file or from standard input and
 * checks it with the same schema as the execute_http command. It then sends it through an
 * HttpEngine that runs on the calling thread until idle, and prints the response as one line of
 * JSON. The exit code is 0 on success or help and 2 on a usage error. It is 1 on a read, JSON,
 * validation or request failure, or when flushing standard output fails.
 */
#include "http/send_command.hpp"

#include "base/bounded_json.hpp"

#include "bridge/json_schema.hpp"
#include "http/http_commands.hpp"
#include "http/http_engine.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace zephra::http {

namespace {

const char USAGE[] = "usage: zephra send --payload FILE   (FILE is an HttpRequestPayload JSON object; - reads standard input)\n";

// "-" reads standard input to its end; any other source is opened as a binary file. Only a failed
// open is reported, with its text taken from errno at that moment.
bool readPayloadText(const std::string &source, std::string &out, std::string &error) {
	if (source == "-") {
		out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
		return true;
	}
	std::ifstream in(source, std::ios::binary);
	if (!in) {
		error = "Failed to read " + source + ": " + std::strerror(errno);
		return false;
	}
	std::ostringstream text;
	text << in.rdbuf();
	out = text.str();
	return true;
}

} // namespace

int runSendCommand(int argc, char **argv) {
	std::string source;
	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		if (arg == "--help" || arg == "-h") {
			std::fputs(USAGE, stdout);
			return 0;
		}
		// `--payload FILE` consumes the next argument. A trailing `--payload` with nothing after
		// it falls through to the unexpected-argument error, and a repeated flag keeps the last
		// value.
		if (arg == "--payload" && i + 1 < argc) {
			source = argv[++i];
		} else if (arg.rfind("--payload=", 0) == 0) {
			source = arg.substr(std::strlen("--payload="));
		} else {
			std::fprintf(stderr, "zephra send: unexpected argument %s\n%s", arg.c_str(), USAGE);
			return 2;
		}
	}
	// Giving no --payload at all, or giving `--payload=` with an empty value, is a usage error
	// (exit 2).
	if (source.empty()) {
		std::fputs(USAGE, stderr);
		return 2;
	}
	std::string text;
	std::string error;
	if (!readPayloadText(source, text, error)) {
		std::fprintf(stderr, "%s\n", error.c_str());
		return 1;
	}
	auto parsed = base::parseBoundedJson(text);
	if (!parsed.value) {
		std::fprintf(stderr, "The payload is not valid JSON: %s\n", parsed.error.c_str());
		return 1;
	}
	nlohmann::json payload = std::move(*parsed.value);

	// The same argument checks and engine as execute_http, without the command table: a
	// one-shot process gains nothing from its worker pool.
	nlohmann::json args = {{"req", payload}, {"requestId", "zephra-send"}};
	HttpRequestPayload request;
	// The payload is wrapped as execute_http arguments, so schema problems are reported under that
	// command's names. Only after that check is it converted into the request struct.
	if (auto problem = bridge::checkArgs("execute_http", executeHttpArgs(), args)) {
		std::fprintf(stderr, "%s\n", problem->c_str());
		return 1;
	}
	if (auto problem = readRequestPayload(payload, request)) {
		std::fprintf(stderr, "invalid args `req` for command `execute_http`: %s\n", problem->c_str());
		return 1;
	}
	HttpResult result;
	{
		// One request: the loop runs right here, with no thread to hand work to and back.
		HttpEngine engine(defaultSpillDirectory(), IoThread::Caller);
		// The callback only stores the result. runUntilIdle then drives the loop on this thread,
		// and the engine is destroyed at the end of the block, before the result is read.
		engine.execute(request, "zephra-send", [&result](HttpResult r) { result = std::move(r); });
		engine.runUntilIdle();
	}
	// An empty response means the request failed, and result.error holds the text that is printed.
	if (!result.response) {
		std::fprintf(stderr, "%s\n", result.error.c_str());
		return 1;
	}
	std::string out = responseToJson(*result.response).dump();
	out += '\n';
	std::fwrite(out.data(), 1, out.size(), stdout);
	// A failed flush, for example on a closed pipe, becomes exit 1 because the printed JSON may be
	// incomplete.
	return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace zephra::http
