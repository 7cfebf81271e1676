// The variants that imports may bring into the code that runs them, read from the files
// they name without running any: an import carries its module's types to the importer
// (runtime/declared_types.h), and a bare name in a pattern is a variant where one is
// visible when the match runs. The compiler settles bare names before anything runs, so
// it asks the running program about each of these.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vemo {

struct Stmt;

// Every variant that a `type` declares in a script file or package that compiled code
// imports or re-exports (`program`, run with `module_file` as its path: its relative
// paths start where `compiled_importer_dir` says), and in those these import in turn:
// more than the imports bring, never less. A file that cannot be read or parsed adds
// nothing; its import fails when it runs.
std::unordered_set<std::string> variants_imports_may_bring(const std::vector<Stmt>& program,
                                                           const std::optional<std::string>& module_file);

}  // namespace vemo
