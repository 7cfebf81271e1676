// Compiling a source text for tests, and a one-line-per-instruction listing of a chunk
// that shows each opcode with the operands it uses (constants by their debug text).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compiler/compiler.h"
#include "interpreter/value_text.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "vm/opcodes.h"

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

inline std::string listing_line(const Chunk& chunk, const Instruction& ins) {
  auto n = [](uint64_t v) { return std::to_string(v); };
  auto k = [&](uint64_t i) -> std::string {
    if (i >= chunk.constants.size()) return "#" + n(i);
    const Value& v = chunk.constants[i];
    return v.is_string() ? "\"" + v.as_string() + "\"" : display_value(v);
  };
  std::string out(op_name(static_cast<uint8_t>(ins.op)));
  auto add = [&](const std::string& s) { out += " " + s; };
  switch (ins.op) {
    case Op::LoadConst:
    case Op::LoadName:
    case Op::StoreName:
    case Op::TakeName:
    case Op::GetField:
    case Op::RaiseConst:
    case Op::AddToName:
    case Op::AssignPath:
      add(k(ins.x));
      break;
    case Op::DefineName:
      add(n(ins.a));
      add(k(ins.x));
      break;
    case Op::CallName:
      add(k(ins.x));
      add(n(ins.y));
      break;
    case Op::CallNameSite:
      add(n(ins.x));
      add(k(ins.y));
      add(n(ins.z));
      break;
    case Op::CompareLocalConstJump:
      add(n(ins.a));
      add(n(ins.d));
      add(k(packed_constant(ins.x)));
      add("->" + n(packed_target(ins.x)));
      break;
    case Op::LocalOpConst:
    case Op::LocalOpConstAssign:
      add(n(ins.a));
      add(n(ins.x));
      add(k(ins.y));
      break;
    case Op::ConstOpLocal:
      add(n(ins.a));
      add(k(ins.x));
      add(n(ins.y));
      break;
    case Op::LocalOpLocal:
      add(n(ins.a));
      add(n(ins.x));
      add(n(ins.y));
      break;
    case Op::Jump:
    case Op::JumpIfFalse:
    case Op::JumpIfFalseKeep:
    case Op::JumpIfTrueKeep:
    case Op::PushTry:
      add("->" + n(ins.x));
      break;
    case Op::CompareJump:
    case Op::JumpIfArgGiven:
      add(n(ins.x));
      add("->" + n(ins.y));
      break;
    case Op::IterNext:
    case Op::CountLoopNext:
    case Op::MatchPattern:
      add(n(ins.x));
      add(n(ins.y));
      add("->" + n(ins.z));
      break;
    case Op::SliceGet:
      add(n(ins.a));
      add(n(ins.b));
      add(n(ins.c));
      break;
    case Op::MakeRange:
      add(n(ins.a));
      break;
    case Op::CountLoopInit:
      add(n(ins.a));
      add(n(ins.b));
      break;
    case Op::AddLocalImm:
      add(n(ins.x));
      add(std::to_string(static_cast<int64_t>(ins.y)));
      break;
    case Op::MakeStruct:
    case Op::CallFunctionSlot:
    case Op::CallValueNamed:
      add(n(ins.x));
      add(n(ins.y));
      break;
    case Op::Pop:
    case Op::Swap:
    case Op::IterLen:
    case Op::IndexGet:
    case Op::AppendText:
    case Op::TemplateInput:
    case Op::PopTry:
    case Op::PopCaught:
    case Op::Rethrow:
    case Op::AwaitTask:
    case Op::MakeCell:
    case Op::ReturnValue:
    case Op::Negate:
    case Op::LogicalNot:
    case Op::BitNot:
    case Op::Truthy:
      break;
    default:
      if (ins.op >= Op::BinAdd && ins.op <= Op::BinShr) break;
      add(n(ins.x));
      break;
  }
  return out;
}

inline std::vector<std::string> listing(const Chunk& chunk) {
  std::vector<std::string> lines;
  for (const Instruction& ins : chunk.code) lines.push_back(listing_line(chunk, ins));
  return lines;
}

}  // namespace vemo::test
