// One script module file turned into an export table: read (from the bundle first),
// lexed, parsed and run in a fresh scope that holds only the builtins, on the engine the
// program runs on. Nothing is cached: every load runs the file again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/outcome.h"
#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

struct Stmt;

// How an engine other than the tree-walker runs a module's statements in `scope`: its
// imports start from `path`, its errors lie in `file`. None when it cannot run them as
// the tree-walker would, which then runs them itself.
using ModuleRunner = std::optional<Outcome> (*)(const std::vector<Stmt>& program, const EnvRef& scope,
                                                const std::string& path, const SourceFileRef& file);

// Modules loaded on this thread from now on run on `runner` (none: on the tree-walker);
// returns the runner it replaces. The engine running a program sets its own for the run.
ModuleRunner set_module_runner(ModuleRunner runner);

struct LoadedModule {
  ValueMap exports;
};

// How a load reports a syntax error. A package that loads a file outside its own tree
// must not learn the file's content from the message, so it gets the position only.
enum class SyntaxErrors : uint8_t { Quoted, PositionOnly };

// `path` is the key from `resolve_module_path`; it names the module in messages and
// gives the module's own directory for its relative imports. When the module's code
// fails, its own error goes to `cause`.
Expected<LoadedModule> load_module(const std::string& path, SyntaxErrors syntax = SyntaxErrors::Quoted,
                                   std::shared_ptr<const EvalError>* cause = nullptr);

// The file's text: a bundle path from the bundle ("not found in the bundle"), any other
// from the disk (the system's description of a failure, non-UTF-8 bytes included).
Expected<std::string> read_module_source(const std::string& path);

// The key a module is loaded and detected in cycles under: the bundle path normalised
// when the bundle holds it, else the canonical absolute path of an existing file.
Expected<std::string> resolve_module_path(const std::string& path);

// The path without its last component ("" for a bare file name); none for "/" and "".
std::optional<std::string> module_parent_dir(std::string_view path);

}  // namespace vemo
