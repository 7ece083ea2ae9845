/*
 * Prints the run to a stream through callbacks that share one TerminalState. `start` prints the
 * heading, `iteration_start` prints an iteration heading and redraws the bar, and `request` prints
 * the request's lines and then the bar. `finish` prints the summary table and never reports an
 * error. The bar is a line with no newline that only live styles draw, and every other line first
 * erases it so text never mixes with it. terminalStyleFor chooses live mode, colour and width from
 * the stream, and the two format helpers turn byte and millisecond counts into short text.
 */
#include "runner/report_terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace zephra::runner {

namespace {

// Empty strings by default, so the same concatenations produce plain text when colour is off.
struct Colors {
	const char *green = "";
	const char *red = "";
	const char *dim = "";
	const char *bold = "";
	const char *reset = "";
};

Colors colorsFor(bool on) {
	if (!on) {
		return {};
	}
	// ANSI sequences for green, red, dim, bold and reset.
	return Colors {"\033[32m", "\033[31m", "\033[2m", "\033[1m", "\033[0m"};
}

// Display width of UTF-8 text, one column per code point (enough for names and box lines).
size_t columns(const std::string &text) {
	// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "✓" is three bytes and
	// counts as one column.
	size_t n = 0;
	for (unsigned char c : text) {
		n += (c & 0xC0) != 0x80;
	}
	return n;
}

// Never truncates: text already as wide as `width` is returned unchanged.
std::string padRight(const std::string &text, size_t width) {
	size_t w = columns(text);
	return w >= width ? text : text + std::string(width - w, ' ');
}

std::string padLeft(const std::string &text, size_t width) {
	size_t w = columns(text);
	return w >= width ? text : std::string(width - w, ' ') + text;
}

// Messages may span lines; the view keeps one line per entry.
std::string oneLine(const std::string &text) {
	// CR and LF each become a space, so "\r\n" turns into two spaces.
	std::string out;
	out.reserve(text.size());
	for (char c : text) {
		out += (c == '\n' || c == '\r') ? ' ' : c;
	}
	return out;
}

struct TerminalState {
	std::FILE *out;
	TerminalStyle style;
	Colors c;
	RunStart start;
	int iteration = 0;
	int64_t done = 0;
	int64_t failed = 0;
	// True while the bar is the last output and its line has no newline yet.
	bool bar_shown = false;

	int64_t total() const {
		// Widened to 64 bits before multiplying, so the product cannot overflow int.
		return static_cast<int64_t>(start.requests_per_iteration) * start.iterations;
	}

	void clearBar() {
		if (bar_shown) {
			// Returns to column 0 and erases the line, removing the bar before normal text is
			// written.
			std::fputs("\r\033[K", out);
			bar_shown = false;
		}
	}

	void drawBar() {
		if (!style.live) {
			return;
		}
		// At least 1, so the division below never divides by zero when nothing is planned.
		int64_t all = std::max<int64_t>(total(), 1);
		std::string counts = " " + std::to_string(done) + "/" + std::to_string(all);
		if (start.iterations > 1) {
			counts += "  iteration " + std::to_string(iteration + 1) + "/" + std::to_string(start.iterations);
		}
		if (failed) {
			counts += "  " + std::to_string(failed) + " failed";
		}
		// The bar is 10 to 40 characters wide. On 80 columns with counts " 5/20" it is min(40, 80
		// - 5 - 3) = 40.
		int bar = std::max(10, std::min(40, style.width - static_cast<int>(counts.size()) - 3));
		// `done` is capped at `all` so the bar cannot overfill. Example: bar 40, done 5 of 20
		// gives 10 '#'.
		int filled = static_cast<int>(bar * std::min<int64_t>(done, all) / all);
		std::string line = "\r\033[K[" + std::string(static_cast<size_t>(filled), '#') +
		                   std::string(static_cast<size_t>(bar - filled), '-') + "]" + counts;
		std::fputs(line.c_str(), out);
		// The bar ends without a newline, so it needs an explicit flush to show up.
		std::fflush(out);
		bar_shown = true;
	}

	void line(const std::string &text) {
		clearBar();
		std::fputs(text.c_str(), out);
		std::fputc('\n', out);
	}

	void request(const RequestOutcome &o) {
		done++;
		if (o.failed()) {
			failed++;
		}
		// Any failure marks the request with a red cross, including a failed test or a script
		// error.
		std::string mark = o.failed() ? std::string(c.red) + "✗" + c.reset : std::string(c.green) + "✓" + c.reset;
		std::string head = "  " + mark + " " + padRight(o.method, 6) + " " + std::string(c.bold) + o.path + c.reset;
		// With several iterations, each line starts with the 1-based iteration number in brackets.
		if (start.iterations > 1) {
			head = "  " + std::string(c.dim) + "[" + std::to_string(o.iteration + 1) + "]" + c.reset + head;
		}
		if (o.skipped) {
			line(head + "  " + c.dim + "skipped by its pre-request script" + c.reset);
		} else if (o.error) {
			line(head + "  " + c.red + oneLine(*o.error) + c.reset);
		} else {
			std::string status = std::to_string(o.status) + (o.status_text.empty() ? "" : " " + o.status_text);
			// Statuses of 400 and above are shown in red.
			line(head + "  " + (o.status >= 400 ? c.red : "") + status + (o.status >= 400 ? c.reset : "") + "  " + c.dim +
			     formatDuration(o.latency_ms) + "  " + formatBytes(o.body_bytes) + c.reset);
		}
		for (const auto &l : o.console) {
			line(std::string("      ") + c.dim + "│ " + oneLine(l) + c.reset);
		}
		for (const auto &t : o.tests) {
			if (t.passed) {
				line(std::string("      ") + c.green + "✓" + c.reset + " " + oneLine(t.name));
			} else {
				line(std::string("      ") + c.red + "✗ " + oneLine(t.name) + c.reset + ": " + oneLine(t.error));
			}
		}
		if (o.script_error) {
			line(std::string("      ") + c.red + oneLine(*o.script_error) + c.reset);
		}
		drawBar();
	}

	void summary(const RunTotals &t) {
		clearBar();
		// Widths of the three table columns. Each cell also has one space of padding on either
		// side, hence the + 2 in `rule`.
		const size_t w0 = 20, w1 = 10, w2 = 10;
		auto rule = [&](const char *l, const char *m, const char *r) {
			std::string s = l;
			for (size_t i = 0; i < w0 + 2; i++) s += "─";
			s += m;
			for (size_t i = 0; i < w1 + 2; i++) s += "─";
			s += m;
			for (size_t i = 0; i < w2 + 2; i++) s += "─";
			return s + r;
		};
		auto row = [&](const std::string &name, const std::string &a, const std::string &b, bool bad) {
			return "│ " + padRight(name, w0) + " │ " + padLeft(a, w1) + " │ " + (bad ? c.red : "") + padLeft(b, w2) +
			       (bad ? c.reset : "") + " │";
		};
		// Spans all three cells plus the two inner " │ " separators, which adds 6 columns.
		auto wide = [&](const std::string &text) { return "│ " + padRight(text, w0 + w1 + w2 + 6) + " │"; };
		// Iterations that were planned but did not complete, shown in the "failed" column.
		int64_t iter_failed = t.iterations_planned - t.iterations_done;
		std::string out_text;
		out_text += "\n" + rule("┌", "┬", "┐") + "\n";
		out_text += row("", "executed", "failed", false) + "\n";
		out_text += rule("├", "┼", "┤") + "\n";
		out_text += row("iterations", std::to_string(t.iterations_done), std::to_string(iter_failed), false) + "\n";
		out_text += row("requests", std::to_string(t.requests - t.requests_skipped), std::to_string(t.requests_failed),
		                t.requests_failed > 0) +
		            "\n";
		if (t.requests_skipped) {
			out_text += row("skipped requests", std::to_string(t.requests_skipped), "", false) + "\n";
		}
		out_text += row("tests", std::to_string(t.tests), std::to_string(t.tests_failed), t.tests_failed > 0) + "\n";
		out_text += row("script errors", "", std::to_string(t.script_errors), t.script_errors > 0) + "\n";
		out_text += rule("├", "┴", "┤") + "\n";
		out_text += wide("total run duration: " + formatDuration(t.duration_ms)) + "\n";
		out_text += wide("total data received: " + formatBytes(t.bytes_received)) + "\n";
		// The same divisor as in the JSON summary. The timing lines appear only when it is
		// positive and the minimum is not negative.
		int64_t answered = t.requests - t.requests_skipped - (t.requests_failed - t.script_errors);
		if (answered > 0 && t.latency_min_ms >= 0) {
			out_text += wide("average response time: " + formatDuration(t.latency_total_ms / answered)) + "\n";
			out_text += wide("fastest " + formatDuration(t.latency_min_ms) + ", slowest " + formatDuration(t.latency_max_ms)) + "\n";
		}
		out_text += rule("└", "─", "┘") + "\n";
		if (!t.failures.empty()) {
			out_text += std::string("\n") + c.bold + "Failures" + c.reset + "\n";
			size_t n = 0;
			for (const auto &f : t.failures) {
				n++;
				std::string where = (t.iterations_planned > 1 ? "iteration " + std::to_string(f.iteration + 1) + " · " : "") + f.path;
				// For "request" and "script" entries only the place is shown; the message that
				// follows already describes the failure.
				std::string what = f.what == "request" || f.what == "script" ? "" : " · " + f.what;
				out_text += " " + std::to_string(n) + ". " + where + what + "\n    " + c.red + oneLine(f.message) + c.reset + "\n";
			}
			if (t.failures_dropped) {
				out_text += " … and " + std::to_string(t.failures_dropped) + " more\n";
			}
		}
		if (t.bailed) {
			out_text += "\nStopped at the first failure (--bail).\n";
		}
		if (t.interrupted) {
			out_text += "\nInterrupted: the results above are those of the requests that ran.\n";
		}
		std::fputs(out_text.c_str(), out);
		std::fflush(out);
	}
};

} // namespace

// Uses binary steps of 1024. Example: 1536 gives "1.5 KB".
std::string formatBytes(int64_t bytes) {
	char buf[32];
	if (bytes < 1024) {
		std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
	} else if (bytes < 1024 * 1024) {
		std::snprintf(buf, sizeof buf, "%.1f KB", bytes / 1024.0);
	} else if (bytes < 1024ll * 1024 * 1024) {
		std::snprintf(buf, sizeof buf, "%.1f MB", bytes / (1024.0 * 1024));
	} else {
		std::snprintf(buf, sizeof buf, "%.2f GB", bytes / (1024.0 * 1024 * 1024));
	}
	return buf;
}

// Example: 125000 ms gives "2 m 5.0 s".
std::string formatDuration(int64_t ms) {
	char buf[48];
	if (ms < 1000) {
		std::snprintf(buf, sizeof buf, "%lld ms", static_cast<long long>(ms));
	} else if (ms < 60000) {
		std::snprintf(buf, sizeof buf, "%.1f s", ms / 1000.0);
	} else {
		std::snprintf(buf, sizeof buf, "%lld m %.1f s", static_cast<long long>(ms / 60000), (ms % 60000) / 1000.0);
	}
	return buf;
}

// Live mode requires a valid descriptor that is a terminal. Colour also requires live mode,
// `no_color` unset and NO_COLOR unset or empty. The width stays 80 if the size query fails or
// reports 0 columns.
TerminalStyle terminalStyleFor(std::FILE *out, bool no_color) {
	TerminalStyle style;
	int fd = ::fileno(out);
	style.live = fd >= 0 && ::isatty(fd);
	const char *no_color_env = std::getenv("NO_COLOR");
	style.color = style.live && !no_color && !(no_color_env && *no_color_env);
	if (style.live) {
		struct winsize size {};
		if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
			style.width = size.ws_col;
		}
	}
	return style;
}

Reporter terminalReporter(std::FILE *out, TerminalStyle style) {
	auto state = std::make_shared<TerminalState>();
	state->out = out;
	state->style = style;
	state->c = colorsFor(style.color);
	Reporter r;
	r.start = [state](const RunStart &start) {
		state->start = start;
		std::string head = std::string(state->c.bold) + start.collection_name + state->c.reset;
		if (!start.environment_name.empty()) {
			head += std::string(state->c.dim) + "  (environment: " + start.environment_name + ")" + state->c.reset;
		}
		state->line(head);
	};
	r.iteration_start = [state](int iteration) {
		state->iteration = iteration;
		if (state->start.iterations > 1) {
			state->line("\nIteration " + std::to_string(iteration + 1) + "/" + std::to_string(state->start.iterations));
		}
		state->drawBar();
	};
	r.request = [state](const RequestOutcome &o) { state->request(o); };
	r.finish = [state](const RunTotals &t) {
		state->summary(t);
		return std::string();
	};
	return r;
}

} // namespace zephra::runner
