// Rewrites of older source forms into the current ones, touching only the spots that
// changed: every other character stays as written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/expected.h"

namespace vemo {

struct Token;
struct Stmt;

struct CodemodResult {
  enum class State : uint8_t { Failed, Unchanged, Changed };
  State state = State::Unchanged;
  std::string text;  // the error message when Failed, the new source when Changed

  static CodemodResult failed(std::string message) { return {State::Failed, std::move(message)}; }
  static CodemodResult unchanged() { return {State::Unchanged, {}}; }
  static CodemodResult changed(std::string source) { return {State::Changed, std::move(source)}; }
};

// `len` characters from the 1-based (line, col) the lexer gives a token.
struct SourceEdit {
  std::string replacement;
  std::size_t len = 0;
  uint32_t line = 0;
  uint32_t col = 0;
};

struct Codemod {
  std::string_view name;
  std::string_view description;
  CodemodResult (*apply)(std::string_view source);
  bool one_time;  // tied to one breaking release: only run when asked for by name
};

const std::vector<Codemod>& codemod_table();
std::vector<std::string> migration_names();

// An edit that does not fit its line is skipped; Changed whenever there is any edit.
CodemodResult apply_edits(std::string_view source, std::vector<SourceEdit> edits);
Expected<std::vector<Token>> lex_source(std::string_view source);
std::vector<std::pair<uint32_t, uint32_t>> collect_pipe_lambdas(const std::vector<Stmt>& program);

CodemodResult migrate_const(std::string_view source);
CodemodResult migrate_lambda(std::string_view source);
CodemodResult migrate_exports(std::string_view source);
CodemodResult migrate_bytes(std::string_view source);

}  // namespace vemo
