#pragma once

#include "bridge/json_schema.hpp"
#include "bridge/outcome.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zephra::bridge {

class WorkerPool;

// Who is calling: the desktop window label ("main", "zephra-1", …) or "serve".
struct CallContext {
	std::string window_label = "main";
};

// Where a command runs. Sync commands run on the caller's event thread (the GTK main
// loop on the desktop, a lock-serialised section in serve mode); async ones on the pool;
// background ones (imports of whole documents, which may take seconds) on a pool of their
// own, so that however many run at once the other commands never wait behind them.
enum class CommandKind { Sync, Async, Background };

// Completes a call exactly once. It may be called from any thread; transports marshal
// the answer back to where they need it.
using Reply = std::function<void(Outcome)>;

// A handler that answers through `reply`, possibly later and from another thread: used
// by commands that wait on something other than the pool (network transfers).
using CallbackHandler = std::function<void(const nlohmann::json &args, const CallContext &ctx, Reply reply)>;
// The common case: compute and return.
using PlainHandler = std::function<Outcome(const nlohmann::json &args, const CallContext &ctx)>;

struct Command {
	std::string name;
	std::vector<ArgSpec> args;
	CommandKind kind = CommandKind::Sync;
	CallbackHandler run;
};

Command syncCommand(std::string name, std::vector<ArgSpec> args, PlainHandler fn);
Command asyncCommand(std::string name, std::vector<ArgSpec> args, PlainHandler fn);
// Async, but the handler itself decides when to reply (it must not block the pool for long).
Command callbackCommand(std::string name, std::vector<ArgSpec> args, CallbackHandler fn);
// The same command, run on the background pool.
Command inBackground(Command command);

// The one table of named commands that every transport (desktop web view, serve mode,
// tests) calls into. Argument checking happens here, once, before any handler runs.
class CommandTable {
public:
	explicit CommandTable(size_t worker_threads = 4);
	~CommandTable();
	CommandTable(const CommandTable &) = delete;
	CommandTable &operator=(const CommandTable &) = delete;

	// Registering a name twice is a programming error and throws std::logic_error.
	void add(Command command);
	bool has(const std::string &name) const;
	// Null when no command has that name.
	const Command *find(const std::string &name) const;
	std::vector<std::string> names() const;

	// Validates and dispatches. Sync commands reply before this returns; async ones later.
	// `args` may be null (treated as an empty object); anything else that is not an object
	// is rejected.
	void invoke(const std::string &name, const nlohmann::json &args, const CallContext &ctx, Reply reply);

	// Convenience for tests and the command line: invoke and wait for the answer.
	Outcome invokeAndWait(const std::string &name, const nlohmann::json &args, const CallContext &ctx = {});

private:
	std::map<std::string, Command> commands_;
	std::unique_ptr<WorkerPool> pool_;
	std::unique_ptr<WorkerPool> background_pool_;
};

} // namespace zephra::bridge
