// The pass that finds expression statements whose value is thrown away and that do
// nothing else: a bare name, a literal or an operator where a call, an assignment or a
// `let` was meant, as the second of two expressions on one line (`let b = 1 2`).
#pragma once

#include <vector>

#include "analysis/finding.h"
#include "parser/ast.h"

namespace vemo {

void check_no_effect(const std::vector<Stmt>& stmts, std::vector<Finding>& findings);

}  // namespace vemo
