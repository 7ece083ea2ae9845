#pragma once

// Commands that must not run on the event thread yet must apply in the order they were called
// (the keychain: a Secret Service call can stall for seconds behind a prompt or a busy daemon,
// and a set followed by a get must read what was set). Defined beside the table's other
// command kinds, in command_table.cpp, so it answers the same way when a handler throws.

#include "bridge/command_table.hpp"

#include <memory>

namespace zephra::bridge {

// Runs `fn` on `lane`, a pool of one thread: the table queues the call from the caller's
// thread at once (in call order) and the reply comes from the lane. The commands keep the lane
// alive; it stops when the last of them goes with the table (after its running call ends).
Command serialCommand(std::string name, std::vector<ArgSpec> args, PlainHandler fn, std::shared_ptr<WorkerPool> lane);

} // namespace zephra::bridge
