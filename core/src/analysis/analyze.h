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
// text being the working directory) only when a base directory is given. `file_dir` is
// where the file lies when imports are not resolved: a file import binds the name of the
// file its links lead to from there, and the types the imported modules declare are read
// from there (the base directory, when given, serves for both).
Expected<std::vector<Finding>> analyze_file(std::string_view source, const std::optional<std::string>& base_dir,
                                            const std::optional<std::string>& file_dir = std::nullopt);
// The same passes over a program already parsed.
std::vector<Finding> analyze_program(const std::vector<Stmt>& stmts, const std::optional<std::string>& base_dir,
                                     const std::optional<std::string>& file_dir = std::nullopt);

}  // namespace vemo
