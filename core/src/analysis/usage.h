// The two passes that run over every analysed file: reachability, and usage, which
// collects the top-level facts, runs the scope walk and reports what nothing used.
#pragma once

#include <vector>

#include "analysis/finding.h"
#include "parser/ast.h"

namespace vemo {

void check_unreachable(const std::vector<Stmt>& stmts, std::vector<Finding>& findings);
void check_unused(const std::vector<Stmt>& stmts, std::vector<Finding>& findings);

}  // namespace vemo
