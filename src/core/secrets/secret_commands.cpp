/*
 * Registers three bridge commands that pass a string key, and for set a value, to the SecretStore
 * and turn its result into an Outcome. All three are serial commands sharing one single-thread
 * WorkerPool created here. The store is captured by reference.
 */
#include "secrets/secret_commands.hpp"

#include "bridge/command_table.hpp"
#include "bridge/serial_command.hpp"
#include "bridge/worker_pool.hpp"
#include "secrets/secret_store.hpp"

namespace zephra::secrets {

using bridge::ArgSpec;
using bridge::JsonType;
using bridge::Outcome;
using nlohmann::json;

void registerSecretCommands(bridge::CommandTable &table, SecretStore &store) {
	// One worker, given to all three commands, so their calls run one after another on the same
	// thread.
	auto lane = std::make_shared<bridge::WorkerPool>(1);
	table.add(bridge::serialCommand(
	    "secret_get", {ArgSpec::required_("key", JsonType::String)},
	    [&store](const json &args, const bridge::CallContext &) {
		    SecretRead read = store.get(args["key"].get<std::string>());
		    if (!read.ok()) {
			    return Outcome::failure(read.error);
		    }
		    // JSON null for a missing item keeps it distinct from an item whose value is the empty
		    // string.
		    return Outcome::success(read.value ? json(*read.value) : json(nullptr));
	    },
	    lane));
	table.add(bridge::serialCommand(
	    "secret_set", {ArgSpec::required_("key", JsonType::String), ArgSpec::required_("value", JsonType::String)},
	    [&store](const json &args, const bridge::CallContext &) {
		    std::string error = store.set(args["key"].get<std::string>(), args["value"].get<std::string>());
		    // The store reports success as an empty string and failure as error text.
		    return error.empty() ? Outcome::success() : Outcome::failure(error);
	    },
	    lane));
	table.add(bridge::serialCommand(
	    "secret_delete", {ArgSpec::required_("key", JsonType::String)},
	    [&store](const json &args, const bridge::CallContext &) {
		    std::string error = store.remove(args["key"].get<std::string>());
		    return error.empty() ? Outcome::success() : Outcome::failure(error);
	    },
	    lane));
}

} // namespace zephra::secrets
