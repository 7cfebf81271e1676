// One fixed-size instruction: the opcode, three byte operands, a 32-bit operand and three
// 64-bit operands. Which fields an opcode reads is fixed by its row of the opcode table.
#pragma once

#include <cstdint>

#include "vm/opcodes.h"

namespace vemo {

struct Instruction {
  Op op = Op::LoadConst;
  uint8_t a = 0;
  uint8_t b = 0;
  uint8_t c = 0;
  uint32_t d = 0;
  uint64_t x = 0;
  uint64_t y = 0;
  uint64_t z = 0;
};
static_assert(sizeof(Instruction) == 32, "instructions are decoded as 32-byte records");

// CompareLocalConstJump keeps the constant index in the low half of x and the jump
// target in the high half.
inline constexpr uint64_t pack_const_target(uint32_t constant, uint32_t target) {
  return static_cast<uint64_t>(target) << 32 | constant;
}
inline constexpr uint32_t packed_constant(uint64_t x) { return static_cast<uint32_t>(x); }
inline constexpr uint32_t packed_target(uint64_t x) { return static_cast<uint32_t>(x >> 32); }

}  // namespace vemo
