#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv) {
	// The tests talk only to their own servers on 127.0.0.1; a proxy set in the environment
	// (which the engine honours, as it should for users) must not take that traffic.
	for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
		::unsetenv(name);
	}
	::setenv("no_proxy", "127.0.0.1,localhost", 1);
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
