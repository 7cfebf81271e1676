// The static analysis of one script: the entry point behind the pre-run check, `vemo
// check`, `vemo lint` and the language server.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/finding.h"
#include "support/expected.h"

namespace vemo {

struct Stmt;

// The findings of every pass over `source`, sorted by line, code and message; or the
// lexer's or parser's error text. Imports are resolved (against `base_dir`, an empty
// text being the working directory) only when a base directory is given.
Expected<std::vector<Finding>> analyze_file(std::string_view source, const std::optional<std::string>& base_dir);
// The same passes over a program already parsed.
std::vector<Finding> analyze_program(const std::vector<Stmt>& stmts, const std::optional<std::string>& base_dir);

}  // namespace vemo
