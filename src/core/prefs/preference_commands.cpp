/*
 * Exposes the preference store to the UI as three synchronous commands: load all, set one and
 * remove one.
 */
#include "prefs/preference_commands.hpp"

#include "bridge/command_table.hpp"
#include "prefs/preference_store.hpp"

namespace zephra::prefs {

using bridge::ArgSpec;
using bridge::JsonType;
using bridge::Outcome;
using nlohmann::json;

void registerPreferenceCommands(bridge::CommandTable &table, PreferenceStore &store) {
	// Sync: the UI reads these once before its first render, and changes must apply in order.
	table.add(bridge::syncCommand("preferences_load", {}, [&store](const json &, const bridge::CallContext &) {
		json out = json::object();
		// `all()` returns a copy taken under the store's lock, so the loop runs without holding
		// it.
		for (const auto &[key, value] : store.all()) {
			out[key] = value;
		}
		return Outcome::success(std::move(out));
	}));
	table.add(bridge::syncCommand("preference_set",
	                              {ArgSpec::required_("key", JsonType::String), ArgSpec::required_("value", JsonType::String)},
	                              [&store](const json &args, const bridge::CallContext &) {
		                              // The change applies in memory before this returns. Setting
		                              // an unchanged value causes no save, and the disk write
		                              // happens later on the store's writer thread.
		                              store.set(args["key"].get<std::string>(), args["value"].get<std::string>());
		                              return Outcome::success();
	                              }));
	table.add(bridge::syncCommand("preference_remove", {ArgSpec::required_("key", JsonType::String)},
	                              [&store](const json &args, const bridge::CallContext &) {
		                              // Removing a key that is not present still succeeds, and
		                              // nothing is saved.
		                              store.remove(args["key"].get<std::string>());
		                              return Outcome::success();
	                              }));
}

} // namespace zephra::prefs
