// The machine's one way into the tree-walking evaluator. Compiled code makes tree-walker
// functions (`MakeAstClosure`) and calls them through `call_value` like any code outside
// an engine; what else the machine needs of the evaluator is here. No other file of the
// machine includes the evaluator's headers.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/outcome.h"

namespace vemo {
struct AiDescriptor;
struct ModuleBody;
}

namespace vemo::tree_bridge {

// Installs the tree-walker's entries (runtime/engine_calls.h); once per process.
void install_tree_walker();

// Runs a module on the tree-walker: one the compiler refuses, or whose compiled form
// would answer differently.
Outcome run_module(const ModuleBody& body);

// The operands of an AiCall, taken off the stack: the prompt text (the piped input
// already folded in) and, as the descriptor says, the session, the images or the tools.
struct AiCallOperands {
  std::string prompt;
  std::optional<Value> session;
  std::optional<Value> images;
  std::optional<std::vector<std::pair<std::string, Value>>> tools;
};

// Runs the call in a fresh tree-walker context over the globals: the running function's
// locals are not visible there, only the operands and the globals.
Outcome ai_call(const EnvRef& globals, const AiDescriptor& d, AiCallOperands ops);

}  // namespace vemo::tree_bridge
