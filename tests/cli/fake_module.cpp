// Stand-ins for a stale or damaged module, built in several variants by CMakeLists.txt:
// FAKE_ENTRY names the entry point it exports (none when undefined), FAKE_ABI and FAKE_VERSION
// what it claims, FAKE_UNRESOLVED makes it need a function that no library provides.
#include "cli/module_entry.hpp"

#ifdef FAKE_UNRESOLVED
extern "C" int zephra_function_that_no_library_has(void);
#endif

namespace {

int fakeMain(int, char **) {
#ifdef FAKE_UNRESOLVED
	return zephra_function_that_no_library_has();
#else
	return 0;
#endif
}

#ifdef FAKE_ENTRY
const ZephraModule FAKE_MODULE {FAKE_ABI, FAKE_VERSION, fakeMain};
#endif

} // namespace

#ifdef FAKE_ENTRY
extern "C" __attribute__((visibility("default"))) const ZephraModule *FAKE_ENTRY(void) {
	return &FAKE_MODULE;
}
#else
extern "C" __attribute__((visibility("default"))) int zephra_unrelated_export(void) {
	return fakeMain(0, nullptr);
}
#endif
