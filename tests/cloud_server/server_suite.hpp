#pragma once
// One zephra-cloud (private cluster, fresh temporary folder) shared by the tests of a suite or of
// a whole test program, so that each cloud suite does not write the same start and clean-up.
#include "cloud_harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cloud_test {

// Starts `server` with its data in `dir`; the error text, "" when it runs.
inline std::string startIn(Server *&server, const std::string &dir, std::vector<std::string> extra_args = {}) {
	server = new Server;
	server->data_dir = dir + "/data";
	server->extra_args = std::move(extra_args);
	return server->start();
}

// Stops the server (a clean shutdown stops its cluster), then removes its folder.
inline void stopAndRemove(Server *&server, std::string &dir) {
	delete server;
	server = nullptr;
	if (!dir.empty())
		removeTree(dir);
	dir.clear();
}

// A test suite's server, from its first test to its last. A suite that starts the server with
// more options declares `static std::vector<std::string> serverArgs(const std::string &dir)`.
template <typename Suite>
class ServerSuite : public ::testing::Test {
public:
	static std::vector<std::string> serverArgs(const std::string &) {
		return {};
	}

protected:
	static inline Server *server = nullptr;
	static inline std::string dir;

	static void SetUpTestSuite() {
		dir = makeTempDir();
		std::string error = startIn(server, dir, Suite::serverArgs(dir));
		ASSERT_EQ(error, "") << error;
	}
	static void TearDownTestSuite() {
		stopAndRemove(server, dir);
	}
	static std::string baseUrl() {
		return "http://127.0.0.1:" + std::to_string(server->port);
	}
};

// A test program's server: registered with ::testing::AddGlobalTestEnvironment, it sets the
// program's own `server` pointer for every suite.
class ServerEnvironment : public ::testing::Environment {
public:
	explicit ServerEnvironment(Server *&server) : server_(server) {
	}
	void SetUp() override {
		dir_ = makeTempDir();
		std::string error = startIn(server_, dir_);
		ASSERT_EQ(error, "") << error;
	}
	void TearDown() override {
		stopAndRemove(server_, dir_);
	}

private:
	Server *&server_;
	std::string dir_;
};

} // namespace cloud_test
