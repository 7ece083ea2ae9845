/*
 * Drives the updater's bridge commands end to end against a local UpdateServer that serves
 * manifests and signed packages. The fixture makes an installed copy of 1.0.1, collects
 * download-progress events from the bus, and registers the update commands on a new CommandTable
 * from UpdateSettings; start can be called again with other settings. Tests publish packages,
 * announce latest.json or previous.json under MANIFESTS, call check, download_and_install,
 * check_previous_update and install_previous_update, and then inspect results, errors, files and
 * the Accept header the server saw. A check keeps the release it found, and an install uses it up.
 */
#include "host/update/update_check.hpp"
#include "host/update/update_commands.hpp"
#include "host/update/package_install.hpp"
#include "host/update/update_settings.hpp"

#include "bridge/command_table.hpp"
#include "bridge/event_bus.hpp"
#include "support/temp_dir.hpp"
#include "update/update_server.hpp"
#include "update/update_test_support.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

namespace zephra::update {
namespace {

using namespace zephra::updatetest;
using nlohmann::json;

std::string manifest(const std::string &version, const std::string &target, const std::string &url, const std::string &signature,
                     json extra = json::object()) {
	// A manifest offers one platform entry. extra is merged on top, so keys such as notes or
	// pub_date are added or replaced.
	json doc {{"version", version}, {"platforms", {{target, {{"url", url}, {"signature", signature}}}}}};
	doc.update(extra);
	return doc.dump();
}

// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
	// Binding to port zero lets the system pick a free port. Closing the socket leaves nothing
	// listening there, so connections to it are refused.
	int fd = ::socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in addr {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
	socklen_t len = sizeof addr;
	::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
	::close(fd);
	return ntohs(addr.sin_port);
}

class UpdateCommands : public ::testing::Test {
protected:
	testkit::TempDir dir;
	SigningKey signing = makeSigningKey(dir / "key");
	UpdateServer server;
	fs::path parent = dir / "apps";
	fs::path root = parent / "zephra";
	bridge::EventBus events;
	// The bus callback appends to progress and the test reads it, both under this mutex.
	std::mutex events_mutex;
	std::vector<json> progress;
	int subscription = 0;
	std::unique_ptr<bridge::CommandTable> table;

	void SetUp() override {
		makeInstalledCopy(root, "1.0.1", "old executable");
		subscription = events.subscribe([this](const std::string &name, const json &payload) {
			if (name == "updater-download-progress") {
				std::lock_guard lock(events_mutex);
				progress.push_back(payload);
			}
		});
		// Every test starts with a table. A later start replaces it.
		start(settings());
	}
	void TearDown() override {
		table.reset(); // workers finish before the events they emit to go away
		events.unsubscribe(subscription);
	}

	UpdateSettings settings() const {
		// The current version is 1.0.1, the target is linux-x86_64, and the install root is the
		// copy SetUp made.
		return UpdateSettings {server.url(), signing.publicKeyText(), "1.0.1", "linux-x86_64", root};
	}
	void start(UpdateSettings s) {
		table = std::make_unique<bridge::CommandTable>(2);
		registerUpdateCommands(*table, events, std::move(s));
	}
	bridge::Outcome call(const std::string &name, json args = json::object()) {
		// Blocks until the command has finished and returns its ok flag, result and error.
		return table->invokeAndWait(name, args);
	}

	// A signed release package served at /packages/{name}; returns its URL and signature.
	std::pair<std::string, std::string> publish(const std::string &name, const std::string &version, const std::string &exe,
	                                            std::string big_file = "") {
		auto entries = releaseEntries(version, exe);
		if (!big_file.empty()) {
			entries.push_back(fileEntry("lib/zephra/data.bin", big_file));
		}
		fs::path package = dir / "key" / name;
		writeTarGz(package, entries);
		// Manifests carry the signature text Base64-encoded.
		std::string signature = base64(signing.sign(package));
		server.set("/packages/" + name, Answer {200, readFile(package)});
		return {server.url("/packages/" + name), signature};
	}
	void announce(const std::string &file, const std::string &document) {
		server.set(std::string(MANIFESTS) + file, Answer {200, document});
	}
};

// With 1.0.1 current, check offers only a strictly newer release, and check_previous_update only a
// strictly older one. 1.0.1+build.9 equals 1.0.1 because build metadata is ignored, so it is
// offered by neither, while 1.0.1-beta ranks below 1.0.1 and counts as previous.
TEST_F(UpdateCommands, VersionRuleOffersOnlyNewerOrOnlyOlderReleases) {
	auto [url, signature] = publish("p.tar.gz", "1.0.0", "x");
	struct Case {
		const char *announced;
		bool offered_as_update;
		bool offered_as_previous;
	} cases[] = {
	    {"1.0.0", false, true},      {"1.0.1", false, false},      {"1.1.0", true, false},
	    {"1.0.1-beta", false, true}, {"1.0.0+build", false, true}, {"1.0.1+build.9", false, false},
	    {"1.0.2-rc.1", true, false}, {"0.99.99", false, true},     {"10.0.0", true, false},
	};
	for (const auto &c : cases) {
		std::string doc = manifest(c.announced, "linux-x86_64", url, signature);
		// The same document goes to both files, so both rules see the same version.
		announce("latest.json", doc);
		announce("previous.json", doc);
		auto update = call("plugin:updater|check");
		ASSERT_TRUE(update.ok) << c.announced << ": " << update.error;
		EXPECT_EQ(!update.result.is_null(), c.offered_as_update) << c.announced;
		auto previous = call("check_previous_update");
		ASSERT_TRUE(previous.ok) << c.announced << ": " << previous.error;
		EXPECT_EQ(!previous.result.is_null(), c.offered_as_previous) << c.announced;
		if (c.offered_as_previous) {
			// A previous-version answer holds only version and notes, with notes empty when the
			// manifest has none.
			EXPECT_EQ(previous.result, (json {{"version", c.announced}, {"notes", ""}}));
		}
	}
}

TEST_F(UpdateCommands, CheckAnswersWithTheUpdateAndItsId) {
	auto [url, signature] = publish("p.tar.gz", "1.2.0", "x");
	announce("latest.json",
	         manifest("1.2.0", "linux-x86_64", url, signature, {{"notes", "Faster sends"}, {"pub_date", "2024-05-01T10:00:00Z"}}));
	auto first = call("plugin:updater|check");
	ASSERT_TRUE(first.ok) << first.error;
	// The manifest's notes come back as body and its pub_date as date.
	EXPECT_EQ(first.result["version"], "1.2.0");
	EXPECT_EQ(first.result["currentVersion"], "1.0.1");
	EXPECT_EQ(first.result["date"], "2024-05-01T10:00:00Z");
	EXPECT_EQ(first.result["body"], "Faster sends");
	ASSERT_TRUE(first.result["rid"].is_string());

	announce("latest.json", manifest("1.2.0", "linux-x86_64", url, signature));
	auto second = call("plugin:updater|check");
	ASSERT_TRUE(second.ok) << second.error;
	EXPECT_TRUE(second.result["date"].is_null());
	EXPECT_EQ(second.result["body"], "");
	// Each check gives a new rid, even for the same release.
	EXPECT_NE(second.result["rid"], first.result["rid"]);
}

// Every kind of failure to read previous.json is a successful answer of null, not an error.
TEST_F(UpdateCommands, MissingOrUnreadablePreviousManifestMeansNothingToGoBackTo) {
	auto [url, signature] = publish("p.tar.gz", "1.0.0", "x");
	struct Case {
		const char *what;
		std::optional<Answer> previous_json; // none: not on the server (404)
		bool unreachable = false;
	} cases[] = {
	    {"absent (404)", std::nullopt},
	    {"server error", Answer {500, "oops"}},
	    {"unreachable", std::nullopt, true},
	    {"not JSON", Answer {200, "<html>maintenance</html>"}},
	    {"no version", Answer {200, R"({"platforms": {}})"}},
	    {"version not semantic", Answer {200, manifest("one", "linux-x86_64", url, signature)}},
	};
	for (const auto &c : cases) {
		if (c.previous_json) {
			server.set(std::string(MANIFESTS) + "previous.json", *c.previous_json);
		} else {
			server.set(std::string(MANIFESTS) + "previous.json", Answer {404, "{}"});
		}
		UpdateSettings s = settings();
		if (c.unreachable) {
			// Points the base URL at a port with no listener, so the request is refused.
			s.base_url = "http://127.0.0.1:" + std::to_string(closedPort());
		}
		start(s);
		auto outcome = call("check_previous_update");
		ASSERT_TRUE(outcome.ok) << c.what << ": " << outcome.error;
		EXPECT_TRUE(outcome.result.is_null()) << c.what;
		// The same failures are errors for the ordinary check.
		if (c.unreachable) {
			auto update = call("plugin:updater|check");
			ASSERT_FALSE(update.ok);
			// For the ordinary check, the unreachable case is an error with this prefix.
			EXPECT_EQ(update.error.rfind("Could not fetch a valid release JSON from the remote: ", 0), 0u) << update.error;
		}
	}
	// Nothing pending after those: there is nothing to install.
	EXPECT_EQ(call("install_previous_update").error, "No previous version is ready to install");
}

// A manifest that parses but has no package for this target, or whose signature text is not four
// signature lines, is an error with the same text for both checks.
TEST_F(UpdateCommands, BrokenReleasesAreErrorsNotNothing) {
	auto [url, signature] = publish("p.tar.gz", "1.0.0", "x");
	struct Case {
		const char *what;
		std::string document;
		std::string error;
	} cases[] = {
	    {"unsupported target", manifest("1.0.0", "darwin-aarch64", url, signature),
	     "The release offers no package for this platform (linux-x86_64)"},
	    {"malformed signature", manifest("1.0.0", "linux-x86_64", url, "bm90IGEgc2lnbmF0dXJl"),
	     "The release's signature for linux-x86_64 is malformed: expected the four lines of a minisign signature"},
	};
	for (const auto &c : cases) {
		announce("previous.json", c.document);
		announce("latest.json", c.document);
		auto previous = call("check_previous_update");
		EXPECT_FALSE(previous.ok) << c.what;
		EXPECT_EQ(previous.error, c.error) << c.what;
		auto latest = call("plugin:updater|check");
		EXPECT_FALSE(latest.ok) << c.what;
		EXPECT_EQ(latest.error, c.error) << c.what;
	}
}

TEST_F(UpdateCommands, ABuildWithoutBackendOrKeyNeverReachesOut) {
	for (int missing = 0; missing < 2; ++missing) {
		UpdateSettings s = settings();
		(missing == 0 ? s.base_url : s.public_key).clear();
		start(s);
		for (const char *command : {"plugin:updater|check", "check_previous_update"}) {
			auto outcome = call(command);
			EXPECT_FALSE(outcome.ok) << command;
			EXPECT_EQ(outcome.error, "Updates are not set up in this build") << command;
		}
	}
	// An empty Accept header means latest.json was never requested in either round.
	EXPECT_EQ(server.accept(std::string(MANIFESTS) + "latest.json"), "");
}

TEST_F(UpdateCommands, CheckTwiceInstallOnceInstallsTheSecondThenNothingIsPending) {
	auto [url_a, sig_a] = publish("a.tar.gz", "0.9.0", "executable 0.9.0");
	auto [url_b, sig_b] = publish("b.tar.gz", "1.0.0", "executable 1.0.0");
	announce("previous.json", manifest("0.9.0", "linux-x86_64", url_a, sig_a));
	ASSERT_EQ(call("check_previous_update").result["version"], "0.9.0");
	announce("previous.json", manifest("1.0.0", "linux-x86_64", url_b, sig_b, {{"notes", "Stable"}}));
	// The second check replaces the first pending release, so the install below uses b.
	auto second = call("check_previous_update");
	EXPECT_EQ(second.result, (json {{"version", "1.0.0"}, {"notes", "Stable"}}));

	auto install = call("install_previous_update");
	ASSERT_TRUE(install.ok) << install.error;
	EXPECT_TRUE(install.result.is_null());
	EXPECT_EQ(readFile(root / "bin" / "zephra"), "executable 1.0.0");
	EXPECT_EQ(readFile(root / ".zephra-install"), R"({"version": "1.0.0"})");
	// The Accept header seen for b shows that its package was downloaded.
	EXPECT_EQ(server.accept("/packages/b.tar.gz"), "application/octet-stream");
	EXPECT_EQ(listFolder(parent), std::vector<std::string> {"zephra"});
	{
		std::lock_guard lock(events_mutex);
		EXPECT_TRUE(progress.empty()) << "the previous-version install reports no progress";
	}

	// The install used up the pending release, so a second install has nothing to use.
	auto again = call("install_previous_update");
	EXPECT_FALSE(again.ok);
	EXPECT_EQ(again.error, "No previous version is ready to install");
}

TEST_F(UpdateCommands, FailedInstallsChangeNothingOnDiskAndNeedANewCheck) {
	SigningKey other = makeSigningKey(dir / "other");
	auto [url, good_sig] = publish("p.tar.gz", "1.0.0", "executable 1.0.0");
	fs::path elsewhere = dir / "other" / "p.tar.gz";
	writeTarGz(elsewhere, releaseEntries("1.0.0", "executable 1.0.0"));
	// Signed by the other key over an identical archive at another path, so only the key differs.
	std::string wrong_key_sig = base64(other.sign(elsewhere));
	std::string tampered = readFile(dir / "key" / "p.tar.gz");
	// Flips the lowest bit of the middle byte of the good package.
	tampered[tampered.size() / 2] ^= 0x01;
	const std::string signature_changed = "The update package's signature is not valid: the signature does not match the file "
	                                      "(it was changed after signing, or signed with another key)";

	struct Case {
		const char *what;
		std::string signature;
		Answer package;
		std::string error; // the start of the message
	} cases[] = {
	    {"signed with another key", wrong_key_sig, Answer {200, readFile(dir / "key" / "p.tar.gz")},
	     "The update package's signature is not valid: it was signed with another key"},
	    {"changed after signing", good_sig, Answer {200, tampered}, signature_changed},
	    {"404", good_sig, Answer {404, "missing"}, "Download request failed with status: 404"},
	    {"403", good_sig, Answer {403, ""}, "Download request failed with status: 403"},
	    {"500 chunked", good_sig, Answer {500, "error page", true}, "Download request failed with status: 500"},
	};
	auto before = snapshotTree(root);
	for (const auto &c : cases) {
		server.set("/packages/p.tar.gz", c.package);
		std::string doc = manifest("1.0.0", "linux-x86_64", url, c.signature);
		announce("previous.json", doc);
		// The check only reads the manifest, so it succeeds even when the package is bad.
		ASSERT_TRUE(call("check_previous_update").result.is_object()) << c.what;
		auto previous = call("install_previous_update");
		EXPECT_FALSE(previous.ok) << c.what;
		EXPECT_EQ(previous.error.substr(0, c.error.size()), c.error) << c.what << ": " << previous.error;
		// A failed install also clears the pending release, so a new check is needed.
		EXPECT_EQ(call("install_previous_update").error, "No previous version is ready to install") << c.what;

		// The same bad package, offered as 1.1.0, must fail the same way on the ordinary install
		// path.
		announce("latest.json", manifest("1.1.0", "linux-x86_64", url, c.signature));
		auto found = call("plugin:updater|check");
		ASSERT_TRUE(found.ok) << c.what << ": " << found.error;
		auto latest = call("plugin:updater|download_and_install", {{"rid", found.result["rid"]}});
		EXPECT_FALSE(latest.ok) << c.what;
		EXPECT_EQ(latest.error.substr(0, c.error.size()), c.error) << c.what << ": " << latest.error;

		EXPECT_EQ(snapshotTree(root), before) << c.what;
		EXPECT_EQ(listFolder(parent), std::vector<std::string> {"zephra"}) << c.what;
	}
}

TEST_F(UpdateCommands, InstallIsRefusedForACopyNotInstalledFromAPackage) {
	auto [url, signature] = publish("p.tar.gz", "1.1.0", "executable 1.1.0");
	UpdateSettings s = settings();
	// With no install root, both installs are refused, but both checks still answer.
	s.install_root.clear();
	start(s);
	announce("latest.json", manifest("1.1.0", "linux-x86_64", url, signature));
	announce("previous.json", manifest("1.0.0", "linux-x86_64", url, signature));
	auto found = call("plugin:updater|check");
	ASSERT_TRUE(found.ok) << found.error;
	EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", found.result["rid"]}}).error, NOT_AN_INSTALL);
	ASSERT_TRUE(call("check_previous_update").result.is_object());
	EXPECT_EQ(call("install_previous_update").error, NOT_AN_INSTALL);
	// The refusal comes before any download.
	EXPECT_EQ(server.accept("/packages/p.tar.gz"), "") << "nothing is downloaded";
	EXPECT_EQ(readFile(root / "bin" / "zephra"), "old executable");
}

TEST_F(UpdateCommands, DownloadAndInstallReportsProgressAndInstalls) {
	// Pseudo-random bytes, so the package stays large after compression.
	std::string big;
	// Shift-and-xor steps scramble x, so the bytes barely compress.
	uint32_t x = 2463534242u;
	for (int i = 0; i < 400000; ++i) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		big.push_back(static_cast<char>(x & 0xff));
	}
	auto [url, signature] = publish("p.tar.gz", "1.1.0", "executable 1.1.0", big);
	const uint64_t size = readFile(dir / "key" / "p.tar.gz").size();
	// The compressed package is over 256 KiB, so more than four 64 KiB progress steps are
	// reported.
	ASSERT_GT(size, 4u * 64 * 1024);

	for (bool chunked : {false, true}) {
		// The old copy is put back each round, so the second round installs again.
		makeInstalledCopy(root, "1.0.1", "old executable");
		server.set("/packages/p.tar.gz", Answer {200, readFile(dir / "key" / "p.tar.gz"), chunked});
		announce("latest.json", manifest("1.1.0", "linux-x86_64", url, signature));
		auto found = call("plugin:updater|check");
		ASSERT_TRUE(found.ok) << found.error;
		std::string rid = found.result["rid"];
		{
			std::lock_guard lock(events_mutex);
			progress.clear();
		}
		auto installed = call("plugin:updater|download_and_install", {{"rid", rid}});
		ASSERT_TRUE(installed.ok) << installed.error;
		EXPECT_TRUE(installed.result.is_null());
		EXPECT_EQ(readFile(root / "bin" / "zephra"), "executable 1.1.0");
		EXPECT_EQ(readFile(root / "lib" / "zephra" / "data.bin"), big);
		EXPECT_EQ(server.accept("/packages/p.tar.gz"), "application/octet-stream");

		std::lock_guard lock(events_mutex);
		ASSERT_GE(progress.size(), 3u);
		for (const auto &p : progress) {
			EXPECT_EQ(p["rid"], rid);
		}
		EXPECT_EQ(progress.front()["event"], "Started");
		if (chunked) {
			EXPECT_EQ(progress.front()["data"], json::object()) << "no length was announced";
		} else {
			// Without chunking, Started announces contentLength equal to the package size.
			EXPECT_EQ(progress.front()["data"], (json {{"contentLength", size}}));
		}
		EXPECT_EQ(progress.back(), (json {{"rid", rid}, {"event", "Finished"}, {"data", json::object()}}));
		uint64_t sum = 0;
		// Everything between Started and Finished must be Progress, and the chunk lengths must add
		// up to the package size. All but the last Progress step must be at least 64 KiB.
		for (size_t i = 1; i + 1 < progress.size(); ++i) {
			ASSERT_EQ(progress[i]["event"], "Progress");
			uint64_t chunk = progress[i]["data"]["chunkLength"];
			sum += chunk;
			if (i + 2 < progress.size()) {
				EXPECT_GE(chunk, 64u * 1024) << "progress is reported per 64 KiB, not per network read";
			}
		}
		EXPECT_EQ(sum, size);
	}
	// The found update was used up by installing it.
	EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", "1"}}).error, "No update is available");
	EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", "no such id"}}).error, "No update is available");
}

// Matching ignores case, so "File NOT FOUND" and "bad Release JSON" count as missing. Platform and
// setup errors do not.
TEST(MissingManifestRule, LowerCasedMarkers) {
	struct Case {
		const char *error;
		bool missing;
	} cases[] = {
	    {"Could not fetch a valid release JSON from the remote: x", true},
	    {"server said 404", true},
	    {"File NOT FOUND", true},
	    {"bad Release JSON", true},
	    {"The release offers no package for this platform (linux-x86_64)", false},
	    {"Updates are not set up in this build", false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(meansManifestMissing(c.error), c.missing) << c.error;
	}
}

} // namespace
} // namespace zephra::update

namespace zephra::update {
namespace {

// The packaging script's output is what the updater installs: package, signature and manifest.
TEST_F(UpdateCommands, InstallsWhatThePackagingScriptMakes) {
	// Fakes a Release build folder with a release info file and three built files for the
	// packaging script to read.
	fs::path build = dir / "build";
	writeFile(build / "CMakeCache.txt", "CMAKE_BUILD_TYPE:STRING=Release\n");
	writeFile(build / "zephra-release.txt", "version=1.2.0\ntarget=linux-x86_64\n");
	writeFile(build / "src" / "cli" / "zephra", "#!/bin/sh\necho 1.2.0\n");
	writeFile(build / "src" / "cli" / "libzephra-core.so", "core 1.2.0");
	writeFile(build / "src" / "cli" / "zephra-desktop.so", "desktop 1.2.0");
	fs::path out = dir / "release";
	std::string package_path = "/packages/zephra-1.2.0-linux-x86_64.tar.gz";
	auto script = [&](const fs::path &build_dir) {
		// ZEPHRA_PACKAGE_URL puts the test server's package URL into the generated latest.json.
		// The script gets the build folder, the output folder and the secret key file, and all its
		// standard streams are redirected.
		std::string command = "ZEPHRA_PACKAGE_URL='" + server.url(package_path) + "' " ZEPHRA_PACKAGE_SCRIPT " '" +
		                      build_dir.string() + "' '" + out.string() + "' '" + signing.secret_file.string() +
		                      "' </dev/null >/dev/null 2>&1";
		// std::system returns the shell's status, which is zero only when the script succeeds.
		return std::system(command.c_str());
	};
	ASSERT_EQ(script(build), 0);

	server.set(package_path, Answer {200, readFile(out / "zephra-1.2.0-linux-x86_64.tar.gz")});
	// The generated package and manifest are served unchanged, so the install depends only on what
	// the script produced.
	announce("latest.json", readFile(out / "latest.json"));
	auto found = call("plugin:updater|check");
	ASSERT_TRUE(found.ok) << found.error;
	EXPECT_EQ(found.result["version"], "1.2.0");
	auto installed = call("plugin:updater|download_and_install", {{"rid", found.result["rid"]}});
	ASSERT_TRUE(installed.ok) << installed.error;
	EXPECT_EQ(readFile(root / "bin" / "zephra"), "#!/bin/sh\necho 1.2.0\n");
	EXPECT_EQ(readFile(root / "lib" / "zephra" / "zephra-desktop.so"), "desktop 1.2.0");
	EXPECT_EQ(nlohmann::json::parse(readFile(root / ".zephra-install")), (json {{"version", "1.2.0"}}));
	// The marker written by the script makes the new copy count as an install.
	EXPECT_EQ(installRootFor(root / "bin" / "zephra"), root);

	// Only Release builds are packaged.
	writeFile(build / "CMakeCache.txt", "CMAKE_BUILD_TYPE:STRING=Debug\n");
	// With a Debug build type in the cache, the script must exit with a failure.
	EXPECT_NE(script(build), 0);
}

} // namespace
} // namespace zephra::update
