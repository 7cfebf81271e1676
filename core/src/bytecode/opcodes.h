// The instruction set of the virtual machine, generated from opcode_table.def: the
// opcode numbers, and for each opcode its operands, their roles, its stack effect and
// where execution goes on after it.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "parser/operators.h"

namespace vemo {

enum class Op : uint8_t {
#define VEMO_OP(name, ...) name,
#include "bytecode/opcode_table.def"
};

inline constexpr int kOpCount = 0
#define VEMO_OP(name, ...) +1
#include "bytecode/opcode_table.def"
    ;

// What an operand field holds. Indexes into the chunk (constants, targets, records) and
// the function table can be checked against a chunk; slots and upvalues only at run time.
enum class OperandRole : uint8_t {
  None,               // not read
  Flag,               // bit 0 of a byte operand
  ArithCode,          // an `ArithCode`
  CompareKind,        // a `CompareKind`
  Slot,               // a local slot of the running frame
  LoopSlots,          // the first of a counted loop's three slots: next value, remaining count, variable
  Upvalue,            // an index into the running closure's cells
  Param,              // a parameter index of the running function
  Count,              // a number of values, handlers or locals
  Immediate,          // a signed 64-bit number
  Constant,           // an index into the chunk's constants
  Target,             // an instruction index of the chunk
  ConstantAndTarget,  // a constant index (low 32 bits) and a target (high 32 bits)
  Function,           // an index into the program's function table
  PatternRecord,      // an index into the chunk's patterns and their variant maps
  StructRecord,       // an index into the chunk's struct literals
  PrototypeRecord,    // an index into the chunk's tree-walker prototypes
  AiRecord,           // an index into the chunk's ai descriptors
  CallSiteRecord,     // an index into the chunk's call sites
  TypeDeclRecord,     // an index into the chunk's type declarations
};

enum class OperandField : uint8_t { A, B, C, D, X, Y, Z };
inline constexpr OperandField kOperandFields[] = {OperandField::A, OperandField::B, OperandField::C, OperandField::D,
                                                  OperandField::X, OperandField::Y, OperandField::Z};

struct OperandRoles {
  OperandRole a = OperandRole::None;
  OperandRole b = OperandRole::None;
  OperandRole c = OperandRole::None;
  OperandRole d = OperandRole::None;
  OperandRole x = OperandRole::None;
  OperandRole y = OperandRole::None;
  OperandRole z = OperandRole::None;

  constexpr OperandRole operator[](OperandField f) const {
    switch (f) {
      case OperandField::A: return a;
      case OperandField::B: return b;
      case OperandField::C: return c;
      case OperandField::D: return d;
      case OperandField::X: return x;
      case OperandField::Y: return y;
      case OperandField::Z: return z;
    }
    return OperandRole::None;
  }
};

// A number of stack values: fixed, an operand's value, or read from the chunk (a
// constant's or a record's contents) for the last four.
enum class StackCount : uint8_t {
  Zero,
  One,
  Two,
  X,
  XPlusOne,
  Y,
  Z,
  SliceOperands,      // the object and each bound whose flag (a start, b end) is set
  PathOperands,       // AssignPath: root, value and one key per index step of constant x
  NamedCallOperands,  // CallValueNamed: callee, y positional and one per name of constant x
  AiOperands,         // AiCall: the operands that descriptor x lists
  PatternBindings,    // MatchPattern: one value per name that pattern x binds
};

// Where execution goes on after an instruction, and with what on the stack.
enum class Flow : uint8_t {
  Next,              // the next instruction
  Jump,              // the target only
  Branch,            // the next instruction or the target, the stack effect on both
  BranchBeforePush,  // the next instruction with the pushes, or the target without them
  Try,               // the next instruction; a failure later goes to the target with the
                     // stack as it is here plus the caught value
  Return,            // out of the function
  Raise,             // the error path
};

struct OpInfo {
  std::string_view name;
  StackCount pops = StackCount::Zero;
  StackCount pushes = StackCount::Zero;
  Flow flow = Flow::Next;
  OperandRoles operands;
};

namespace opcode_table_detail {
using enum OperandRole;
using enum StackCount;
using enum Flow;
inline constexpr OpInfo kTable[] = {
#define VEMO_OP(name, pops, pushes, flow, ...) OpInfo{#name, pops, pushes, flow, OperandRoles{__VA_ARGS__}},
#include "bytecode/opcode_table.def"
};
}  // namespace opcode_table_detail

static_assert(std::size(opcode_table_detail::kTable) == kOpCount);

// The table row of an opcode; `op` must be below kOpCount.
constexpr const OpInfo& op_info(Op op) { return opcode_table_detail::kTable[static_cast<uint8_t>(op)]; }

// The name of an opcode as the table spells it; "?" past the last one.
std::string_view op_name(uint8_t op);

// The field that holds an opcode's jump target, when it has one.
constexpr bool has_target(Op op, OperandField* field = nullptr) {
  for (OperandField f : kOperandFields) {
    OperandRole r = op_info(op).operands[f];
    if (r == OperandRole::Target || r == OperandRole::ConstantAndTarget) {
      if (field) *field = f;
      return true;
    }
  }
  return false;
}

namespace opcode_table_detail {
// Targets live in the 64-bit operands, one per opcode; records, constants and functions
// are indexes, which the byte operands are too small for.
constexpr bool rows_are_consistent() {
  for (const OpInfo& info : kTable) {
    int targets = 0;
    for (OperandField f : kOperandFields) {
      OperandRole r = info.operands[f];
      bool wide = f == OperandField::X || f == OperandField::Y || f == OperandField::Z;
      bool narrow_ok = r == None || r == Flag || r == ArithCode || r == CompareKind || (f == OperandField::D && r == Slot);
      if (!wide && !narrow_ok) return false;
      if (r == Target || r == ConstantAndTarget) ++targets;
    }
    bool jumps = info.flow == Flow::Jump || info.flow == Branch || info.flow == BranchBeforePush || info.flow == Try;
    if (targets != (jumps ? 1 : 0)) return false;
  }
  return true;
}
static_assert(rows_are_consistent(), "a jump, branch or try has exactly one target, in x, y or z");
}  // namespace opcode_table_detail

inline constexpr Op binary_opcode(BinaryOp op) {
  return static_cast<Op>(static_cast<uint8_t>(Op::BinAdd) + static_cast<uint8_t>(op));
}
static_assert(binary_opcode(BinaryOp::Add) == Op::BinAdd && binary_opcode(BinaryOp::Eq) == Op::BinEq &&
                  binary_opcode(BinaryOp::Shr) == Op::BinShr,
              "the binary opcodes follow BinaryOp's order");
static_assert(Op::LoadConst == Op{0} && Op::Jump == Op{32} && Op::CompareLocalConstJump == Op{74} &&
                  Op::ReturnValue == Op{92},
              "opcode numbers are fixed: new rows go at the end of the table");

// Operand a of LocalOpConstAssign, LocalOpConst, LocalOpLocal and ConstOpLocal; any
// code above Mod acts as Mod.
enum class ArithCode : uint8_t { Add = 0, Sub = 1, Mul = 2, Div = 3, Mod = 4 };

// Operand x of CompareJump and a of CompareLocalConstJump and TopCompareConst; any kind
// above Ne acts as Ne.
enum class CompareKind : uint8_t { Lt = 0, Gt = 1, Le = 2, Ge = 3, Eq = 4, Ne = 5 };

inline constexpr BinaryOp compare_kind_op(uint64_t kind) {
  switch (kind) {
    case 0: return BinaryOp::Lt;
    case 1: return BinaryOp::Gt;
    case 2: return BinaryOp::Lte;
    case 3: return BinaryOp::Gte;
    case 4: return BinaryOp::Eq;
    default: return BinaryOp::Neq;
  }
}

// The compare kind of a comparison operator; -1 for any other operator.
inline constexpr int compare_kind_of(BinaryOp op) {
  switch (op) {
    case BinaryOp::Lt: return 0;
    case BinaryOp::Gt: return 1;
    case BinaryOp::Lte: return 2;
    case BinaryOp::Gte: return 3;
    case BinaryOp::Eq: return 4;
    case BinaryOp::Neq: return 5;
    default: return -1;
  }
}

}  // namespace vemo
