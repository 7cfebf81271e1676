// The call-depth limit shared by both engines: one per-thread count of the calls active
// on the thread, whichever engine runs them, the limit from VEMO_MAX_DEPTH, the guard
// against running out of native stack first, and the texts of the two limits.
#pragma once

#include <cstdint>
#include <string>

namespace vemo {

// VEMO_MAX_DEPTH, re-read at every check (default 2000).
uint64_t max_call_depth();

// Calls active on this thread, across every evaluator and every run of the dispatch
// loop: a tree-walker call counts one, a run of the loop counts its own frames on top of
// the depth it started at, so recursion through builtins and across the engines meets
// the same limit.
uint64_t& call_nesting_depth();

// Holds the thread's count at `depth` for one call and puts the previous count back.
class CallDepthScope {
 public:
  explicit CallDepthScope(uint64_t depth) : slot_(call_nesting_depth()), previous_(slot_) { slot_ = depth; }
  ~CallDepthScope() { slot_ = previous_; }
  CallDepthScope(const CallDepthScope&) = delete;
  CallDepthScope& operator=(const CallDepthScope&) = delete;

 private:
  uint64_t& slot_;
  uint64_t previous_;
};

// True when a call here would leave too little native stack for a builtin's own work.
// Recursion through builtins costs native stack on every level, so with a high limit the
// stack can run out first: that too must end in the recursion error, never a crash.
// Out of line: reading the frame address would cost the dispatch loop a register.
bool call_stack_exhausted();

// The thread's nesting over the limit (or the native stack used up, with the depth
// reached), on either engine.
std::string recursion_limit_text(uint64_t limit);
// A tree-walker evaluator whose own call stack is full.
std::string frame_limit_text(uint64_t limit);

}  // namespace vemo
