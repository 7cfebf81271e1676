/*
 * Two passes check a chunk, and each returns the first problem it finds as text, or nothing.
 * verify_chunk walks the instructions in code order and holds each operand to the table its role
 * names. verify_stack_heights follows control flow instead, asking stack_values how many values an
 * instruction takes and leaves and passing the resulting height on to its successors. The second
 * pass indexes code, constants and records without range checks of its own, so it must only see
 * chunks the first has accepted.
 */
#include "bytecode/verifier.h"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "parser/visit.h"

namespace vemo {
namespace {

std::string num(uint64_t v) { return std::to_string(v); }

// How many records an operand of this role may index.
std::optional<size_t> record_count(const Chunk& chunk, OperandRole role) {
  switch (role) {
    // One index is used for both vectors, so it must lie inside the shorter: with 3 patterns and 2
    // variants only records 0 and 1 pass.
    case OperandRole::PatternRecord: return std::min(chunk.patterns.size(), chunk.pattern_variants.size());
    case OperandRole::StructRecord: return chunk.struct_literals.size();
    case OperandRole::PrototypeRecord: return chunk.ast_prototypes.size();
    case OperandRole::AiRecord: return chunk.ai_descriptors.size();
    case OperandRole::CallSiteRecord: return chunk.name_call_sites.size();
    case OperandRole::TypeDeclRecord: return chunk.type_decls.size();
    default: return std::nullopt;
  }
}

// The first operand of `ins` that indexes outside the chunk or the function table.
std::optional<std::string> operand_problem(const Chunk& chunk, const Instruction& ins, size_t function_count) {
  const OperandRoles& roles = op_info(ins.op).operands;
  for (OperandField f : kOperandFields) {
    const OperandRole role = roles[f];
    const uint64_t v = operand(ins, f);
    switch (role) {
      case OperandRole::Constant:
        if (v >= chunk.constants.size()) return "constant " + num(v) + " out of range";
        break;
      case OperandRole::Target:
        if (v >= chunk.code.size()) return "jump target " + num(v) + " out of range";
        break;
      case OperandRole::ConstantAndTarget:
        // One operand packs two indexes, and each half is held to its own table.
        if (packed_constant(v) >= chunk.constants.size()) return "constant " + num(packed_constant(v)) + " out of range";
        if (packed_target(v) >= chunk.code.size()) return "jump target " + num(packed_target(v)) + " out of range";
        break;
      case OperandRole::Function:
        if (v >= function_count) return "function " + num(v) + " out of range";
        break;
      default:
        // Roles that index no record come through here unchecked, local slots among them: their
        // limit is the stack height, which only verify_stack_heights knows.
        if (auto count = record_count(chunk, role); count && v >= *count) return "record " + num(v) + " out of range";
        break;
    }
  }
  // Stands after the loop so that x has been through its role's check before it is used as an
  // index here.
  if (ins.op == Op::MakeStruct && ins.y != chunk.struct_literals[ins.x].field_names.size())
    return "value count differs from the struct literal's fields";
  return std::nullopt;
}

// Counts identifier patterns at every depth, one per occurrence, so a name that appears twice
// counts as two values.
size_t pattern_binding_count(const Pattern& pattern) {
  size_t n = 0;
  walk_syntax(&pattern, Overloaded{
                            [&](const Pattern& p) {
                              if (std::holds_alternative<Pattern::Identifier>(p)) ++n;
                              return Walk::Descend;
                            },
                            // A guard's condition binds nothing.
                            [](const auto&) { return Walk::Skip; },
                        });
  return n;
}

}  // namespace

std::optional<std::string> verify_chunk(const Chunk& chunk, size_t function_count) {
  const auto& code = chunk.code;
  // Has to come first: code.back() below is undefined on an empty vector.
  if (code.empty()) return "no instructions";
  if (chunk.positions.size() != code.size()) {
    return num(code.size()) + " instructions but " + num(chunk.positions.size()) + " positions";
  }
  for (size_t i = 0; i < code.size(); ++i) {
    const Instruction& ins = code[i];
    // The opcode is checked before op_info is asked about it, here and in operand_problem.
    if (static_cast<uint8_t>(ins.op) >= kOpCount)
      return "unknown opcode " + num(static_cast<unsigned>(ins.op)) + " at " + num(i);
    if (auto problem = operand_problem(chunk, ins, function_count))
      return std::string(op_info(ins.op).name) + " at " + num(i) + ": " + *problem;
  }
  // A conditional branch is refused as the last instruction too, because its other path continues
  // at the next index.
  if (op_info(code.back().op).flow != Flow::Return && op_info(code.back().op).flow != Flow::Raise &&
      op_info(code.back().op).flow != Flow::Jump)
    return "the last instruction falls through the end of the code";
  return std::nullopt;
}

std::optional<uint64_t> stack_values(const Chunk& chunk, const Instruction& ins, StackCount count) {
  // Reads x as a constant index without a range check; a constant that is not a list gives null,
  // which the callers turn into no count.
  auto list_constant = [&]() -> const std::vector<Value>* {
    const Value& v = chunk.constants[ins.x];
    return v.is_list() ? &v.as_list() : nullptr;
  };
  switch (count) {
    case StackCount::Zero: return 0;
    case StackCount::One: return 1;
    case StackCount::Two: return 2;
    case StackCount::X: return ins.x;
    case StackCount::XPlusOne: return ins.x + 1;
    case StackCount::Y: return ins.y;
    case StackCount::Z: return ins.z;
    // Only the low bits of a and b count, one value each: a = 1 and b = 0 give 2.
    case StackCount::SliceOperands: return 1 + (ins.a & 1) + (ins.b & 1);
    case StackCount::PathOperands: {
      const auto* kinds = list_constant();
      if (!kinds) return std::nullopt;
      // A null step stands for an index whose key is on the stack, while a field's name is in the
      // constant itself. For a[i].b = v the steps are null and "b", giving 2 + 1 = 3: the value,
      // the key and the root.
      return 2 + std::count_if(kinds->begin(), kinds->end(), [](const Value& k) { return k.is_null(); });
    }
    case StackCount::NamedCallOperands: {
      const auto* names = list_constant();
      if (!names) return std::nullopt;
      return ins.y + 1 + names->size();
    }
    case StackCount::AiOperands: {
      const AiDescriptor& d = chunk.ai_descriptors[ins.x];
      // An input and two tool names, without session or images, give 1 + 1 + 0 + 0 + 2 = 4.
      return uint64_t{d.has_input} + 1 + d.has_session + d.has_images + (d.tool_names ? d.tool_names->size() : 0);
    }
    case StackCount::PatternBindings: return pattern_binding_count(chunk.patterns[ins.x]);
  }
  return std::nullopt;
}

std::optional<std::string> verify_stack_heights(const Chunk& chunk, uint64_t entry_height) {
  const auto& code = chunk.code;
  constexpr uint64_t kUnknown = UINT64_MAX;
  // Doubles as the visited mark: an entry still unknown at the end belongs to an instruction no
  // path reaches, and such code is not checked.
  std::vector<uint64_t> height(code.size(), kUnknown);
  std::vector<size_t> work;
  auto at = [&](size_t i, const std::string& what) {
    return std::string(op_info(code[i].op).name) + " at " + num(i) + ": " + what;
  };
  // Records the height at which `to` is reached; a second, different one is the fault.
  auto reach = [&](size_t to, uint64_t h) -> std::optional<std::string> {
    if (to >= code.size()) return "the code runs past its end with " + num(h) + " values on the stack";
    // Only the first arrival queues an instruction, so loops end. A loop body that leaves one
    // value too many comes back to its head with h + 1 and is reported below.
    if (height[to] == kUnknown) {
      height[to] = h;
      work.push_back(to);
    } else if (height[to] != h) {
      return at(to, "reached with " + num(height[to]) + " and with " + num(h) + " values on the stack");
    }
    return std::nullopt;
  };
  if (code.empty()) return std::nullopt;
  if (auto problem = reach(0, entry_height)) return problem;
  while (!work.empty()) {
    const size_t i = work.back();
    work.pop_back();
    const Instruction& ins = code[i];
    const OpInfo& info = op_info(ins.op);
    // The height before the instruction takes anything, so slots are checked against the whole
    // frame.
    const uint64_t h = height[i];
    for (OperandField f : kOperandFields) {
      if (info.operands[f] == OperandRole::Slot && operand(ins, f) >= h)
        return at(i, "local slot " + num(operand(ins, f)) + " of a frame of " + num(h) + " values");
      // Three consecutive slots must exist: with h = 5, a start of 2 passes and 3 fails. The first
      // test also keeps the unsigned subtraction from wrapping to a huge number that would pass.
      if (info.operands[f] == OperandRole::LoopSlots && (operand(ins, f) >= h || h - operand(ins, f) < 3))
        return at(i, "loop slots from " + num(operand(ins, f)) + " of a frame of " + num(h) + " values");
    }
    auto pops = stack_values(chunk, ins, info.pops);
    auto pushes = stack_values(chunk, ins, info.pushes);
    if (!pops || !pushes) return at(i, "a constant it reads has the wrong shape");
    // Must precede the subtraction below, which would wrap.
    if (*pops > h) return at(i, "takes " + num(*pops) + " value(s) from a stack of " + num(h));
    const uint64_t after = h - *pops + *pushes;
    const uint64_t target = jump_target(ins);
    std::optional<std::string> problem;
    switch (info.flow) {
      case Flow::Next: problem = reach(i + 1, after); break;
      case Flow::Jump: problem = reach(target, after); break;
      case Flow::Branch:
        problem = reach(i + 1, after);
        if (!problem) problem = reach(target, after);
        break;
      case Flow::BranchBeforePush:
        problem = reach(i + 1, after);
        // The jump leaves before the push: with h = 4, one pop and one push, the next instruction
        // sees 4 values and the target 3.
        if (!problem) problem = reach(target, h - *pops);
        break;
      case Flow::Try:
        problem = reach(i + 1, after);
        // The target starts from the height before this instruction plus one value, whatever the
        // instruction itself takes or leaves.
        if (!problem) problem = reach(target, h + 1);
        break;
      case Flow::Return:
      // No successor: code after it is checked only if another path reaches it.
      case Flow::Raise: break;
    }
    if (problem) return problem;
  }
  return std::nullopt;
}

}  // namespace vemo
