/*
 * Walks a chunk's instructions once and reports the first operand that points outside its table.
 * `roles_of` says which fields of an opcode are indexes and of what kind, `read` fetches them, and
 * `verify_chunk` compares each with the size of the table it refers to. The chunk is only read,
 * never changed. A new opcode that carries an index needs an entry in `roles_of`, and in
 * `record_count` if it refers to a record.
 */
#include "vm/verifier.h"

#include <algorithm>
#include <string>

namespace vemo {
namespace {

// `XLow` and `XHigh` are the two 32-bit halves of x, for the opcode that packs two operands into
// it.
enum class Field : uint8_t { None, X, Y, Z, XLow, XHigh };

// Which operand of an opcode is a constant index, a jump target, a side-table record or a
// function index.
struct Roles {
  // `None` means the opcode has no operand of that kind, and the check for it is skipped.
  Field constant = Field::None;
  Field target = Field::None;
  Field record = Field::None;
  Field function = Field::None;
};

Roles roles_of(Op op) {
  Roles r;
  switch (op) {
    case Op::LoadConst:
    case Op::LoadName:
    case Op::StoreName:
    case Op::DefineName:
    case Op::RaiseConst:
    case Op::TakeName:
    case Op::AddToName:
    case Op::GetField:
    case Op::AssignPath:
    case Op::DefineType:
    case Op::ImportModule:
    case Op::CallName:
    case Op::CallValueNamed:
    case Op::ConstOpLocal: r.constant = Field::X; break;
    case Op::LocalOpConstAssign:
    case Op::LocalOpConst: r.constant = Field::Y; break;
    case Op::CallNameSite:
      r.constant = Field::Y;
      r.record = Field::X;
      break;
    case Op::Jump:
    case Op::JumpIfFalse:
    case Op::JumpIfFalseKeep:
    case Op::JumpIfTrueKeep:
    case Op::PushTry: r.target = Field::X; break;
    case Op::IterNext:
    case Op::CountLoopNext: r.target = Field::Z; break;
    case Op::MatchPattern:
      r.target = Field::Z;
      r.record = Field::X;
      break;
    case Op::CompareJump:
    case Op::JumpIfArgGiven: r.target = Field::Y; break;
    // With x = 0x0000000700000003 the constant is 3 and the target 7.
    case Op::CompareLocalConstJump:
      r.constant = Field::XLow;
      r.target = Field::XHigh;
      break;
    case Op::MakeStruct:
    case Op::DefineAstFunction:
    case Op::MakeAstClosure:
    case Op::AiCall: r.record = Field::X; break;
    case Op::MakeClosure:
    case Op::DefineFunction:
    case Op::CallFunctionSlot: r.function = Field::X; break;
    // Opcodes not listed get none of the four index checks.
    default: break;
  }
  return r;
}

uint64_t read(const Instruction& ins, Field f) {
  switch (f) {
    case Field::X: return ins.x;
    case Field::Y: return ins.y;
    case Field::Z: return ins.z;
    case Field::XLow: return packed_constant(ins.x);
    case Field::XHigh: return packed_target(ins.x);
    case Field::None: break;
  }
  return 0;
}

size_t record_count(const Chunk& chunk, Op op) {
  switch (op) {
    case Op::CallNameSite: return chunk.name_call_sites.size();
    // One record number indexes both tables, so the shorter sets the limit: 3 patterns with 2
    // variants allow records 0 and 1.
    case Op::MatchPattern: return std::min(chunk.patterns.size(), chunk.pattern_variants.size());
    case Op::MakeStruct: return chunk.struct_literals.size();
    case Op::DefineAstFunction:
    case Op::MakeAstClosure: return chunk.ast_prototypes.size();
    case Op::AiCall: return chunk.ai_descriptors.size();
    // A count of 0 refuses any record number, so an opcode given a record role but no case here
    // fails verification.
    default: return 0;
  }
}

// Conditional jumps count as falling through, since they go on to the next instruction when not
// taken.
bool falls_through(Op op) {
  return op != Op::ReturnValue && op != Op::Jump && op != Op::RaiseConst && op != Op::Rethrow;
}

}  // namespace

std::optional<std::string> verify_chunk(const Chunk& chunk, size_t function_count) {
  const auto& code = chunk.code;
  // Also what allows `code.back()` after the loop.
  if (code.empty()) return "no instructions";
  if (chunk.positions.size() != code.size()) {
    return std::to_string(code.size()) + " instructions but " + std::to_string(chunk.positions.size()) +
           " positions";
  }
  for (size_t i = 0; i < code.size(); ++i) {
    const Instruction& ins = code[i];
    auto at = [&](const std::string& what) {
      return std::string(op_name(static_cast<uint8_t>(ins.op))) + " at " + std::to_string(i) + ": " + what;
    };
    // Comes before `at` is used, because `op_name` has only "?" for such a number; the message
    // gives the number instead.
    if (static_cast<uint8_t>(ins.op) >= kOpCount)
      return "unknown opcode " + std::to_string(static_cast<unsigned>(ins.op)) + " at " + std::to_string(i);
    Roles r = roles_of(ins.op);
    if (r.constant != Field::None && read(ins, r.constant) >= chunk.constants.size())
      return at("constant " + std::to_string(read(ins, r.constant)) + " out of range");
    // A target equal to `code.size()` is refused as well: no instruction stands there.
    if (r.target != Field::None && read(ins, r.target) >= code.size())
      return at("jump target " + std::to_string(read(ins, r.target)) + " out of range");
    if (r.record != Field::None && read(ins, r.record) >= record_count(chunk, ins.op))
      return at("record " + std::to_string(read(ins, r.record)) + " out of range");
    if (r.function != Field::None && read(ins, r.function) >= function_count)
      return at("function " + std::to_string(read(ins, r.function)) + " out of range");
    // Relies on the record check above, which has already shown that `ins.x` lies inside
    // `struct_literals`.
    if (ins.op == Op::MakeStruct && ins.y != chunk.struct_literals[ins.x].field_names.size())
      return at("value count differs from the struct literal's fields");
  }
  // Only the last instruction needs this test, as any earlier one has a successor to fall into.
  if (falls_through(code.back().op)) return "the last instruction falls through the end of the code";
  return std::nullopt;
}

}  // namespace vemo
