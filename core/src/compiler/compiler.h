// The bytecode compiler: a parsed program becomes a `Program`, its main chunk and the
// table of compiled functions.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "runtime/thread_state.h"
#include "support/expected.h"
#include "bytecode/program.h"

namespace vemo {

struct Stmt;

// `known_globals` and `known_types` are what a session already defined; a whole program
// passes none. With `allow_top_level_locals`, a simple enough program keeps its
// top-level variables in slots of the main frame. The first compile error ends
// compilation. `file` names a module's file in its code's error reports; `package` is the
// package a module belongs to, whose capabilities its code runs under. A bare name in a
// pattern among `imported_variants` (modules/imported_variants.h) is asked of the running
// program: it is a variant where an import brought one of that name.
Expected<Program> compile_program(const std::vector<Stmt>& stmts, const std::unordered_set<std::string>& known_globals,
                                  const std::unordered_set<std::string>& known_types, bool allow_top_level_locals,
                                  SourceFileRef file = nullptr, PackageContextRef package = nullptr,
                                  const std::unordered_set<std::string>& imported_variants = {});

}  // namespace vemo
