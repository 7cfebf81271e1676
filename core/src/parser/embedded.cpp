// Expressions embedded in the text of a token: `sql { ... }` holes and the holes of
// interpolated strings. Each hole is lexed and parsed on its own, with positions that
// point into the source. The texts are scanned as UTF-8 bytes: every character that
// shapes them (braces, backslash, newline) is ASCII.
#include <algorithm>
#include <type_traits>

#include "lexer/lexer.h"
#include "parser/embedded_text.h"
#include "parser/parser_state.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// The word must be followed by a space or tab, so `input x` matches while `input`, `inputs` and
// `input.x` do not. The strict size comparison also keeps the index of that following character in
// range.
bool starts_with_word(std::string_view text, std::string_view word) {
  return text.size() > word.size() && text.substr(0, word.size()) == word &&
         (text[word.size()] == ' ' || text[word.size()] == '\t');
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

// Afterwards source_ holds either one source position per byte of text_ or nothing. Positions
// recorded by the enclosing text win, because a token inside a hole was lexed from already
// processed text and its own count could be off. A table of the wrong size is dropped, which makes
// at() count characters instead.
TextPositions::TextPositions(const Token& token, const TextPositions* enclosing)
    : text_(token.kind.text), token_{token.line, token.col} {
  if (enclosing) {
    for (const auto& [at, positions] : enclosing->placed_literals_) {
      if (at.line != token.line || at.col != token.col) continue;
      source_ = positions;
      break;
    }
  }
  if (source_.empty()) source_ = literal_text_positions(token);
  if (source_.size() != text_.size()) source_.clear();
}

// With a table, an offset past the end gives the last byte's position. Without one, the counters
// resume from the previous call and never go back, so callers must ask for offsets in ascending
// order.
Span TextPositions::at(std::size_t offset) {
  if (!source_.empty()) {
    const SourcePos p = source_[std::min(offset, source_.size() - 1)];
    return Span{p.line, p.col};
  }
  for (; byte_ < offset && byte_ < text_.size(); ++byte_) {
    auto b = static_cast<unsigned char>(text_[byte_]);
    if (is_utf8_continuation(static_cast<char>(b))) continue;  // same character
    if (b == '\n') {
      ++newlines_;
      last_newline_ = chars_;
    }
    ++chars_;
  }
  // The extra 1 steps over one opening character. For a token at 3:5 with text `ab`, newline,
  // `cd`, offset 1 gives 3:7; offset 4 has counted four characters with the newline at index 2,
  // giving 4:2.
  if (newlines_ == 0) return Span{token_.line, token_.col + 1 + chars_};
  return Span{token_.line + newlines_, chars_ - last_newline_};
}

// Moves lexed items from the positions the lexer counted to those in source_. The piece must be a
// view into the buffer of text_, since its offset is a pointer difference. Without a table the
// counted positions stand.
template <class Lexed>
void TextPositions::place(std::vector<Lexed>& lexed, std::string_view piece) {
  if (source_.empty()) return;
  const auto from = static_cast<std::size_t>(piece.data() - text_.data());
  const SourcePos first = source_[std::min(from, source_.size() - 1)];
  // The character index at which each line of the piece starts, and the byte of each
  // character, then the piece's end.
  std::vector<std::size_t> line_starts{0};
  std::vector<std::size_t> bytes;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (is_utf8_continuation(piece[i])) continue;
    bytes.push_back(i);
    if (piece[i] == '\n') line_starts.push_back(bytes.size());
  }
  // The extra entry lets an item at the very end of the piece, such as the end token, be mapped
  // too.
  bytes.push_back(piece.size());
  auto in_source = [&](SourcePos& at) {
    const std::size_t line = at.line - first.line;
    const uint32_t start_col = line == 0 ? first.col : 1;
    if (at.line < first.line || line >= line_starts.size() || at.col < start_col) return false;
    const std::size_t ch = line_starts[line] + (at.col - start_col);
    if (ch >= bytes.size()) return false;
    at = source_[std::min(from + bytes[ch], source_.size() - 1)];
    return true;
  };
  for (Lexed& item : lexed) {
    // Counted as the piece's lexer counts, before the token itself moves.
    std::vector<SourcePos> literal;
    if constexpr (std::is_same_v<Lexed, Token>) literal = literal_text_positions(item);
    SourcePos at{item.line, item.col};
    if (!in_source(at)) continue;
    item.line = at.line;
    item.col = at.col;
    // A literal is recorded only if all its positions can be mapped. It is filed under the token's
    // moved position, which is what the constructor compares when that token is parsed later.
    if (literal.empty() || !std::all_of(literal.begin(), literal.end(), in_source)) continue;
    placed_literals_.emplace_back(at, std::move(literal));
  }
}

// The template's body is in this file, so calls from elsewhere link only for the types
// instantiated here.
template void TextPositions::place(std::vector<Token>&, std::string_view);
template void TextPositions::place(std::vector<Comment>&, std::string_view);

// Appends to out without clearing it and returns the index of the next unescaped `{`, or the
// text's size. For `a\{b{c}` it appends `a{b` and returns 4.
std::size_t take_literal_text(std::string_view text, std::size_t i, std::string& out) {
  while (i < text.size() && text[i] != '{') {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '{' || text[i + 1] == '}')) {
      out += text[i + 1];
      i += 2;
      continue;
    }
    // Searching from i + 1 guarantees progress: a backslash that escapes no brace is copied as
    // ordinary text.
    std::size_t run_end = text.find_first_of("{\\", i + 1);
    if (run_end == std::string_view::npos) run_end = text.size();
    out.append(text.substr(i, run_end - i));
    i = run_end;
  }
  return i;
}

// Expects from to be just past the opening brace, which is why the count starts at 1. In `a{b}c}`
// from 0, the brace at 3 closes the inner pair and 5 is returned.
std::size_t closing_brace(std::string_view text, std::size_t from) {
  std::size_t open = 1;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '{') {
      ++open;
    } else if (text[i] == '}' && --open == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The lexer starts at the hole's source position, and place() then corrects what it counted.
// Comments are kept only when notes is given, and are placed before being handed over.
Expected<std::vector<Token>> lex_hole(std::string_view text, TextPositions& positions, ParseNotes* notes) {
  const Span at = positions.at(text);
  Lexer lexer(text, at.line, at.col);
  auto tokens = tokenize(lexer);
  if (!tokens) return tokens;
  positions.place(*tokens, text);
  if (notes && !lexer.comments.empty()) {
    positions.place(lexer.comments, text);
    for (Comment& c : lexer.comments) notes->hole_comments.push_back(std::move(c));
  }
  return tokens;
}

// The depth is passed on so that nesting keeps counting across holes instead of restarting in
// each. Lexing and parsing errors gain the prefix; an empty hole or a statement that is no
// expression reports missing unchanged.
ExprPtr parse_embedded_expression(std::string_view text, TextPositions& positions, uint32_t depth, ParseNotes* notes,
                                  std::string_view prefix, std::string_view missing) {
  auto tokens = lex_hole(text, positions, notes);
  if (!tokens) throw ParseFailure{std::string(prefix) + tokens.error()};
  Parser inner(tokens.value(), depth);
  // Lets strings and sql blocks inside this hole find the literal positions that lex_hole has just
  // recorded.
  inner.enclosing_text = &positions;
  inner.notes = notes;
  inner.skip_newlines();
  if (inner.at(TokenTag::Eof)) throw ParseFailure{std::string(missing)};
  std::optional<Stmt> stmt;
  try {
    stmt.emplace(inner.parse_statement());
  } catch (ParseFailure& failure) {
    throw ParseFailure{std::string(prefix) + failure.message};
  }
  auto* first = std::get_if<StmtKind::Expr>(&stmt->kind);
  if (!first) throw ParseFailure{std::string(missing)};
  try {
    expect_hole_end(inner);
  } catch (ParseFailure& failure) {
    throw ParseFailure{std::string(prefix) + failure.message};
  }
  return std::move(first->expr);
}

// Trailing newlines are allowed, but any other leftover token fails, as `b` does in `{a b}`.
void expect_hole_end(Parser& parser) {
  parser.skip_newlines();
  if (parser.at(TokenTag::Eof)) return;
  parser.fail("Expected '}' after the expression, but found '" + token_kind_text(parser.peek().kind) + "'");
}

ExprPtr parse_string_interpolation(const Token& token, uint32_t depth, const TextPositions* enclosing,
                                   ParseNotes* notes) {
  const std::string& text = token.kind.text;
  const Span at{token.line, token.col};
  TextPositions positions(token, enclosing);
  std::vector<ExprPtr> parts;
  std::string pending;
  std::size_t i = 0;
  while ((i = take_literal_text(text, i, pending)) < text.size()) {
    if (!pending.empty()) parts.push_back(string_literal(std::move(pending), at));
    // A moved-from string has an unspecified value, and take_literal_text appends, so it must be
    // emptied here.
    pending.clear();
    std::size_t h = i + 1;
    std::size_t close = closing_brace(text, h);
    if (close == std::string_view::npos) throw ParseFailure{"Unclosed interpolation brace in string"};
    std::string_view hole = std::string_view(text).substr(h, close - h);
    std::string_view lead = trim_start(hole);
    // Tested before the hole is parsed, so a template directive gets its own message rather than a
    // general syntax error.
    if (starts_with_word(lead, "input")) throw ParseFailure{directive_in_string_message("input")};
    if (starts_with_word(lead, "for")) throw ParseFailure{directive_in_string_message("for")};
    parts.push_back(parse_embedded_expression(hole, positions, depth, notes,
                                              "In string interpolation: ",
                                              "Expected expression in string interpolation"));
    i = close + 1;
  }
  // An empty string still yields one literal. A lone part is returned as it is, so `{x}` becomes
  // the expression x itself, while `a{x}b` becomes three parts.
  if (!pending.empty() || parts.empty()) parts.push_back(string_literal(std::move(pending), at));
  if (parts.size() == 1) return std::move(parts.front());
  return make_expr(at, ExprKind::InterpolatedString{std::move(parts)});
}

// No escapes are handled here: each `{` outside a hole opens one, and the text between holes is
// kept verbatim. `id = {x} and b` gives the text `id = `, the parameter x and the text ` and b`.
// Empty pieces are left out, so adjacent holes give adjacent parameters.
ExprPtr Parser::parse_sql_block(const Token& token) {
  Span at{token.line, token.col};
  const std::string& text = token.kind.text;
  TextPositions positions(token, enclosing_text);
  std::vector<SqlPart> parts;
  std::size_t piece = 0;  // start of the current text piece
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '{') {
      ++i;
      continue;
    }
    if (i > piece) parts.emplace_back(SqlPart::Text{text.substr(piece, i - piece)});
    std::size_t h = i + 1;
    std::size_t close = closing_brace(text, h);
    if (close == std::string_view::npos) throw ParseFailure{"Unclosed { in a sql { ... } block"};
    parts.emplace_back(SqlPart::Param{parse_embedded_expression(
        std::string_view(text).substr(h, close - h), positions, depth, notes,
        "In a sql { ... } hole: ", "Expected an expression in a sql { ... } hole")});
    i = close + 1;
    piece = i;
  }
  if (text.size() > piece) parts.emplace_back(SqlPart::Text{text.substr(piece)});
  return make_expr(at, ExprKind::SqlBlock{std::move(parts)});
}

}  // namespace vemo
