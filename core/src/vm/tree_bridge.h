// The machine's one way into the tree-walking evaluator, for what the compiler hands back
// to it: functions whose compiled form would answer differently (`MakeAstClosure`), which
// compiled code calls through `call_value` like any code outside an engine once the
// tree-walker's entries are installed, and a module the compiler refuses. No other file
// of the machine includes the evaluator's headers.
#pragma once

#include "runtime/outcome.h"

namespace vemo {
struct ModuleBody;
}

namespace vemo::tree_bridge {

// Installs the tree-walker's entries (runtime/engine_calls.h); once per process.
void install_tree_walker();

// Runs a module on the tree-walker: one the compiler refuses, or whose compiled form
// would answer differently.
Outcome run_module(const ModuleBody& body);

}  // namespace vemo::tree_bridge
