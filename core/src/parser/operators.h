// Operator kinds of the syntax tree, in their fixed order: operator tables and the VM's
// operator instructions (instruction number minus 4) index by it.
#pragma once

#include <cstdint>

namespace vemo {

enum class BinaryOp : uint8_t { Add, Sub, Mul, Div, Mod, Eq, Neq, Lt, Gt, Lte, Gte, And, Or, BAnd, BOr, BXor, Shl, Shr };
inline constexpr int kBinaryOpCount = 18;

enum class UnaryOp : uint8_t { Neg, Not, BNot };

}  // namespace vemo
