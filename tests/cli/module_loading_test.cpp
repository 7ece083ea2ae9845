// The real `zephra` executable copied into throw-away layouts: what each subcommand needs
// beside it, and what a missing, damaged or stale module does to it.
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

#include "host/single_instance.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct RunResult {
	bool exited = false; // false: killed by a signal (a crash) or by the time limit
	int code = -1;
	std::string out;
	std::string err;
};

std::string readText(const fs::path &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

void writeText(const fs::path &path, const std::string &text) {
	std::ofstream(path, std::ios::binary) << text;
}

// Runs `exe args…` with the current environment plus `env` (an empty value removes the name),
// `input` on standard input, and the output captured in files under `scratch`.
RunResult run(const fs::path &exe, const std::vector<std::string> &args, const fs::path &scratch,
              const std::map<std::string, std::string> &env = {}, const std::string &input = "") {
	writeText(scratch / "stdin", input);
	std::vector<std::string> env_text;
	for (char **e = environ; *e; e++) {
		std::string entry = *e;
		if (!env.count(entry.substr(0, entry.find('=')))) {
			env_text.push_back(entry);
		}
	}
	for (const auto &[name, value] : env) {
		if (!value.empty()) {
			env_text.push_back(name + "=" + value);
		}
	}
	std::vector<std::string> argv_text {exe.string()};
	argv_text.insert(argv_text.end(), args.begin(), args.end());
	std::vector<char *> argv, envp;
	for (auto &a : argv_text) {
		argv.push_back(a.data());
	}
	argv.push_back(nullptr);
	for (auto &e : env_text) {
		envp.push_back(e.data());
	}
	envp.push_back(nullptr);
	std::string in_path = (scratch / "stdin").string(), out_path = (scratch / "stdout").string(),
	            err_path = (scratch / "stderr").string();

	pid_t pid = ::fork();
	if (pid == 0) {
		int in = ::open(in_path.c_str(), O_RDONLY);
		int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
			::_exit(127);
		}
		::execve(argv[0], argv.data(), envp.data());
		::_exit(127);
	}
	RunResult result;
	int status = 0;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (::waitpid(pid, &status, WNOHANG) == 0) {
		if (std::chrono::steady_clock::now() > deadline) {
			::kill(pid, SIGKILL);
			::waitpid(pid, &status, 0);
			break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	result.exited = WIFEXITED(status);
	result.code = result.exited ? WEXITSTATUS(status) : -1;
	result.out = readText(out_path);
	result.err = readText(err_path);
	return result;
}

// Where a file goes in a layout: beside the executable, or in ../lib/zephra.
enum class Place { Beside, LibFolder };

// A private copy of the executable in <tmp>/bin and the files the case puts around it. A copy,
// not a link: the executable finds its modules from its own real path.
struct Layout {
	zephra::testkit::TempDir dir;

	Layout() {
		fs::create_directories(dir / "bin");
		fs::create_directories(dir / "lib" / "zephra");
		fs::create_directories(dir / "scratch");
		fs::copy_file(ZEPHRA_EXE_PATH, exe());
	}
	fs::path exe() const {
		return dir / "bin" / "zephra";
	}
	fs::path scratch() const {
		return dir / "scratch";
	}
	fs::path folder(Place place) const {
		return place == Place::Beside ? dir / "bin" : dir / "lib" / "zephra";
	}
	void add(const fs::path &source, const std::string &name, Place place = Place::Beside) const {
		fs::copy_file(source, folder(place) / name);
	}
	void addText(const std::string &text, const std::string &name) const {
		writeText(folder(Place::Beside) / name, text);
	}
	RunResult run(const std::vector<std::string> &args, std::map<std::string, std::string> env = {},
	              const std::string &input = "") const {
		// A window would need a display; a data folder of its own keeps a real one out of reach.
		env.emplace("ZEPHRA_DATA_DIR", (dir / "data").string());
		env.emplace("XDG_RUNTIME_DIR", scratch().string());
		return ::run(exe(), args, scratch(), env, input);
	}
};

std::string describe(const RunResult &r) {
	return "exit " + std::to_string(r.code) + (r.exited ? "" : " (signal or time-out)") + "\nstdout: " + r.out +
	       "\nstderr: " + r.err;
}

const char CORE_FILE[] = "libzephra-core.so";
const char DESKTOP_FILE[] = "zephra-desktop.so";
const char NOT_AN_OBJECT[] = "this is not a shared object\n";
const char SERVE_HINT[] = "Run `zephra serve` and open the address it prints in a browser.";

TEST(ZephraSend, RunsWithNoModuleBesideTheExecutable) {
	zephra::testkit::LoopbackHttpServer server([](httplib::Server &s) {
		s.Get("/hello", [](const httplib::Request &, httplib::Response &res) { res.set_content("hi there", "text/plain"); });
	});
	Layout layout;
	json payload = {{"method", "GET"},     {"url", server.url("/hello")}, {"headers", json::array()},
	                {"bodyMode", "none"},   {"followRedirects", true},     {"timeoutMs", 10000},
	                {"verifyTls", true}};
	writeText(layout.scratch() / "payload.json", payload.dump());

	auto r = layout.run({"send", "--payload", (layout.scratch() / "payload.json").string()},
	                    {{"no_proxy", "127.0.0.1"}, {"http_proxy", ""}, {"HTTP_PROXY", ""}, {"all_proxy", ""}});
	ASSERT_TRUE(r.exited && r.code == 0) << describe(r);
	json response = json::parse(r.out);
	EXPECT_EQ(response["status"], 200);
	EXPECT_EQ(response["body"], "hi there");
	EXPECT_EQ(response["contentType"], "text/plain");
}

// A core that is missing, damaged or from another build: the subcommands that need it say so and
// exit with 1; nothing crashes.
struct CoreCase {
	const char *name;
	const char *core_source; // copied in as libzephra-core.so; null: none, "" : a text file
	std::vector<std::string> args;
	std::map<std::string, std::string> env;
	std::vector<std::string> expected; // each must appear on standard error
};

TEST(CoreModule, MissingDamagedOrStaleCoreFailsClearly) {
	fs::path real_core_folder = fs::path(ZEPHRA_CORE_PATH).parent_path();
	const std::vector<CoreCase> cases = {
	    {"missing, serve", nullptr, {"serve"}, {}, {"zephra: the core module is not available: libzephra-core.so was not found in"}},
	    {"missing, script helper", nullptr, {"script-worker"}, {}, {"the core module is not available", "/bin"}},
	    // The loader never searches LD_LIBRARY_PATH for it, though a real core sits there.
	    {"only on the library path", nullptr, {"serve"}, {{"LD_LIBRARY_PATH", real_core_folder.string()}},
	     {"libzephra-core.so was not found in"}},
	    {"not a shared object", "", {"serve"}, {}, {"the core module is not available:", "libzephra-core.so"}},
	    {"another version", FAKE_CORE_OTHER_VERSION_PATH, {"script-worker"}, {},
	     {"belongs to another build of Zephra (version 0.0.1", "this program is version"}},
	    {"no entry point", FAKE_NO_ENTRY_PATH, {"serve"}, {}, {"has no entry point zephra_core_module"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Layout layout;
		if (c.core_source && *c.core_source) {
			layout.add(c.core_source, CORE_FILE);
		} else if (c.core_source) {
			layout.addText(NOT_AN_OBJECT, CORE_FILE);
		}
		auto r = layout.run(c.args, c.env);
		EXPECT_TRUE(r.exited) << describe(r);
		EXPECT_EQ(r.code, 1) << describe(r);
		for (const auto &text : c.expected) {
			EXPECT_NE(r.err.find(text), std::string::npos) << "missing: " << text << "\n" << describe(r);
		}
	}
}

// The real core, beside the executable or in ../lib/zephra: the script helper loads it (and the
// JavaScript engine with it) and runs a script.
TEST(CoreModule, ScriptHelperRunsFromEitherFolder) {
	json request = {{"code", "pm.test('adds', function () { if (1 + 1 !== 2) throw new Error('no'); });"
	                         "pm.test('fails', function () { throw new Error('on purpose'); });"},
	                {"context", {{"variables", json::array()}, {"response", nullptr}}},
	                {"limits", {{"time_limit_ms", 5000}, {"gc_heap_bytes", 64 << 20}, {"malloc_growth_bytes", 64 << 20}}}};
	for (Place place : {Place::Beside, Place::LibFolder}) {
		SCOPED_TRACE(place == Place::Beside ? "beside" : "lib/zephra");
		Layout layout;
		layout.add(ZEPHRA_CORE_PATH, CORE_FILE, place);
		auto r = layout.run({"script-worker"}, {}, request.dump() + "\n");
		ASSERT_TRUE(r.exited && r.code == 0) << describe(r);
		json answer = json::parse(r.out);
		ASSERT_EQ(answer["tests"].size(), 2u) << r.out;
		EXPECT_EQ(answer["tests"][0]["name"], "adds");
		EXPECT_EQ(answer["tests"][0]["passed"], true);
		EXPECT_EQ(answer["tests"][1]["name"], "fails");
		EXPECT_EQ(answer["tests"][1]["passed"], false);
	}
}

#ifdef ZEPHRA_DESKTOP_PATH
// A second launch while a window runs for the same data folder hands its links over and exits,
// before it looks for any module: this layout has none, so only the early hand-over can succeed.
TEST(SecondLaunch, HandsItsLinksToTheRunningInstanceWithoutLoadingModules) {
	Layout layout;
	auto data = layout.dir / "data";
	::setenv("XDG_RUNTIME_DIR", layout.scratch().c_str(), 1);
	zephra::host::SingleInstance primary(zephra::host::SingleInstance::socketPathFor(data));
	std::string error;
	ASSERT_EQ(primary.claim({{"zephra"}, "/"}, error), zephra::host::SingleInstance::Role::Primary) << error;
	std::optional<zephra::host::Handover> received;
	std::thread accept([&] { received = primary.acceptOne(); });

	auto r = layout.run({"orvane-api://invite?token=x"});
	accept.join();
	EXPECT_TRUE(r.exited && r.code == 0) << describe(r);
	ASSERT_TRUE(received.has_value());
	EXPECT_EQ(received->args.back(), "orvane-api://invite?token=x");
	EXPECT_EQ(received->cwd, fs::current_path().string());

	// With nobody listening the same launch goes on to look for the window, and says what is missing.
	auto alone = layout.run({"orvane-api://invite?token=x"}, {{"ZEPHRA_DATA_DIR", (layout.dir / "other").string()}});
	EXPECT_EQ(alone.code, 1) << describe(alone);
	EXPECT_NE(alone.err.find("the desktop window is not available"), std::string::npos) << describe(alone);
}
#endif

#ifdef ZEPHRA_DESKTOP_PATH

// `zephra` with no subcommand wants the window. Whatever is wrong with its module, the message
// names the cause, points at serve mode, and the exit code is 1.
struct DesktopCase {
	const char *name;
	bool with_core;
	const char *desktop_source; // copied in as zephra-desktop.so; null: none, "": a text file
	std::vector<std::string> expected;
};

TEST(DesktopModule, MissingDamagedOrStaleModuleFailsClearly) {
	const std::vector<DesktopCase> cases = {
	    {"missing", true, nullptr, {"zephra: the desktop window is not available: zephra-desktop.so was not found in"}},
	    {"core missing", false, ZEPHRA_DESKTOP_PATH, {"the desktop window is not available: libzephra-core.so was not found"}},
	    {"not a shared object", true, "", {"the desktop window is not available:", "zephra-desktop.so"}},
	    {"no entry point", true, FAKE_NO_ENTRY_PATH, {"has no entry point zephra_desktop_module"}},
	    {"another interface", true, FAKE_DESKTOP_OTHER_ABI_PATH, {"belongs to another build of Zephra", "interface 99"}},
	    {"needs a symbol nobody has", true, FAKE_DESKTOP_UNRESOLVED_PATH,
	     {"the desktop window is not available:", "zephra_function_that_no_library_has"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Layout layout;
		if (c.with_core) {
			layout.add(ZEPHRA_CORE_PATH, CORE_FILE);
		}
		if (c.desktop_source && *c.desktop_source) {
			layout.add(c.desktop_source, DESKTOP_FILE);
		} else if (c.desktop_source) {
			layout.addText(NOT_AN_OBJECT, DESKTOP_FILE);
		}
		auto r = layout.run({"orvane-api://invite?token=x"});
		EXPECT_TRUE(r.exited) << describe(r);
		EXPECT_EQ(r.code, 1) << describe(r);
		auto expected = c.expected;
		expected.push_back(SERVE_HINT);
		for (const auto &text : expected) {
			EXPECT_NE(r.err.find(text), std::string::npos) << "missing: " << text << "\n" << describe(r);
		}
	}
}

// The real module loads and runs: without a display it gets as far as asking for one.
TEST(DesktopModule, RealModuleRunsFromEitherFolder) {
	for (Place place : {Place::Beside, Place::LibFolder}) {
		SCOPED_TRACE(place == Place::Beside ? "beside" : "lib/zephra");
		Layout layout;
		layout.add(ZEPHRA_CORE_PATH, CORE_FILE, place);
		layout.add(ZEPHRA_DESKTOP_PATH, DESKTOP_FILE, place);
		auto r = layout.run({}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
		EXPECT_TRUE(r.exited) << describe(r);
		EXPECT_EQ(r.code, 1) << describe(r);
		EXPECT_NE(r.err.find("Zephra needs a display for its window, and none was found."), std::string::npos) << describe(r);
	}
}

#else

TEST(DesktopModule, BuildWithoutDesktopSaysSo) {
	Layout layout;
	layout.add(ZEPHRA_CORE_PATH, CORE_FILE);
	auto r = layout.run({});
	EXPECT_TRUE(r.exited && r.code == 1) << describe(r);
	EXPECT_NE(r.err.find("the desktop window is not available: this build has no desktop window"), std::string::npos)
	    << describe(r);
	EXPECT_NE(r.err.find(SERVE_HINT), std::string::npos) << describe(r);
}

#endif

} // namespace
