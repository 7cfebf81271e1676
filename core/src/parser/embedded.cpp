// Expressions embedded in the text of a token: `sql { ... }` holes and the holes of
// interpolated strings. Each hole is lexed and parsed on its own, with positions that
// point into the source.
#include "lexer/lexer.h"
#include "parser/parser_state.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// The index of the `}` that closes a hole whose text starts at `h`, or npos.
std::size_t closing_brace(std::u32string_view text, std::size_t h) {
  int open = 1;
  for (std::size_t i = h; i < text.size(); ++i) {
    if (text[i] == U'{') {
      ++open;
    } else if (text[i] == U'}' && --open == 0) {
      return i;
    }
  }
  return std::u32string_view::npos;
}

bool starts_with_word(std::u32string_view text, std::u32string_view word) {
  return text.size() > word.size() && text.substr(0, word.size()) == word &&
         (text[word.size()] == U' ' || text[word.size()] == U'\t');
}

std::string directive_in_string_message(const char* word) {
  return std::string("`{") + word +
         " \xE2\x80\xA6}` is a `template` directive - it is only valid inside a `template` "
         "body, not a plain string. Build the prompt as a `template`.";
}

ExprPtr string_literal(std::string text, Span at) {
  return make_expr(at, ExprKind::Literal{Literal::String{std::move(text)}});
}

}  // namespace

ExprPtr parse_embedded_expression(std::string_view text, Span at, uint32_t depth,
                                  std::string_view prefix, std::string_view missing) {
  Lexer lexer(text, at.line, at.col);
  auto tokens = tokenize(lexer);
  if (!tokens) throw ParseFailure{std::string(prefix) + tokens.error()};
  std::vector<Stmt> stmts;
  try {
    Parser inner(tokens.value(), depth);
    stmts = inner.parse_to_end();
  } catch (ParseFailure& failure) {
    throw ParseFailure{std::string(prefix) + failure.message};
  }
  if (stmts.empty()) throw ParseFailure{std::string(missing)};
  auto* first = std::get_if<StmtKind::Expr>(&stmts.front().kind);
  if (!first) throw ParseFailure{std::string(missing)};
  return std::move(first->expr);
}

ExprPtr parse_string_interpolation(const std::string& text, Span at, uint32_t depth) {
  std::u32string chars = decode_utf8(text);
  std::vector<ExprPtr> parts;
  std::string pending;
  std::size_t i = 0;
  while (i < chars.size()) {
    char32_t c = chars[i];
    if (c == U'\\' && i + 1 < chars.size() && (chars[i + 1] == U'{' || chars[i + 1] == U'}')) {
      append_utf8(pending, chars[i + 1]);
      i += 2;
      continue;
    }
    if (c != U'{') {
      append_utf8(pending, c);
      ++i;
      continue;
    }
    if (!pending.empty()) parts.push_back(string_literal(std::move(pending), at));
    pending.clear();
    std::size_t h = i + 1;
    std::size_t close = closing_brace(chars, h);
    if (close == std::u32string_view::npos) throw ParseFailure{"Unclosed interpolation brace in string"};
    std::u32string_view hole(chars.data() + h, close - h);
    std::u32string_view lead = hole;
    while (!lead.empty() && is_unicode_whitespace(lead.front())) lead.remove_prefix(1);
    if (starts_with_word(lead, U"input")) throw ParseFailure{directive_in_string_message("input")};
    if (starts_with_word(lead, U"for")) throw ParseFailure{directive_in_string_message("for")};
    parts.push_back(parse_embedded_expression(encode_utf8(hole), hole_position(chars, h, at), depth,
                                              "In string interpolation: ",
                                              "Expected expression in string interpolation"));
    i = close + 1;
  }
  if (!pending.empty() || parts.empty()) parts.push_back(string_literal(std::move(pending), at));
  if (parts.size() == 1) return std::move(parts.front());
  return make_expr(at, ExprKind::InterpolatedString{std::move(parts)});
}

ExprPtr Parser::parse_sql_block(const Token& token) {
  Span at{token.line, token.col};
  std::u32string chars = decode_utf8(token.kind.text);
  std::vector<SqlPart> parts;
  std::string pending;
  std::size_t i = 0;
  while (i < chars.size()) {
    if (chars[i] != U'{') {
      append_utf8(pending, chars[i]);
      ++i;
      continue;
    }
    if (!pending.empty()) parts.emplace_back(SqlPart::Text{std::move(pending)});
    pending.clear();
    std::size_t h = i + 1;
    std::size_t close = closing_brace(chars, h);
    if (close == std::u32string_view::npos) throw ParseFailure{"Unclosed { in a sql { ... } block"};
    std::u32string_view hole(chars.data() + h, close - h);
    parts.emplace_back(SqlPart::Param{parse_embedded_expression(
        encode_utf8(hole), hole_position(chars, h, at), depth, "In a sql { ... } hole: ",
        "Expected an expression in a sql { ... } hole")});
    i = close + 1;
  }
  if (!pending.empty()) parts.emplace_back(SqlPart::Text{std::move(pending)});
  return make_expr(at, ExprKind::SqlBlock{std::move(parts)});
}

}  // namespace vemo
