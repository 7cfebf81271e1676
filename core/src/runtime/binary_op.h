// The binary operators of the language, shared by the tree-walker and the VM so an
// operator means the same in both engines. Every refusal is an error text naming both
// operand kinds.
#pragma once

#include <string>
#include <string_view>

#include "support/expected.h"
#include "runtime/value.h"
#include "parser/operators.h"

namespace vemo {

// `And` and `Or` are evaluated with short-circuit by the callers, never here.
// Running out of memory is the error "{binary_op_name}: not enough memory".
Expected<Value> binary_op(BinaryOp op, const Value& left, const Value& right);

// The operator as messages name it: "operator +", "operator band"...
std::string_view binary_op_name(BinaryOp op);

// The longest text an operator may build (repetition, joining).
inline constexpr size_t kMaxTextBytes = size_t{1} << 32;

}  // namespace vemo
