#include "vm/tree_bridge.h"

#include "interpreter/modules/module_loader.h"
#include "interpreter/tree_walker.h"

namespace vemo::tree_bridge {

void install_tree_walker() { vemo::install_tree_walker(); }

void sweep_escaped_scopes() { vemo::sweep_escaped_scopes(); }

std::string imports_unavailable_text() { return vemo::imports_unavailable_text(); }

}  // namespace vemo::tree_bridge
