// A script module's statements run on the machine, in the module's own scope.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/environment.h"
#include "runtime/outcome.h"

namespace vemo {

struct Stmt;

// Compiles the module with `file` on its code and runs it over `scope`; its imports start
// from `path`. An error comes back as the tree-walker's would, its calls and position in
// the files they lie in. None when the compiler refuses the module: the tree-walker
// runs it then, and fails (or not) where it would have.
std::optional<Outcome> run_module_on_vm(const std::vector<Stmt>& program, const EnvRef& scope, const std::string& path,
                                        const SourceFileRef& file);

}  // namespace vemo
