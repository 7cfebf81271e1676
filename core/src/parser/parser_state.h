// The parser's token cursor and its routines, shared by the parser's source files only.
// Routines throw ParseFailure at the first error; the entry points turn it back into a
// Result, since there is no recovery and no partial tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/token.h"
#include "parser/ast.h"

namespace vemo {

class TextPositions;
struct ParseNotes;

struct ParseFailure {
  std::string message;
};

// The 41 reserved words; they may still stand as field names and literal keys.
inline bool is_keyword(TokenTag tag) { return tag >= TokenTag::Fn && tag <= TokenTag::Template; }

// The value of a literal token: Int, Float, Decimal, Str, RawStr, Bytes, true, false, null.
Literal token_literal(const TokenKind& kind);

// The four nesting-counted routines; each has its own limit message.
enum class Nesting { Expression, Block, Pattern, Type };

class Parser {
 public:
  // `depth` starts above 0 for text embedded in a literal, whose nesting adds to that of
  // the construct around it.
  explicit Parser(const std::vector<Token>& tokens, uint32_t depth = 0);

  const std::vector<Token>& tokens;
  std::size_t pos = 0;
  uint32_t bracket_depth = 0;
  uint32_t depth = 0;
  // For the tokens of a hole: the positions of the literal that holds it.
  const TextPositions* enclosing_text = nullptr;
  // What the caller asked to be told, besides the tree.
  ParseNotes* notes = nullptr;

  // ---- cursor (parser_state.cpp) ----
  const Token& peek() const { return pos < tokens.size() ? tokens[pos] : tokens.back(); }
  TokenTag peek_tag() const { return peek().kind.tag; }
  const Token& peek_ahead(std::size_t n) const {
    return pos + n < tokens.size() ? tokens[pos + n] : tokens.back();
  }
  bool at(TokenTag tag) const { return peek_tag() == tag; }
  Span here() const { return Span{peek().line, peek().col}; }
  // The current token, then moves past it; Eof is never left.
  const Token& advance() {
    const Token& t = peek();
    if (pos + 1 < tokens.size()) ++pos;
    return t;
  }
  void skip_newlines() {
    while (at(TokenTag::Newline)) advance();
  }
  // Whether an expression goes on past the line breaks here: inside brackets they are
  // skipped; outside them only a next line that starts with `tag` (a `|>` or `.` chain)
  // carries it on, else the position stays at the first break.
  bool continues_past_newlines(TokenTag tag) {
    if (!at(TokenTag::Newline)) return true;
    const std::size_t first_newline = pos;
    skip_newlines();
    if (bracket_depth > 0 || at(tag)) return true;
    pos = first_newline;
    return false;
  }
  const Token& expect_token_kind(TokenTag tag);
  std::string expect_name();
  // "Parse error: {} (line {}, col {})" at the current token.
  std::string parse_error_text(std::string_view message) const;
  [[noreturn]] void fail(std::string_view message) const;
  std::vector<Stmt> parse_to_end();

  // ---- statements (statements.cpp) ----
  Stmt parse_statement();
  ExprPtr parse_block(Span open);
  Stmt parse_binding(bool mutable_, bool untrusted, Span at);
  Stmt parse_fn_decl(bool async_, Span at);
  std::vector<Param> parse_params(TokenTag closing);
  std::vector<std::string> parse_destructure_names();
  bool destructuring_assignment_follows() const;

  // ---- imports, exports, types, templates (module_decls.cpp) ----
  std::string parse_import_path();
  std::vector<ImportItem> parse_import_items();
  Stmt parse_import(Span at);
  Stmt parse_export(Span at);
  Stmt parse_type_def(Span at);
  Stmt parse_template_decl(Span at);

  // ---- expressions (binary.cpp, primary.cpp, postfix.cpp) ----
  ExprPtr parse_binary(int min_level);
  ExprPtr parse_primary();
  ExprPtr parse_postfix(ExprPtr expr);
  ExprPtr parse_fn_lambda(Span at, bool async_);
  ExprPtr parse_pipe_lambda(Span at, bool async_);
  bool struct_literal_follows() const;
  std::vector<std::pair<std::string, ExprPtr>> parse_struct_fields();
  std::string parse_field_key();
  ExprPtr parse_list_literal();
  ExprPtr parse_py_call();
  ExprPtr parse_sql_block(const Token& token);

  // ---- ai (ai_expr.cpp), control flow (control_flow.cpp) ----
  ExprPtr parse_ai();
  ExprPtr parse_if(Span at);
  ExprPtr parse_branch_body();
  ExprPtr parse_unless();
  ExprPtr parse_match();
  ExprPtr parse_for();
  ExprPtr parse_while();
  ExprPtr parse_loop();
  ExprPtr parse_try();
  ExprPtr parse_block_here();
  bool else_follows() { return keyword_follows(TokenTag::Else); }
  bool catch_follows() { return keyword_follows(TokenTag::Catch); }
  bool finally_follows() { return keyword_follows(TokenTag::Finally); }

  // ---- patterns (patterns.cpp), types (types.cpp) ----
  Pattern parse_pattern();
  TypeAnn parse_type();

 private:
  // Lists are gathered on stacks shared by all nesting levels and then moved into a
  // vector of exactly their length, so that each list is allocated once (the statements
  // of a whole file keep the stack's own vector).
  std::vector<ExprPtr> expr_stack_;
  std::vector<Stmt> stmt_stack_;
  std::vector<ExprPtr> take_exprs(std::size_t mark);
  std::vector<Stmt> take_stmts(std::size_t mark);

  bool keyword_follows(TokenTag keyword);
  Pattern parse_struct_pattern(std::optional<std::string> name);
  std::vector<Pattern> parse_pattern_list(TokenTag closing);
};

// Counts one level of nesting for as long as it lives; fails when the count passes the
// limit. The limit is read again at every check.
class NestingGuard {
 public:
  NestingGuard(Parser& parser, Nesting what);
  // For nesting inside text, where there is no current token: `at` is the position.
  NestingGuard(uint32_t& depth, Nesting what, Span at);
  ~NestingGuard() { --depth_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  uint32_t& depth_;
};

// "Parse error: {} (line {}, col {})" at a given position.
std::string parse_error_at(std::string_view message, Span at);

}  // namespace vemo
