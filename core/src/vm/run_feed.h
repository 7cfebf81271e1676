// The step of a builtin's callback loop between two runs of its callee on the machine
// (see `RunFeed`), kept inline in the dispatch loop's return.
#pragma once

#include "interpreter/engine_calls.h"
#include "vm/vm_state.h"

namespace vemo {

// Writes the next call's arguments straight into their stack slots, after handing the
// loop the answer of the call just made, when there is one. False ends the run: the loop
// is done, or the task was cancelled, which `feed.cancelled` then tells.
[[gnu::always_inline]] inline bool feed_next_call(RunFeed& feed, ValueStack& stack, Value* answer) {
  CallbackLoop& loop = *feed.loop;
  const size_t argc = loop.argc;
  stack.push_back(Value());
  if (argc == 2) stack.push_back(Value());
  Value* slots = &stack.back() + 1 - argc;
  if (!(answer ? loop.step(std::move(*answer), slots) : loop.next(slots))) [[unlikely]] {
    stack.truncate(stack.size() - argc);
    return false;
  }
  if (feed.cancel_token && cancel_requested(*feed.cancel_token)) [[unlikely]] {
    feed.cancelled = true;
    stack.truncate(stack.size() - argc);
    return false;
  }
  return true;
}

}  // namespace vemo
