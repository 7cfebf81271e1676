// One script module file turned into an export table: read (from the bundle first),
// lexed, parsed and run in a fresh scope that holds only the builtins, on the engine the
// program runs on. Nothing is cached: every load runs the file again.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/declared_types.h"
#include "runtime/outcome.h"
#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

struct Stmt;

// A module's statements, ready to run in `scope`: `tree` owns `program`, its imports
// start from the directory of `path` (the module's key), its errors lie in `file`.
struct ModuleBody {
  const std::vector<Stmt>& program;
  const std::shared_ptr<const std::vector<Stmt>>& tree;
  const EnvRef& scope;
  const std::string& path;
  const SourceFileRef& file;
};

// How an engine runs a module's statements: null, or the signal that ended them.
using ModuleRunner = Outcome (*)(const ModuleBody& body);

// The runner of every thread that has none of its own: the tree-walker's, which it
// installs the first time it runs.
void install_module_runner(ModuleRunner runner);

// While it lives, modules loaded on this thread run through `runner`, as the program
// that loads them does: the driver hands the machine's for the run of a compiled program.
class ModuleRunnerGuard {
 public:
  explicit ModuleRunnerGuard(ModuleRunner runner);
  ~ModuleRunnerGuard();
  ModuleRunnerGuard(const ModuleRunnerGuard&) = delete;
  ModuleRunnerGuard& operator=(const ModuleRunnerGuard&) = delete;

 private:
  ModuleRunner previous_;
};

struct LoadedModule {
  ValueMap exports;
  DeclaredTypesRef types;  // those that travel with the exports; null for none
};

// How a load reports a syntax error. A package that loads a file outside its own tree
// must not learn the file's content from the message, so it gets the position only.
enum class SyntaxErrors : uint8_t { Quoted, PositionOnly };

// `path` is the key from `resolve_module_path`; it names the module in messages and
// gives the module's own directory for its relative imports. When the module's code
// fails, its own error goes to `cause`.
Expected<LoadedModule> load_module(const std::string& path, SyntaxErrors syntax = SyntaxErrors::Quoted,
                                   std::shared_ptr<const EvalError>* cause = nullptr);

// A module's text lexed and parsed: its statements, or the front end's message.
Expected<std::vector<Stmt>> parse_module(const std::string& source);

// The file's text: a bundle path from the bundle ("not found in the bundle"), any other
// from the disk (the system's description of a failure, non-UTF-8 bytes included).
Expected<std::string> read_module_source(const std::string& path);

// The key a module is loaded and detected in cycles under: the bundle path normalised
// when the bundle holds it, else the canonical absolute path of an existing file.
Expected<std::string> resolve_module_path(const std::string& path);

// The path without its last component ("" for a bare file name); none for "/" and "".
std::optional<std::string> module_parent_dir(std::string_view path);

}  // namespace vemo
