#include <gtest/gtest.h>

#include <cstdlib>

int runDurabilityWriter(const char *database_file);

int main(int argc, char **argv) {
	// The durability test starts this executable again as the process it kills.
	if (const char *file = std::getenv("ZEPHRA_DURABILITY_WRITER")) {
		return runDurabilityWriter(file);
	}
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
