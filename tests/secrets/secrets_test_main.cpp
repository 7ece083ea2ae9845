#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int runUnreachableChild();

int main(int argc, char **argv) {
	// The unreachable-keychain test starts this executable again without a Secret Service.
	if (const char *mode = std::getenv("ZEPHRA_SECRETS_CHILD"); mode && std::string(mode) == "unreachable") {
		return runUnreachableChild();
	}
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
