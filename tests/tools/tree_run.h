// The tree-walking evaluator alone over one script: lex, parse and evaluate, as the
// language's script tests and the differential fuzzer run it.
#pragma once

#include <optional>
#include <string>

namespace vemo {

// Runs `source` on the calling thread (which needs a deep stack) and flushes its output.
// The result is the text of the error that ended the run: a front-end message, or the
// standard rendering of an uncaught runtime error; none when the program ran to its end.
// `path` is the script's path, whose directory its relative imports start from.
std::optional<std::string> run_tree_source(const std::string& source, const std::optional<std::string>& path = {});

}  // namespace vemo
