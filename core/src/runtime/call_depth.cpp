/*
 * Holds the state and checks behind the call-depth guard: a per-thread counter, a configurable
 * limit and a native-stack probe, with both limit messages built from one template.
 */
#include "runtime/call_depth.h"

#include "support/env.h"
#include "support/native_stack.h"

namespace vemo {
namespace {

// Native stack kept free below a call: room for a builtin's own work.
constexpr size_t kCallStackMargin = 256 * 1024;

// `hint` finishes the parenthesis after the variable's name, so it carries no closing bracket
// itself.
std::string limit_text(uint64_t limit, const char* hint) {
  return "recursion limit exceeded (" + std::to_string(limit) +
         " calls deep) - a function may be calling itself without a base case (raise VEMO_MAX_DEPTH " + hint + ")";
}

}  // namespace

uint64_t max_call_depth() {
  static const EnvLimit kMaxDepth("VEMO_MAX_DEPTH", 2000);
  return kMaxDepth.get();
}

uint64_t& call_nesting_depth() {
  // Each thread starts at 0; CallDepthScope writes through the returned reference.
  thread_local uint64_t depth = 0;
  return depth;
}

[[gnu::noinline]] bool call_stack_exhausted() { return native_stack_below(kCallStackMargin); }

std::string recursion_limit_text(uint64_t limit) { return limit_text(limit, "if this is intended"); }

std::string frame_limit_text(uint64_t limit) { return limit_text(limit, "if intended"); }

}  // namespace vemo
