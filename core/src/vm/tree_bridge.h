// The machine's one way into the tree-walking evaluator. Compiled code makes tree-walker
// functions (`MakeAstClosure`) and calls them through `call_value` like any code outside
// an engine; what else the machine needs of the evaluator is here. No other file of the
// machine includes the evaluator's headers.
#pragma once

#include <string>

namespace vemo::tree_bridge {

// Installs the tree-walker's entries (interpreter/engine_calls.h); once per process.
void install_tree_walker();

// Frees the evaluator's scopes that outlived their calls: the end of a program.
void sweep_escaped_scopes();

// What an import answers while modules cannot be loaded, on both engines alike.
std::string imports_unavailable_text();

}  // namespace vemo::tree_bridge
