// The two passes that run over every analysed file: reachability, and usage, which
// collects the top-level facts, runs the scope walk and reports what nothing used.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/finding.h"
#include "analysis/imports.h"
#include "parser/ast.h"

namespace vemo {

void check_unreachable(const std::vector<Stmt>& stmts, std::vector<Finding>& findings);
// `import_dir`: where the file lies, for the names its file imports bind.
// `imported`: the types the file's imports bring, which its patterns, struct literals and
// annotations use as its own.
void check_unused(const std::vector<Stmt>& stmts, std::vector<Finding>& findings,
                  const std::optional<std::string>& import_dir = std::nullopt,
                  const ImportedTypes* imported = nullptr);

}  // namespace vemo
