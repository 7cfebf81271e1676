// The step of a builtin's callback loop between two runs of its callee on the machine
// (see `RunFeed`), kept inline in the dispatch loop's return.
#pragma once

#include "runtime/engine_calls.h"
#include "vm/vm_state.h"

namespace vemo {

// Hands the loop the answer of the call just made (when there is one) and has it write
// the next call's arguments into `slots`. False ends the run: the loop is done, or the
// task was cancelled, which `feed.cancelled` then tells.
[[gnu::always_inline]] inline bool feed_slots(RunFeed& feed, Value* slots, Value* answer) {
  CallbackLoop& loop = *feed.loop;
  if (!(answer ? loop.step(std::move(*answer), slots) : loop.next(slots))) [[unlikely]]
    return false;
  if (feed.cancel_token && cancel_requested(*feed.cancel_token)) [[unlikely]] {
    feed.cancelled = true;
    return false;
  }
  return true;
}

// The first call's arguments, pushed on the stack.
inline bool feed_first_call(RunFeed& feed, ValueStack& stack) {
  const size_t argc = feed.loop->argc;
  stack.resize(stack.size() + argc);
  if (feed_slots(feed, &stack.back() + 1 - argc, nullptr)) return true;
  stack.truncate(stack.size() - argc);
  return false;
}

// After a call whose arguments start at `base`, with its answer on top: the next call's
// arguments take the places of the last call's, which the loop's writes let go of. The
// answer is left in `answer` and the stack at `base` when the run ends.
[[gnu::always_inline]] inline bool feed_next_call(RunFeed& feed, ValueStack& stack, size_t base, Value& answer) {
  const size_t argc = feed.loop->argc;
  answer = std::move(stack.back());
  stack.pop_back();
  stack.truncate(base + argc);
  if (feed_slots(feed, &stack[base], &answer)) return true;
  stack.truncate(base);
  return false;
}

// The same after a call whose frame ended below its arguments, with its answer in
// `answer` and the stack at `base`: the next call's arguments get places of their own.
inline bool feed_after_lost_arguments(RunFeed& feed, ValueStack& stack, size_t base, Value& answer) {
  stack.resize(base + feed.loop->argc);
  stack.push_back(std::move(answer));
  return feed_next_call(feed, stack, base, answer);
}

}  // namespace vemo
