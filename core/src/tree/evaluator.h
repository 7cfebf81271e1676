// The tree-walking evaluator's context and its one entry for calling a function value.
// A callee of another kind goes on to `call_value`; the thread's package context and
// cancellation token (thread_state.h) come with this header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/engine_calls.h"
#include "runtime/environment.h"
#include "runtime/outcome.h"
#include "runtime/thread_state.h"
#include "runtime/value.h"

namespace vemo {

struct Evaluator {
  std::vector<StackFrame> frames;  // most recent last
  std::optional<std::string> module_dir;
  SourceFileRef file;  // of the code being run
  EnvRef scope;
  CancelToken cancel_token;
  bool in_task = false;
  // Owns the syntax tree being run. Functions made from it share it instead of copying
  // their bodies; without an owner they get their own copy.
  std::shared_ptr<const void> tree;
};

// The first evaluator made installs the tree-walker's entries (`install_tree_walker`).
Evaluator new_evaluator(EnvRef scope);

// Makes the tree-walker's entries known beneath it (engine_calls.h), once per process.
// The machine calls it too: it makes tree-walker functions without an evaluator.
void install_tree_walker();

// Runs a `Function` callee, any other on to `call_value`; consumes its arguments.
Outcome call_function(Evaluator& ev, Value callee, std::vector<Value> args, NamedArgs named, StackFrame frame);

// As `call_function`, but `args` stays with the caller: a native callee that fails
// leaves the arguments it did not take, so a moved-out variable can be put back.
Outcome call_function_keep_args(Evaluator& ev, const Value& callee, std::vector<Value>& args, NamedArgs named,
                                StackFrame frame);

}  // namespace vemo
