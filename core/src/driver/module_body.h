// A script module's statements run on the machine, in the module's own scope.
#pragma once

#include "modules/module_loader.h"
#include "runtime/outcome.h"

namespace vemo {

// Compiles the module with its file on its code and runs it over its scope; its imports
// start from its path. An error comes back as the tree-walker's would, its calls and
// position in the files they lie in. A module the compiler refuses goes to the
// tree-walker, which fails it (or not) where it would have.
Outcome run_module_on_vm(const ModuleBody& body);

}  // namespace vemo
