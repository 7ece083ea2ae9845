#include "bridge/command_table.hpp"

#include "base/message_text.hpp"

#include "bridge/serial_command.hpp"
#include "bridge/worker_pool.hpp"

#include <future>
#include <stdexcept>

namespace zephra::bridge {

using nlohmann::json;

json Outcome::resultValue() const {
	return result_text.empty() ? result : json::parse(result_text);
}

json Outcome::toJson() const {
	if (ok) {
		return json {{"ok", true}, {"result", resultValue()}};
	}
	return json {{"ok", false}, {"error", error}, {"code", code.empty() ? error_code::FAILED : code}};
}

namespace {

CallbackHandler fromPlain(PlainHandler fn) {
	return [fn = std::move(fn)](const json &args, const CallContext &ctx, Reply reply) { reply(fn(args, ctx)); };
}

// A handler that throws still answers its caller once, with the exception's text, and never
// takes the process down.
void runGuarded(const CallbackHandler &run, const json &args, const CallContext &ctx, const Reply &reply) {
	try {
		run(args, ctx, reply);
	} catch (const std::exception &e) {
		reply(Outcome::failure(e.what()));
	} catch (...) {
		reply(Outcome::failure("unexpected failure"));
	}
}

} // namespace

Command syncCommand(std::string name, std::vector<ArgSpec> args, PlainHandler fn) {
	return Command {std::move(name), std::move(args), CommandKind::Sync, fromPlain(std::move(fn))};
}

Command asyncCommand(std::string name, std::vector<ArgSpec> args, PlainHandler fn) {
	return Command {std::move(name), std::move(args), CommandKind::Async, fromPlain(std::move(fn))};
}

Command callbackCommand(std::string name, std::vector<ArgSpec> args, CallbackHandler fn) {
	return Command {std::move(name), std::move(args), CommandKind::Async, std::move(fn)};
}

Command inBackground(Command command) {
	command.kind = CommandKind::Background;
	return command;
}

Command serialCommand(std::string name, std::vector<ArgSpec> args, PlainHandler fn, std::shared_ptr<WorkerPool> lane) {
	// The job holds its own reference to the handler: the lane may run it while the table goes.
	auto run = std::make_shared<const CallbackHandler>(fromPlain(std::move(fn)));
	// Sync kind: the table runs this queueing step on the caller's thread, in call order.
	CallbackHandler queue = [run, lane = std::move(lane)](const json &args, const CallContext &ctx, Reply reply) {
		lane->post([run, args, ctx, reply = std::move(reply)] { runGuarded(*run, args, ctx, reply); });
	};
	return Command {std::move(name), std::move(args), CommandKind::Sync, std::move(queue)};
}

// Two background threads: a second import need not wait for the first, and more than two at
// once only queue among themselves.
CommandTable::CommandTable(size_t worker_threads)
    : pool_(std::make_unique<WorkerPool>(worker_threads)), background_pool_(std::make_unique<WorkerPool>(2)) {
}

CommandTable::~CommandTable() = default;

void CommandTable::add(Command command) {
	if (!command.run) {
		throw std::logic_error("command `" + command.name + "` has no handler");
	}
	auto name = command.name;
	if (!commands_.emplace(name, std::move(command)).second) {
		throw std::logic_error("command `" + name + "` registered twice");
	}
}

bool CommandTable::has(const std::string &name) const {
	return commands_.count(name) > 0;
}

const Command *CommandTable::find(const std::string &name) const {
	auto it = commands_.find(name);
	return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
	std::vector<std::string> out;
	for (const auto &entry : commands_) {
		out.push_back(entry.first);
	}
	return out;
}

void CommandTable::invoke(const std::string &name, const json &args, const CallContext &ctx, Reply reply) {
	auto it = commands_.find(name);
	if (it == commands_.end()) {
		reply(Outcome::failure("command " + base::clipForMessage(name) + " not found", error_code::NOT_FOUND));
		return;
	}
	const Command &command = it->second;
	const json &checked = args.is_null() ? json::object() : args;
	if (auto problem = checkArgs(name, command.args, checked)) {
		reply(Outcome::failure(*problem, error_code::INVALID_ARGS));
		return;
	}
	if (command.kind == CommandKind::Sync) {
		runGuarded(command.run, checked, ctx, reply);
		return;
	}
	// The pool may outlive nothing: the table owns it, and commands are registered for the
	// table's whole life, so capturing the handler by reference is safe.
	WorkerPool &pool = command.kind == CommandKind::Background ? *background_pool_ : *pool_;
	pool.post([&run = command.run, args = checked, ctx, reply = std::move(reply)] {
		runGuarded(run, args, ctx, reply);
	});
}

Outcome CommandTable::invokeAndWait(const std::string &name, const json &args, const CallContext &ctx) {
	auto promise = std::make_shared<std::promise<Outcome>>();
	auto future = promise->get_future();
	auto answered = std::make_shared<std::once_flag>();
	invoke(name, args, ctx, [promise, answered](Outcome outcome) {
		std::call_once(*answered, [&] { promise->set_value(std::move(outcome)); });
	});
	return future.get();
}

} // namespace zephra::bridge
