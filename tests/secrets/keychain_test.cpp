#include "bridge/command_table.hpp"
#include "secrets/keychain.hpp"
#include "secrets/secret_commands.hpp"
#include "secrets/secret_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace zephra;
using namespace zephra::secrets;
using nlohmann::json;

namespace {

// Keys unique to one run, so reruns in one keyring never see each other's items.
std::string uniqueKey(const std::string &name) {
	static const std::string run = std::to_string(::getpid());
	return "test:" + run + ":" + name;
}

// Runs a program, returns its standard output and exit status.
struct ChildResult {
	std::string out;
	int status = -1;
};

ChildResult runChild(std::vector<std::string> args, std::vector<std::string> extra_env) {
	int fds[2];
	if (::pipe(fds) != 0) {
		return {};
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
	posix_spawn_file_actions_addclose(&actions, fds[0]);
	std::vector<std::string> env = std::move(extra_env);
	for (char **e = environ; *e; ++e) {
		std::string entry = *e;
		bool overridden = false;
		for (const auto &given : env) {
			overridden |= entry.substr(0, entry.find('=') + 1) == given.substr(0, given.find('=') + 1);
		}
		if (!overridden) {
			env.push_back(entry);
		}
	}
	std::vector<char *> argv, envp;
	for (auto &a : args) {
		argv.push_back(a.data());
	}
	argv.push_back(nullptr);
	for (auto &e : env) {
		envp.push_back(e.data());
	}
	envp.push_back(nullptr);
	pid_t pid = 0;
	int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
	posix_spawn_file_actions_destroy(&actions);
	::close(fds[1]);
	ChildResult result;
	if (rc != 0) {
		::close(fds[0]);
		return result;
	}
	std::array<char, 4096> buf;
	ssize_t n;
	while ((n = ::read(fds[0], buf.data(), buf.size())) > 0) {
		result.out.append(buf.data(), static_cast<size_t>(n));
	}
	::close(fds[0]);
	::waitpid(pid, &result.status, 0);
	return result;
}

// What both backends must do alike.
void checkStoreSemantics(SecretStore &store) {
	const std::string key = uniqueKey("semantics");
	SecretRead missing = store.get(key);
	ASSERT_TRUE(missing.ok()) << missing.error;
	EXPECT_FALSE(missing.value);
	EXPECT_EQ(store.remove(key), ""); // a key never set deletes fine

	const std::vector<std::string> values = {"plain", "Grüße aus Köln 🚀🔑", "", std::string("nul\0inside", 10),
	                                         std::string(10000, 'v')};
	for (const auto &value : values) {
		ASSERT_EQ(store.set(key, value), "");
		SecretRead read = store.get(key);
		ASSERT_TRUE(read.ok()) << read.error;
		ASSERT_TRUE(read.value);
		EXPECT_EQ(*read.value, value) << "value came back changed";
	}

	// Keys that differ only in case are distinct items.
	const std::string lower = uniqueKey("token"), upper = uniqueKey("TOKEN");
	ASSERT_EQ(store.set(lower, "lower"), "");
	ASSERT_EQ(store.set(upper, "UPPER"), "");
	EXPECT_EQ(store.get(lower).value, "lower");
	EXPECT_EQ(store.get(upper).value, "UPPER");

	EXPECT_EQ(store.remove(key), "");
	EXPECT_FALSE(store.get(key).value);
	EXPECT_EQ(store.remove(lower), "");
	EXPECT_EQ(store.get(upper).value, "UPPER");
	EXPECT_EQ(store.remove(upper), "");
}

// The items of one key as the keychain's own tool lists them: one "[/path]" line per item.
int itemCount(const std::string &key) {
	ChildResult r = runChild({"secret-tool", "search", "--all", "service", "com.orvane.zephra", "account", key}, {});
	int count = 0;
	size_t start = 0;
	while (start < r.out.size()) {
		size_t end = r.out.find('\n', start);
		if (r.out.compare(start, 2, "[/") == 0) {
			++count;
		}
		start = end == std::string::npos ? r.out.size() : end + 1;
	}
	return count;
}

} // namespace

TEST(MemoryStore, KeepsValuesLikeTheKeychain) {
	SecretStore store(Backend::Memory);
	checkStoreSemantics(store);
}

TEST(Keychain, KeepsValuesByteForByte) {
	SecretStore store(Backend::Keychain);
	checkStoreSemantics(store);
}

TEST(Keychain, ItemsCarryServiceAndAccountAndOutliveTheStore) {
	const std::string key = uniqueKey("persist");
	{
		SecretStore store(Backend::Keychain);
		ASSERT_EQ(store.set(key, "first"), "");
		ASSERT_EQ(store.set(key, "second"), ""); // replaces, no second item
	}
	EXPECT_EQ(itemCount(key), 1);
	// Another process reading by the two attributes sees the value.
	ChildResult looked = runChild({"secret-tool", "lookup", "service", "com.orvane.zephra", "account", key}, {});
	EXPECT_EQ(looked.out, "second");
	SecretStore again(Backend::Keychain);
	EXPECT_EQ(again.get(key).value, "second");
	EXPECT_EQ(again.remove(key), "");
	EXPECT_EQ(itemCount(key), 0);
}

TEST(Keychain, AmbiguousAndUnreadableItemsAreErrors) {
	const std::string key = uniqueKey("twice");
	// Two items for one account, made by another client with an extra attribute each.
	for (const char *copy : {"1", "2"}) {
		runChild({"sh", "-c",
		          std::string("printf x | secret-tool store --label=dup service com.orvane.zephra account '") + key +
		              "' copy " + copy},
		         {});
	}
	SecretStore store(Backend::Keychain);
	SecretRead read = store.get(key);
	EXPECT_EQ(read.error.rfind("Entry is matched by 2 credentials: /org/freedesktop/secrets/collection/", 0), 0u)
	    << read.error;
	EXPECT_EQ(store.set(key, "y").rfind("Entry is matched by 2 credentials", 0), 0u);
	EXPECT_EQ(store.remove(key).rfind("Entry is matched by 2 credentials", 0), 0u);
	runChild({"secret-tool", "clear", "service", "com.orvane.zephra", "account", key}, {});

	const std::string binary = uniqueKey("binary");
	runChild({"sh", "-c",
	          std::string("printf '\\377\\376' | secret-tool store --label=bin service com.orvane.zephra account '") + binary +
	              "'"},
	         {});
	EXPECT_EQ(store.get(binary).error, "Data is not UTF-8 encoded");
	EXPECT_EQ(store.remove(binary), "");

	EXPECT_EQ(store.get(std::string("bad\0key", 7)).error, "Attribute account is invalid: contains a NUL character");
}

TEST(Keychain, TheThreeCommands) {
	SecretStore store(Backend::Keychain);
	bridge::CommandTable table(1);
	registerSecretCommands(table, store);
	const std::string key = uniqueKey("env:e1:v1");
	EXPECT_TRUE(table.invokeAndWait("secret_get", {{"key", key}}).result.is_null());
	bridge::Outcome set = table.invokeAndWait("secret_set", {{"key", key}, {"value", "ünïcødé ✓"}});
	EXPECT_TRUE(set.ok) << set.error;
	EXPECT_TRUE(set.result.is_null());
	EXPECT_EQ(table.invokeAndWait("secret_get", {{"key", key}}).result, "ünïcødé ✓");
	EXPECT_TRUE(table.invokeAndWait("secret_delete", {{"key", key}}).ok);
	EXPECT_TRUE(table.invokeAndWait("secret_delete", {{"key", key}}).ok);
	EXPECT_TRUE(table.invokeAndWait("secret_get", {{"key", key}}).result.is_null());
	EXPECT_EQ(table.invokeAndWait("secret_set", {{"key", key}}).error,
	          "invalid args `value` for command `secret_set`: command secret_set missing required key value");
}

namespace {

// The process that owns the Secret Service's name on the session bus, as the bus reports it.
pid_t secretServicePid() {
	ChildResult r =
	    runChild({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
	              "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", "org.freedesktop.secrets"},
	             {});
	// "(uint32 1234,)": the number after the type's name (whose own digits are not the pid).
	const std::string type = "uint32 ";
	size_t at = r.out.find(type);
	if (at == std::string::npos) {
		return 0;
	}
	return static_cast<pid_t>(std::stol(r.out.substr(at + type.size())));
}

// Stops a process for the scope's life: a keyring that hangs (a daemon wedged or waiting on
// something) without going away, so calls to it neither answer nor fail.
struct StoppedProcess {
	pid_t pid;
	explicit StoppedProcess(pid_t p) : pid(p) {
		::kill(pid, SIGSTOP);
	}
	~StoppedProcess() {
		resume();
	}
	void resume() {
		if (pid > 0) {
			::kill(pid, SIGCONT);
			pid = 0;
		}
	}
	StoppedProcess(const StoppedProcess &) = delete;
	StoppedProcess &operator=(const StoppedProcess &) = delete;
};

} // namespace

// A stalled keyring holds up only the keychain's own answers: the caller's thread gets control
// back at once and other commands (sync and async) answer meanwhile. Once the keyring moves
// again the queued keychain calls answer, in the order they were made.
TEST(Keychain, AStalledKeyringHoldsUpOnlyTheKeychainCommands) {
	// Declared before the table, whose keychain thread may still answer into them as it goes.
	std::vector<std::promise<bridge::Outcome>> answers(3);
	std::vector<std::future<bridge::Outcome>> futures;
	for (auto &answer : answers) {
		futures.push_back(answer.get_future());
	}
	SecretStore store(Backend::Keychain);
	bridge::CommandTable table(1);
	registerSecretCommands(table, store);
	table.add(bridge::syncCommand("ping", {},
	                              [](const json &, const bridge::CallContext &) { return bridge::Outcome::success("pong"); }));
	table.add(bridge::asyncCommand("ping_async", {},
	                               [](const json &, const bridge::CallContext &) { return bridge::Outcome::success("pong"); }));
	const std::string key = uniqueKey("stalled");
	ASSERT_TRUE(table.invokeAndWait("secret_set", {{"key", key}, {"value", "before"}}).ok);
	pid_t daemon = secretServicePid();
	ASSERT_GT(daemon, 0) << "no process owns org.freedesktop.secrets on this bus";

	auto replyTo = [&answers](size_t i) {
		return [&answers, i](bridge::Outcome outcome) { answers[i].set_value(std::move(outcome)); };
	};
	{
		StoppedProcess stalled(daemon);
		// Each invoke returns to this (the event) thread without waiting for the keyring.
		table.invoke("secret_get", {{"key", key}}, {}, replyTo(0));
		table.invoke("secret_set", {{"key", key}, {"value", "after"}}, {}, replyTo(1));
		table.invoke("secret_get", {{"key", key}}, {}, replyTo(2));
		EXPECT_EQ(table.invokeAndWait("ping", {}).result, "pong");
		EXPECT_EQ(table.invokeAndWait("ping_async", {}).result, "pong");
		// The keyring cannot have answered while stopped.
		EXPECT_EQ(futures[0].wait_for(std::chrono::seconds(0)), std::future_status::timeout);
		stalled.resume();
	}
	// Bounded so a regression fails instead of hanging the suite (libsecret gives up after 25 s).
	std::vector<bridge::Outcome> got;
	for (auto &future : futures) {
		ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
		got.push_back(future.get());
	}
	EXPECT_EQ(got[0].result, "before") << got[0].error;
	EXPECT_TRUE(got[1].ok) << got[1].error;
	EXPECT_EQ(got[2].result, "after") << got[2].error;
	EXPECT_TRUE(table.invokeAndWait("secret_delete", {{"key", key}}).ok);
}

// Without a reachable Secret Service nothing is stored anywhere else; each operation fails
// with the access message. Checked in child processes: one with no session bus at all, one
// with a bus on which no Secret Service exists.
TEST(Keychain, UnreachableSecretServiceFailsWithTheAccessMessage) {
	testkit::TempDir dir;
	ChildResult no_bus = runChild({"/proc/self/exe"}, {"ZEPHRA_SECRETS_CHILD=unreachable",
	                                                   "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string(),
	                                                   "DISPLAY=", "HOME=" + dir.path().string()});
	ASSERT_TRUE(WIFEXITED(no_bus.status) && WEXITSTATUS(no_bus.status) == 0) << no_bus.out;
	EXPECT_EQ(no_bus.out.find("unexpected"), std::string::npos) << no_bus.out;

	std::ofstream(dir / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)" << dir.path().string()
	                                << R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
	// The bus runner execs the program itself, so it needs this executable's real path.
	std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
	ChildResult empty_bus = runChild({"dbus-run-session", "--config-file=" + (dir / "bus.conf").string(), "--", self},
	                                 {"ZEPHRA_SECRETS_CHILD=unreachable", "HOME=" + dir.path().string()});
	ASSERT_TRUE(WIFEXITED(empty_bus.status) && WEXITSTATUS(empty_bus.status) == 0) << empty_bus.out;
	EXPECT_EQ(empty_bus.out.find("unexpected"), std::string::npos) << empty_bus.out;
	// No file appeared in the throw-away home: nothing fell back to plain text.
	for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path())) {
		EXPECT_TRUE(entry.path().filename() == "bus.conf" || entry.is_directory() || entry.is_socket())
		    << "unexpected file " << entry.path();
	}
}

// The child half: every operation must fail with the access message.
int runUnreachableChild() {
	SecretStore store(Backend::Keychain);
	const std::string prefix = "Couldn't access platform secure storage: ";
	std::vector<std::string> errors = {store.get("k").error, store.set("k", "v"), store.remove("k")};
	int failures = 0;
	for (const auto &e : errors) {
		bool good = e.rfind(prefix, 0) == 0 && e.size() > prefix.size();
		std::printf("%s%s\n", good ? "" : "unexpected: ", e.c_str());
		failures += good ? 0 : 1;
	}
	return failures == 0 ? 0 : 1;
}
