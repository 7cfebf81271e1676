// One fixed-size instruction: the opcode, three byte operands, a 32-bit operand and three
// 64-bit operands. Which fields an opcode reads is fixed by its row of the opcode table
// (bytecode/opcode_table.def).
#pragma once

#include <cstdint>

#include "bytecode/opcodes.h"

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

inline constexpr uint64_t operand(const Instruction& ins, OperandField f) {
  switch (f) {
    case OperandField::A: return ins.a;
    case OperandField::B: return ins.b;
    case OperandField::C: return ins.c;
    case OperandField::D: return ins.d;
    case OperandField::X: return ins.x;
    case OperandField::Y: return ins.y;
    case OperandField::Z: return ins.z;
  }
  return 0;
}

// The jump target of an instruction whose opcode has one (see `has_target`).
inline constexpr uint64_t jump_target(const Instruction& ins) {
  OperandField f = OperandField::X;
  if (!has_target(ins.op, &f)) return 0;
  uint64_t v = operand(ins, f);
  return op_info(ins.op).operands[f] == OperandRole::ConstantAndTarget ? packed_target(v) : v;
}

// Sets the jump target, in whichever operand the opcode keeps it.
inline constexpr void set_jump_target(Instruction& ins, uint64_t target) {
  OperandField f = OperandField::X;
  if (!has_target(ins.op, &f)) return;
  uint64_t& field = f == OperandField::Y ? ins.y : f == OperandField::Z ? ins.z : ins.x;
  field = op_info(ins.op).operands[f] == OperandRole::ConstantAndTarget
              ? pack_const_target(packed_constant(field), static_cast<uint32_t>(target))
              : target;
}

}  // namespace vemo
