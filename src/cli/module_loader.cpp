#include "cli/module_loader.hpp"

#include "zephra_version.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace zephra::cli {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> moduleFolders() {
	std::error_code ec;
	fs::path exe = fs::read_symlink("/proc/self/exe", ec);
	if (ec || exe.empty()) {
		return {};
	}
	fs::path dir = exe.parent_path();
	return {dir, dir.parent_path() / "lib" / "zephra"};
}

} // namespace

LoadedModule loadModule(const char *file, const char *entry) {
	auto folders = moduleFolders();
	if (folders.empty()) {
		return {nullptr, "the location of the zephra executable cannot be read from /proc/self/exe"};
	}
	fs::path path;
	for (const auto &folder : folders) {
		std::error_code ec;
		if (fs::exists(folder / file, ec)) {
			path = folder / file;
			break;
		}
	}
	if (path.empty()) {
		return {nullptr, std::string(file) + " was not found in " + folders[0].string() + " or " + folders[1].string()};
	}
	// The modules are linked with -z now, so a missing library or symbol of their own fails
	// here with the loader's message, not later in the middle of a run. The libraries they
	// bring (GTK, WebKitGTK, SpiderMonkey…) keep lazy binding: RTLD_NOW would resolve every one
	// of their symbols up front, which cost about 190 ms of the desktop window's start.
	void *handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
	if (!handle) {
		const char *why = ::dlerror();
		return {nullptr, why ? why : ("cannot open " + path.string())};
	}
	auto entry_fn = reinterpret_cast<ZephraModuleEntry>(::dlsym(handle, entry));
	if (!entry_fn) {
		::dlclose(handle);
		return {nullptr, path.string() + " has no entry point " + entry};
	}
	const ZephraModule *module = entry_fn();
	// Left open when refused: its constructors have run already, and the process ends next.
	auto refuse = [&](const std::string &found_version, const std::string &found_abi) {
		return LoadedModule {nullptr, path.string() + " belongs to another build of Zephra (version " + found_version +
		                                  ", interface " + found_abi + "; this program is version " + ZEPHRA_VERSION +
		                                  ", interface " + std::to_string(ZEPHRA_MODULE_ABI) + ")"};
	};
	if (!module) {
		return refuse("unknown", "unknown");
	}
	// Only `abi` is read before it matches: the rest of another interface's struct may be laid
	// out differently.
	if (module->abi != ZEPHRA_MODULE_ABI) {
		return refuse("unknown", std::to_string(module->abi));
	}
	if (!module->version || std::string(module->version) != ZEPHRA_VERSION || !module->main) {
		return refuse(module->version ? module->version : "unknown", std::to_string(module->abi));
	}
	return {module, ""};
}

} // namespace zephra::cli
