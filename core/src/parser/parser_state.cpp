#include "parser/parser_state.h"

#include "parser/parser.h"
#include "support/env.h"

namespace vemo {
namespace {

constexpr uint64_t kDefaultParseDepth = 128;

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

uint64_t max_parse_depth() { return env_limit("VEMO_MAX_PARSE_DEPTH", kDefaultParseDepth); }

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
}

NestingGuard::NestingGuard(uint32_t& depth, Nesting what, Span at) : depth_(depth) {
  if (++depth_ > max_parse_depth()) {
    --depth_;
    throw ParseFailure{parse_error_at(nesting_message(what, max_parse_depth()), at)};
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
  std::vector<Stmt> stmts;
  for (;;) {
    skip_newlines();
    if (at(TokenTag::Eof)) return stmts;
    stmts.push_back(parse_statement());
  }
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

Span hole_position(std::u32string_view text, std::size_t h, Span token) {
  uint32_t newlines = 0;
  std::size_t last_newline = 0;
  for (std::size_t i = 0; i < h && i < text.size(); ++i) {
    if (text[i] == U'\n') {
      ++newlines;
      last_newline = i;
    }
  }
  if (newlines == 0) return Span{token.line, static_cast<uint32_t>(token.col + 1 + h)};
  return Span{token.line + newlines, static_cast<uint32_t>(h - last_newline)};
}

Result<std::vector<Stmt>> parse_program(const std::vector<Token>& tokens) {
  try {
    Parser parser(tokens);
    return parser.parse_to_end();
  } catch (ParseFailure& failure) {
    return Failure{std::move(failure.message)};
  }
}

}  // namespace vemo
