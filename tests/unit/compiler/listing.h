// Compiling a source text for tests, and a one-line-per-instruction listing of a chunk
// that shows each opcode with the operands it uses (constants by their debug text).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compiler/compiler.h"
#include "runtime/value_text.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "bytecode/opcodes.h"

namespace vemo::test {

// The statements stay alive for the life of the process: compiled chunks copy what
// they keep, but a failing test may still want to look at them.
inline Expected<Program> compile_source(std::string_view source, bool allow_top_level_locals = true) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens.ok()) return error_text(tokens.error());
  auto stmts = parse_program(tokens.value());
  if (!stmts.ok()) return error_text(stmts.error());
  return compile_program(stmts.value(), {}, {}, allow_top_level_locals);
}

// The operands in field order, each shown by its role in the opcode table.
inline std::string listing_line(const Chunk& chunk, const Instruction& ins) {
  auto n = [](uint64_t v) { return std::to_string(v); };
  auto k = [&](uint64_t i) -> std::string {
    if (i >= chunk.constants.size()) return "#" + n(i);
    const Value& v = chunk.constants[i];
    return v.is_string() ? "\"" + std::string(v.as_string()) + "\"" : display_value(v);
  };
  std::string out(op_name(static_cast<uint8_t>(ins.op)));
  if (static_cast<uint8_t>(ins.op) >= kOpCount) return out;
  const OperandRoles& roles = op_info(ins.op).operands;
  for (OperandField f : kOperandFields) {
    const uint64_t v = operand(ins, f);
    switch (roles[f]) {
      case OperandRole::None: continue;
      case OperandRole::Constant: out += " " + k(v); break;
      case OperandRole::Target: out += " ->" + n(v); break;
      case OperandRole::ConstantAndTarget: out += " " + k(packed_constant(v)) + " ->" + n(packed_target(v)); break;
      case OperandRole::Immediate: out += " " + std::to_string(static_cast<int64_t>(v)); break;
      default: out += " " + n(v); break;
    }
  }
  return out;
}

inline std::vector<std::string> listing(const Chunk& chunk) {
  std::vector<std::string> lines;
  for (const Instruction& ins : chunk.code) lines.push_back(listing_line(chunk, ins));
  return lines;
}

}  // namespace vemo::test
