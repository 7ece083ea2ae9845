/*
 * Turns run events into the two report files by handing back callbacks that share their state
 * through shared pointers. The file is opened when the reporter is built, `request` appends each
 * outcome, and `finish` completes the file and moves it to its final name with closeAndRename. The
 * JSON report is written in document order: the executions array opens first, then the run header
 * and the summary are added at the end. The JUnit report writes its suites to a side file, because
 * the root element holds totals known only at `finish`; those suites are then copied in after the
 * root element. Every text value placed in the XML goes through xmlEscape.
 */
#include "runner/report_files.hpp"

#include "data/records.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace zephra::runner {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The deleter of `File`. A handle closes itself on every early return, and a released (null)
// handle is skipped.
struct FileCloser {
	void operator()(std::FILE *f) const {
		if (f) {
			std::fclose(f);
		}
	}
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens `{dir}/{name}.partial` for writing, creating the folder.
File openPartial(const fs::path &dir, const std::string &name, std::string &error) {
	// The error_code overloads never throw. An existing folder is not an error, so a second run
	// into the same folder works.
	std::error_code ec;
	fs::create_directories(dir, ec);
	if (ec) {
		error = "Cannot create the report folder " + dir.string() + ": " + ec.message();
		return nullptr;
	}
	fs::path partial = dir / (name + ".partial");
	// "w+b" truncates any earlier partial file. It also opens the file for reading, which the
	// JUnit side file needs when it is read back at `finish`.
	File f(std::fopen(partial.c_str(), "w+b"));
	if (!f) {
		error = "Cannot write " + partial.string() + ": " + std::strerror(errno);
	}
	return f;
}

// Returns an empty string on success, otherwise a message. The final name appears only after the
// data has been flushed and closed without error; on any failure the `.partial` file is left where
// it is.
std::string closeAndRename(File &f, const fs::path &dir, const std::string &name) {
	fs::path partial = dir / (name + ".partial");
	// `put` ignores fwrite's result, so a failed write shows up only here, through the flush
	// result and the stream's error flag.
	bool ok = std::fflush(f.get()) == 0 && !std::ferror(f.get());
	// release() hands the handle to fclose, so the deleter cannot close it a second time. A failed
	// close counts as a failure because it may lose buffered bytes.
	ok = std::fclose(f.release()) == 0 && ok;
	if (!ok) {
		return "Cannot write " + partial.string() + ": " + std::strerror(errno);
	}
	std::error_code ec;
	fs::rename(partial, dir / name, ec);
	if (ec) {
		return "Cannot write " + (dir / name).string() + ": " + ec.message();
	}
	return {};
}

// Counters are 1-based in the report: internal iteration 0 is written as 1. `error` and
// `scriptError` are always present and hold null when unset. A test gets `error` only when it
// failed, and `console` appears only when lines were captured.
json outcomeJson(const RequestOutcome &o) {
	json tests = json::array();
	for (const auto &t : o.tests) {
		json test {{"name", t.name}, {"passed", t.passed}};
		if (!t.passed) {
			test["error"] = t.error;
		}
		tests.push_back(std::move(test));
	}
	json out {{"iteration", o.iteration + 1},
	          {"id", o.id},
	          {"path", o.path},
	          {"name", o.name},
	          {"method", o.method},
	          {"url", o.url},
	          {"status", o.status},
	          {"statusText", o.status_text},
	          {"responseTimeMs", o.latency_ms},
	          {"responseBytes", o.body_bytes},
	          {"error", o.error ? json(*o.error) : json(nullptr)},
	          {"scriptError", o.script_error ? json(*o.script_error) : json(nullptr)},
	          {"tests", std::move(tests)},
	          {"skipped", o.skipped},
	          {"passed", !o.failed()}};
	if (!o.console.empty()) {
		out["console"] = o.console;
	}
	return out;
}

json totalsJson(const RunTotals &t) {
	json failures = json::array();
	for (const auto &f : t.failures) {
		failures.push_back({{"iteration", f.iteration + 1}, {"path", f.path}, {"test", f.what}, {"message", f.message}});
	}
	// The divisor for the average. It is requests minus skipped ones minus failures that are not
	// script errors. Example: 10 requests, 1 skipped, 3 failed of which 1 is a script error gives
	// 10 - 1 - (3 - 1) = 7.
	int64_t answered = t.requests - t.requests_skipped - (t.requests_failed - t.script_errors);
	// The average uses integer division and is 0 when nothing counts. A negative minimum is
	// written as 0.
	return json {{"iterations", {{"planned", t.iterations_planned}, {"completed", t.iterations_done}}},
	             {"requests", {{"total", t.requests}, {"failed", t.requests_failed}, {"skipped", t.requests_skipped}}},
	             {"tests", {{"total", t.tests}, {"failed", t.tests_failed}}},
	             {"scriptErrors", t.script_errors},
	             {"bytesReceived", t.bytes_received},
	             {"responseTimeMs",
	              {{"average", answered > 0 ? t.latency_total_ms / answered : 0},
	               {"min", std::max<int64_t>(t.latency_min_ms, 0)},
	               {"max", t.latency_max_ms}}},
	             {"startedAt", data::formatIso(t.started_ms)},
	             {"durationMs", t.duration_ms},
	             {"passed", t.passed()},
	             {"bailed", t.bailed},
	             {"interrupted", t.interrupted},
	             {"failures", std::move(failures)},
	             {"failuresOmitted", t.failures_dropped}};
}

// A short write is not checked here; it stays in the stream's error flag until closeAndRename or
// the read-back checks it.
void put(std::FILE *f, const std::string &text) {
	std::fwrite(text.data(), 1, text.size(), f);
}

// Seconds with millisecond precision, as JUnit's `time` attributes want them.
std::string seconds(int64_t ms) {
	// Example: 1500 ms gives "1.500".
	char buf[32];
	std::snprintf(buf, sizeof buf, "%.3f", ms / 1000.0);
	return buf;
}

} // namespace

// ASCII bytes are handled one at a time. Tab, LF and CR become character references so attribute
// values keep them. Every other control byte below 0x20 is dropped.
std::string xmlEscape(std::string_view text) {
	std::string out;
	out.reserve(text.size());
	size_t i = 0;
	while (i < text.size()) {
		unsigned char c = static_cast<unsigned char>(text[i]);
		if (c < 0x80) {
			switch (c) {
			case '&': out += "&amp;"; break;
			case '<': out += "&lt;"; break;
			case '>': out += "&gt;"; break;
			case '"': out += "&quot;"; break;
			case '\'': out += "&apos;"; break;
			case '\t': out += "&#9;"; break;
			case '\n': out += "&#10;"; break;
			case '\r': out += "&#13;"; break;
			default:
				if (c >= 0x20) {
					out += static_cast<char>(c);
				}
			}
			i++;
			continue;
		}
		// A UTF-8 sequence: its length from the lead byte, each follower 10xxxxxx, no overlong
		// forms, no surrogates, nothing past U+10FFFF, and not U+FFFE/U+FFFF.
		size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
		// Keeps the payload bits of the lead byte: 3, 4 or 5 of them for 4-, 3- or 2-byte forms.
		// Each follower then adds 6 bits. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
		uint32_t cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
		// A sequence cut off by the end of the text is invalid. A lead byte from 0x80 to 0xC1 gets
		// length 0 and is also invalid. 2-byte overlong forms are already excluded by the C2 lower
		// bound.
		bool valid = len > 0 && i + len <= text.size();
		for (size_t k = 1; valid && k < len; k++) {
			unsigned char f = static_cast<unsigned char>(text[i + k]);
			valid = (f & 0xC0) == 0x80;
			cp = (cp << 6) | (f & 0x3F);
		}
		valid = valid && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
		        !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
		if (valid) {
			out.append(text.substr(i, len));
			i += len;
		} else {
			// Only one byte is consumed, so the bytes after a bad lead are checked again on their
			// own. Example: C3 followed by "(" gives U+FFFD then "(".
			out += "\xEF\xBF\xBD";
			i++;
		}
	}
	return out;
}

FileReporter jsonReporter(const fs::path &dir) {
	std::string error;
	// Held in a shared pointer so the `request` and `finish` callbacks write through the same
	// handle.
	auto file = std::make_shared<File>(openPartial(dir, JSON_REPORT_FILE, error));
	if (!*file) {
		return FileReporter {std::nullopt, error};
	}
	// Filled by `start` but written only at `finish`, after the executions. If `start` never ran,
	// it stays null and the report holds "run":null.
	auto head = std::make_shared<json>();
	auto first = std::make_shared<bool>(true);
	Reporter r;
	r.start = [head](const RunStart &s) {
		*head = json {{"collection", s.collection_name},
		              {"environment", s.environment_name.empty() ? json(nullptr) : json(s.environment_name)},
		              {"iterations", s.iterations},
		              {"requestsPerIteration", s.requests_per_iteration}};
	};
	// Written as soon as the reporter exists, so the partial file always begins as a JSON object.
	put(file->get(), "{\"executions\":[");
	r.request = [file, first](const RequestOutcome &o) {
		// Compact output; invalid UTF-8 is replaced instead of throwing. Every element after the
		// first is preceded by a comma.
		put(file->get(), (*first ? "\n" : ",\n") + outcomeJson(o).dump(-1, ' ', false, json::error_handler_t::replace));
		*first = false;
	};
	r.finish = [file, head, dir](const RunTotals &t) {
		std::string tail = "\n],\"run\":" + head->dump(-1, ' ', false, json::error_handler_t::replace) +
		                   ",\"summary\":" + totalsJson(t).dump(-1, ' ', false, json::error_handler_t::replace) + "}\n";
		put(file->get(), tail);
		return closeAndRename(*file, dir, JSON_REPORT_FILE);
	};
	return FileReporter {std::move(r), {}};
}

FileReporter junitReporter(const fs::path &dir) {
	// The suites go to the partial file as they come; the root element, which carries the
	// totals, is written in front of them at the end.
	std::string error;
	// The side file ends up named "zephra-run-junit.xml.suites.partial", because openPartial
	// appends ".partial".
	auto body = std::make_shared<File>(openPartial(dir, std::string(JUNIT_REPORT_FILE) + ".suites", error));
	if (!*body) {
		return FileReporter {std::nullopt, error};
	}
	// `suites` numbers the suite ids from 0. `errors` adds up the error cases for the root
	// element's `errors` attribute.
	struct State {
		RunStart start;
		int64_t suites = 0;
		int64_t errors = 0;
	};
	auto state = std::make_shared<State>();
	Reporter r;
	r.start = [state](const RunStart &s) { state->start = s; };
	r.request = [body, state](const RequestOutcome &o) {
		// The suffix is added only when there is more than one iteration, for example "users/list
		// (iteration 2)".
		std::string suite_name = o.path + (state->start.iterations > 1 ? " (iteration " + std::to_string(o.iteration + 1) + ")" : "");
		// Slashes anywhere in the string become dots: collection "Shop" with path "users/list"
		// gives "Shop.users.list".
		std::string classname = state->start.collection_name + "." + o.path;
		for (auto &ch : classname) {
			ch = ch == '/' ? '.' : ch;
		}
		int failures = o.failedTests();
		// A transport error and a post-response script error each add one error test case.
		int errors = (o.error ? 1 : 0) + (o.script_error ? 1 : 0);
		state->errors += errors;
		std::string time = seconds(o.latency_ms);
		// `tests` counts exactly the testcase elements emitted below: the tests, plus one per
		// error, plus one when skipped.
		std::string x = "  <testsuite name=\"" + xmlEscape(suite_name) + "\" id=\"" + std::to_string(state->suites++) +
		                "\" tests=\"" + std::to_string(o.tests.size() + errors + (o.skipped ? 1 : 0)) + "\" failures=\"" +
		                std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" +
		                (o.skipped ? "1" : "0") + "\" time=\"" + time + "\">\n";
		x += "    <properties><property name=\"method\" value=\"" + xmlEscape(o.method) + "\"/><property name=\"url\" value=\"" +
		     xmlEscape(o.url) + "\"/><property name=\"status\" value=\"" + std::to_string(o.status) + "\"/></properties>\n";
		auto errorCase = [&](const std::string &name, const std::string &message) {
			x += "    <testcase name=\"" + xmlEscape(name) + "\" classname=\"" + xmlEscape(classname) + "\" time=\"" + time +
			     "\">\n      <error type=\"Error\" message=\"" + xmlEscape(message) + "\">" + xmlEscape(message) +
			     "</error>\n    </testcase>\n";
		};
		if (o.skipped) {
			x += "    <testcase name=\"" + xmlEscape(o.name) + "\" classname=\"" + xmlEscape(classname) +
			     "\" time=\"0.000\">\n      <skipped message=\"Skipped by its pre-request script\"/>\n    </testcase>\n";
		}
		if (o.error) {
			errorCase(o.name, *o.error);
		}
		for (const auto &t : o.tests) {
			x += "    <testcase name=\"" + xmlEscape(t.name) + "\" classname=\"" + xmlEscape(classname) + "\" time=\"" + time + "\"";
			if (t.passed) {
				x += "/>\n";
			} else {
				x += ">\n      <failure type=\"AssertionFailure\" message=\"" + xmlEscape(t.error) + "\">" + xmlEscape(t.error) +
				     "</failure>\n    </testcase>\n";
			}
		}
		if (o.script_error) {
			errorCase("Post-response script", *o.script_error);
		}
		x += "  </testsuite>\n";
		put(body->get(), x);
	};
	// If the final file cannot be opened, the side file is closed and deleted, and the error is
	// returned.
	r.finish = [body, state, dir](const RunTotals &t) {
		std::string error;
		File out = openPartial(dir, JUNIT_REPORT_FILE, error);
		fs::path suites_path = dir / (std::string(JUNIT_REPORT_FILE) + ".suites.partial");
		if (!out) {
			body->reset();
			std::error_code ec;
			fs::remove(suites_path, ec);
			return error;
		}
		// The root `tests` count is the test count plus the error cases summed from the suites.
		put(out.get(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"" + xmlEscape(t.collection_name) +
		                   "\" tests=\"" + std::to_string(t.tests + state->errors) + "\" failures=\"" +
		                   std::to_string(t.tests_failed) + "\" errors=\"" + std::to_string(state->errors) + "\" time=\"" +
		                   seconds(t.duration_ms) + "\" timestamp=\"" + data::formatIso(t.started_ms) + "\">\n");
		// Rewinding the same update stream lets the written suites be read back from the start.
		std::fflush(body->get());
		std::rewind(body->get());
		char buf[65536];
		size_t n;
		while ((n = std::fread(buf, 1, sizeof buf, body->get())) > 0) {
			std::fwrite(buf, 1, n, out.get());
		}
		// fread returns 0 both at the end of the file and on an error, so the error flag is
		// checked after the loop.
		bool read_failed = std::ferror(body->get());
		body->reset();
		std::error_code ec;
		// The side file is deleted whether or not the copy worked. After a read failure the final
		// file stays a `.partial`.
		fs::remove(suites_path, ec);
		put(out.get(), "</testsuites>\n");
		if (read_failed) {
			return "Cannot read back " + suites_path.string();
		}
		return closeAndRename(out, dir, JUNIT_REPORT_FILE);
	};
	return FileReporter {std::move(r), {}};
}

} // namespace zephra::runner
