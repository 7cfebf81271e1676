#include "parser/parser_state.h"

#include <utility>

#include "parser/parser.h"
#include "support/env.h"
#include "support/huge_pages.h"
#include "support/native_stack.h"

namespace vemo {
namespace {

constexpr uint64_t kDefaultParseDepth = 128;

// Stack that one more nesting level may use before the next check, and the unwinding of
// a failure. Whatever the configured limit, nesting ends in the limit's message before
// the thread's stack runs out; the levels reached then stand for the limit.
constexpr size_t kParseStackMargin = 256 * 1024;

std::string nesting_message(Nesting what, uint64_t limit) {
  const char* head = "expression";
  const char* tail = "bracket";
  switch (what) {
    case Nesting::Expression: break;
    case Nesting::Block: head = "block"; tail = "brace"; break;
    case Nesting::Pattern: head = "pattern"; break;
    case Nesting::Type: head = "type"; break;
  }
  return std::string(head) + " nests too deeply (over " + std::to_string(limit) +
         " levels) - is a " + tail + " unbalanced?";
}

}  // namespace

uint64_t max_parse_depth() {
  static const EnvLimit kLimit("VEMO_MAX_PARSE_DEPTH", kDefaultParseDepth);
  return kLimit.get();
}

std::string parse_error_at(std::string_view message, Span at) {
  std::string out = "Parse error: ";
  out += message;
  out += " (line ";
  out += std::to_string(at.line);
  out += ", col ";
  out += std::to_string(at.col);
  out += ')';
  return out;
}

NestingGuard::NestingGuard(Parser& parser, Nesting what) : depth_(parser.depth) {
  if (++depth_ > max_parse_depth()) {
    --depth_;
    parser.fail(nesting_message(what, max_parse_depth()));
  }
  if (parser.notes && depth_ > parser.notes->deepest) parser.notes->deepest = depth_;
  if (native_stack_below_for_throw(kParseStackMargin)) [[unlikely]] {
    --depth_;
    parser.fail(nesting_message(what, depth_));
  }
}

NestingGuard::NestingGuard(uint32_t& depth, Nesting what, Span at) : depth_(depth) {
  if (++depth_ > max_parse_depth()) {
    --depth_;
    throw ParseFailure{parse_error_at(nesting_message(what, max_parse_depth()), at)};
  }
  if (native_stack_below_for_throw(kParseStackMargin)) [[unlikely]] {
    --depth_;
    throw ParseFailure{parse_error_at(nesting_message(what, depth_), at)};
  }
}

Parser::Parser(const std::vector<Token>& tokens, uint32_t depth) : tokens(tokens), depth(depth) {
  if (tokens.empty()) throw ParseFailure{"token stream always ends with EOF"};
}

std::string Parser::parse_error_text(std::string_view message) const {
  return parse_error_at(message, here());
}

void Parser::fail(std::string_view message) const {
  throw ParseFailure{parse_error_text(message)};
}

const Token& Parser::expect_token_kind(TokenTag tag) {
  if (at(tag)) return advance();
  fail("Expected '" + token_kind_text(TokenKind(tag)) + "' here, but found '" +
       token_kind_text(peek().kind) + "'");
}

std::string Parser::expect_name() {
  if (at(TokenTag::Ident)) return advance().kind.text;
  fail("Expected a name here, but found '" + token_kind_text(peek().kind) + "'");
}

std::vector<Stmt> Parser::parse_to_end() {
  std::size_t mark = stmt_stack_.size();
  if (mark == 0) {
    // Every statement on the stack but the first of each open block follows a line break
    // or a semicolon: reserved from those once, a large file's statements are never
    // moved into fresh memory as the stack grows.
    std::size_t separators = 0;
    for (const Token& token : tokens) {
      separators += token.kind.tag == TokenTag::Newline || token.kind.tag == TokenTag::Semicolon;
    }
    stmt_stack_.reserve(separators + 16);
    advise_huge_pages(stmt_stack_.data(), stmt_stack_.capacity() * sizeof(Stmt));
  }
  for (;;) {
    skip_newlines();
    if (at(TokenTag::Eof)) {
      // A whole file's statements are the stack itself, unless most of the stack held
      // statements of blocks: copied, they would fill as much fresh memory again.
      if (mark == 0 && stmt_stack_.size() >= stmt_stack_.capacity() / 2) return std::exchange(stmt_stack_, {});
      return take_stmts(mark);
    }
    Stmt stmt = parse_statement();
    stmt_stack_.push_back(std::move(stmt));
  }
}

std::vector<ExprPtr> Parser::take_exprs(std::size_t mark) {
  std::vector<ExprPtr> out;
  out.reserve(expr_stack_.size() - mark);
  for (std::size_t i = mark; i < expr_stack_.size(); ++i) out.push_back(std::move(expr_stack_[i]));
  expr_stack_.erase(expr_stack_.begin() + static_cast<std::ptrdiff_t>(mark), expr_stack_.end());
  return out;
}

std::vector<Stmt> Parser::take_stmts(std::size_t mark) {
  std::vector<Stmt> out;
  out.reserve(stmt_stack_.size() - mark);
  for (std::size_t i = mark; i < stmt_stack_.size(); ++i) out.push_back(std::move(stmt_stack_[i]));
  stmt_stack_.erase(stmt_stack_.begin() + static_cast<std::ptrdiff_t>(mark), stmt_stack_.end());
  return out;
}

bool Parser::keyword_follows(TokenTag keyword) {
  if (at(keyword)) return true;
  if (!at(TokenTag::Newline)) return false;
  std::size_t first_newline = pos;
  skip_newlines();
  if (at(keyword)) return true;
  pos = first_newline;
  return false;
}

Expected<std::vector<Stmt>> parse_program(const std::vector<Token>& tokens, ParseNotes* notes) {
  try {
    Parser parser(tokens);
    parser.notes = notes;
    return parser.parse_to_end();
  } catch (ParseFailure& failure) {
    return ErrorText{std::move(failure.message)};
  }
}

}  // namespace vemo
