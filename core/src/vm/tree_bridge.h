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

// Imports a script file or a package into `scope` as the tree-walker does: relative paths
// start from the running script `module_file`. Items are (name, alias) pairs.
Outcome import_file_or_package(const EnvRef& scope, const std::optional<std::string>& module_file,
                               const std::string& path,
                               const std::vector<std::pair<std::string, std::optional<std::string>>>& items,
                               const std::optional<std::string>& alias);

// `export * from`, `export { ... } from` (with `items`) or, with `bind_module`,
// `export import`, run as the tree-walker runs them in a module's scope.
Outcome reexport(const EnvRef& scope, const std::optional<std::string>& module_file, const std::string& source,
                 bool bind_module, const std::vector<std::pair<std::string, std::optional<std::string>>>* items);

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
