// Source text in, debug text or error text out: the shape every parser test takes.
#pragma once

#include <string>
#include <string_view>

#include "lexer/lexer.h"
#include "parser/ast_debug.h"
#include "parser/parser.h"

namespace vemo::test {

// The program, or the lexer or parser error text.
inline Expected<std::vector<Stmt>> parse_source(std::string_view source) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens) return ErrorText{tokens.error()};
  return parse_program(tokens.value());
}

// The debug text of the whole program, or "error: " and the error text.
inline std::string program_text(std::string_view source) {
  auto program = parse_source(source);
  if (!program) return "error: " + program.error();
  return debug_text(program.value());
}

// The debug text of the kind of the one expression statement of `source`.
inline std::string expr_text(std::string_view source) {
  auto program = parse_source(source);
  if (!program) return "error: " + program.error();
  if (program.value().size() != 1) return "not one statement: " + debug_text(program.value());
  const auto* stmt = std::get_if<StmtKind::Expr>(&program.value()[0].kind);
  if (!stmt) return "not an expression statement: " + debug_text(program.value());
  return debug_text(stmt->expr->kind);
}

// The error text, or "parsed: " and the program when there is none.
inline std::string error_text(std::string_view source) {
  auto program = parse_source(source);
  if (program) return "parsed: " + debug_text(program.value());
  return program.error();
}

}  // namespace vemo::test
