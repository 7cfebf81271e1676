/*
 * Forwards the machine's calls to the tree-walker.
 */
#include "vm/tree_bridge.h"

#include "modules/module_loader.h"
#include "tree/tree_walker.h"

namespace vemo::tree_bridge {

// Without `vemo::` the function would call itself.
void install_tree_walker() { vemo::install_tree_walker(); }

Outcome run_module(const ModuleBody& body) { return run_module_on_tree_walker(body); }

}  // namespace vemo::tree_bridge
