/*
 * Turns the words after `run` into a RunOptions value in one left-to-right pass, stopping at the
 * first mistake with a message in ParsedOptions::error instead of exiting. Long options may carry
 * their value after "=" or in the next word, while short options only take the next word. Numbers
 * are read by a strict whole-string parse with an upper bound. RUN_USAGE holds the help text the
 * command prints.
 */
#include "runner/run_options.hpp"

#include <charconv>

namespace zephra::runner {

const char RUN_USAGE[] = "usage: zephra run SOURCE [OPTIONS]\n"
                         "\n"
                         "Runs every request of a collection in tree order, with its scripts and tests, and reports\n"
                         "the results. SOURCE is a Postman collection file (v2.0 or v2.1), or the name or id of a\n"
                         "collection or folder of the local database.\n"
                         "\n"
                         "options:\n"
                         "  -n, --iterations N       run the collection N times (default 1, or one per data row)\n"
                         "  -d, --data FILE          iteration data: CSV with a header row, or a JSON array of objects\n"
                         "      --folder NAME        run only this folder (repeatable; nested folders included)\n"
                         "  -e, --environment NAME|FILE\n"
                         "                           a Postman environment file, or an environment of the collection\n"
                         "                           by name (default: the collection's active environment)\n"
                         "  -g, --globals FILE       a Postman globals file\n"
                         "      --env-var KEY=VALUE  set an environment variable (repeatable)\n"
                         "      --delay-request MS   wait between requests\n"
                         "      --timeout-request MS time limit of each request (0 = none)\n"
                         "      --bail               stop at the first failed request or test\n"
                         "  -k, --insecure           do not verify TLS certificates\n"
                         "      --parallel N         send up to N requests of an iteration at once\n"
                         "  -r, --reporter LIST      cli, json, junit; comma separated or repeated (default cli)\n"
                         "      --out DIR            folder for the json and junit reports (default zephra-reports)\n"
                         "      --no-color           no colours in the terminal view\n"
                         "\n"
                         "network: a run of a database collection uses this machine's network settings (client\n"
                         "certificates, added CA file, proxy), for its token and script requests too. A run of a\n"
                         "collection file opens no database: it goes through the proxy that HTTP_PROXY, HTTPS_PROXY\n"
                         "and NO_PROXY name (lower case too), with no client certificate and the system's CA list.\n"
                         "\n"
                         "exit status: 0 every request ran and every test passed; 1 a request or a test failed (or\n"
                         "the run was interrupted); 2 bad usage or an unreadable source.\n";

namespace {

// Succeeds only when from_chars reads every character as decimal digits without error and the
// result is at most `max`. So "12ms", " 5", "-3", a value past the uint64 range and "300" with max
// 256 all return false.
bool parseCount(const std::string &text, uint64_t max, uint64_t &out) {
	if (text.empty()) {
		return false;
	}
	auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
	return ec == std::errc() && end == text.data() + text.size() && out <= max;
}

} // namespace

ParsedOptions parseRunOptions(const std::vector<std::string> &args) {
	ParsedOptions parsed;
	RunOptions &o = parsed.options;
	bool reporters_given = false;
	// Returns a copy of `parsed` with the message set, so each `return fail(...)` ends parsing at
	// once. Later words are never read, and options read before the mistake stay in the returned
	// value.
	auto fail = [&](std::string message) {
		parsed.error = std::move(message);
		return parsed;
	};
	for (size_t i = 0; i < args.size(); i++) {
		std::string arg = args[i];
		std::string value;
		bool has_inline = false;
		// Only words starting with "--" are split at the first "=", so "--out=dir" becomes name
		// "--out" and value "dir". "-n=5" stays whole, matches no option and is reported as
		// unknown.
		if (arg.rfind("--", 0) == 0) {
			if (auto eq = arg.find('='); eq != std::string::npos) {
				value = arg.substr(eq + 1);
				arg = arg.substr(0, eq);
				has_inline = true;
			}
		}
		// Uses the inline value when there is one, otherwise consumes the next word by advancing
		// `i` so the loop does not see it again. The next word is taken even if it starts with
		// "-", so "--data --bail" sets data to "--bail". It returns false only at the end of the
		// list.
		auto take = [&](std::string &out) {
			if (has_inline) {
				out = value;
				return true;
			}
			if (i + 1 >= args.size()) {
				return false;
			}
			out = args[++i];
			return true;
		};
		auto needs = [&](const std::string &name) { return "option " + name + " needs a value"; };
		if (arg == "-h" || arg == "--help") {
			o.help = true;
		} else if (arg == "-n" || arg == "--iterations") {
			uint64_t n = 0;
			if (!take(value)) {
				return fail(needs(arg));
			}
			// The 1,000,000,000 bound keeps the later cast to int in range, and zero is refused
			// separately because parseCount accepts it.
			if (!parseCount(value, 1000000000, n) || n == 0) {
				return fail("--iterations needs a whole number of at least 1, not \"" + value + "\"");
			}
			o.iterations = static_cast<int>(n);
		} else if (arg == "-d" || arg == "--data") {
			if (!take(value)) {
				return fail(needs(arg));
			}
			o.data = value;
		} else if (arg == "--folder") {
			if (!take(value)) {
				return fail(needs(arg));
			}
			o.folders.push_back(value);
		} else if (arg == "--delay-request" || arg == "--timeout-request") {
			std::string name = arg;
			uint64_t ms = 0;
			if (!take(value)) {
				return fail(needs(name));
			}
			if (!parseCount(value, 24ull * 3600 * 1000, ms)) {
				return fail(name + " needs a number of milliseconds, not \"" + value + "\"");
			}
			if (name == "--delay-request") {
				o.delay_request_ms = ms;
			} else {
				o.timeout_request_ms = ms;
			}
		} else if (arg == "--bail") {
			o.bail = true;
		} else if (arg == "-k" || arg == "--insecure") {
			o.insecure = true;
		} else if (arg == "--env-var") {
			if (!take(value)) {
				return fail(needs(arg));
			}
			// Splits at the first "=", so "A=b=c" gives key "A" and value "b=c". An empty key
			// ("=x") is refused, but an empty value ("A=") is kept.
			auto eq = value.find('=');
			if (eq == std::string::npos || eq == 0) {
				return fail("--env-var needs KEY=VALUE, not \"" + value + "\"");
			}
			o.env_vars.emplace_back(value.substr(0, eq), value.substr(eq + 1));
		} else if (arg == "-e" || arg == "--environment") {
			if (!take(value)) {
				return fail(needs(arg));
			}
			o.environment = value;
		} else if (arg == "-g" || arg == "--globals") {
			if (!take(value)) {
				return fail(needs(arg));
			}
			o.globals = value;
		} else if (arg == "--parallel") {
			uint64_t n = 0;
			if (!take(value)) {
				return fail(needs(arg));
			}
			// Bound and zero check match the usage text's range of 1 to 256.
			if (!parseCount(value, 256, n) || n == 0) {
				return fail("--parallel needs a whole number from 1 to 256, not \"" + value + "\"");
			}
			o.parallel = static_cast<int>(n);
		} else if (arg == "-r" || arg == "--reporter" || arg == "--reporters") {
			if (!take(value)) {
				return fail(needs(arg));
			}
			// The first -r turns off the default cli reporter, so "-r json" gives json alone.
			// Later -r options add to earlier ones, so "-r cli -r junit" gives both.
			if (!reporters_given) {
				o.reporter_cli = false;
				reporters_given = true;
			}
			size_t start = 0;
			// Using `<=` lets a trailing empty piece through: "json," yields "json" and then "",
			// and an empty value yields "". That empty name falls to the unknown-reporter error.
			while (start <= value.size()) {
				size_t comma = value.find(',', start);
				std::string name = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
				if (name == "cli") {
					o.reporter_cli = true;
				} else if (name == "json") {
					o.reporter_json = true;
				} else if (name == "junit") {
					o.reporter_junit = true;
				} else {
					return fail("unknown reporter \"" + name + "\" (use cli, json or junit)");
				}
				if (comma == std::string::npos) {
					break;
				}
				start = comma + 1;
			}
		} else if (arg == "--out") {
			// Unlike the other value options, --out also refuses an empty value.
			if (!take(value) || value.empty()) {
				return fail(needs(arg));
			}
			o.out_dir = value;
		} else if (arg == "--no-color") {
			o.no_color = true;
		} else if (arg.size() > 1 && arg[0] == '-') {
			return fail("unknown option " + arg);
		} else if (o.source.empty()) {
			o.source = arg;
		} else {
			return fail("unexpected argument \"" + arg + "\" (only one SOURCE is run)");
		}
	}
	// SOURCE is required unless help was asked for; an earlier error has already returned before
	// this check.
	if (!o.help && o.source.empty()) {
		return fail("missing SOURCE: a collection file, or a collection or folder name or id");
	}
	return parsed;
}

} // namespace zephra::runner
