// The printer behind the default values shown in documented signatures: the canonical
// single-layout text of an expression, as the formatter prints it with a context that
// holds no comments, no blank lines and no source texts of literals (so string literals
// are rebuilt with escapes rather than copied), at indentation level 0.
#pragma once

#include <string>

#include "parser/ast.h"

namespace vemo::doc {

std::string format_expr(const Expr& expr);

}  // namespace vemo::doc
