// Runs one program on each engine inside this process, with the program's standard
// output captured: the tree-walking evaluator alone, and the compiler with the virtual
// machine as `vemo run` uses them. Each run has a thread of its own with the evaluation
// stack; runs must not overlap.
#pragma once

#include <optional>
#include <string>

namespace vemo::fuzz {

struct EngineRun {
  std::string out;                   // what the program printed
  std::optional<std::string> error;  // the text of the error that ended it
  bool refused = false;              // the compiler refused the program before it ran
  int status() const { return error ? 1 : 0; }
};

// `path` is the program's own path: its relative imports start from its directory.
EngineRun run_on_tree(const std::string& source, const std::optional<std::string>& path = std::nullopt);
// Errors read as `run_source` gives them: the bare compiler message, or the interpreter
// core's rendering of an uncaught runtime error.
EngineRun run_on_vm(const std::string& source, const std::optional<std::string>& path = std::nullopt);

}  // namespace vemo::fuzz
