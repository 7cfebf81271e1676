// What a program means to the formatter: the debug text of its syntax tree without
// positions and without the differences of spelling the canonical form removes (`const`
// for `let`, the bar form of lambdas, a branch written without braces). Two texts that
// format to the same program have the same shape; the tests and the fuzzer hold the
// formatter to it.
#pragma once

#include <string>
#include <vector>

#include "parser/ast.h"

namespace vemo {

std::string tree_shape(const std::vector<Stmt>& program);

}  // namespace vemo
