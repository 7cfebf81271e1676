/*
 * Turns decoded source into tokens and can later map a string's text back to where it was written.
 * tokenize drives one Lexer: it skips blanks and comments, stamps the token with the current line
 * and column, consumes one character and picks a reader by it. The readers share the Lexer's index
 * and counters, so each must leave them just past what it consumed. A reader that fails returns
 * false with an error text, and the first failure ends the run.
 */
#include "lexer/lexer.h"

#include <algorithm>
#include <utility>

#include "lexer/identifier.h"
#include "lexer/lex_parts.h"
#include "support/huge_pages.h"
#include "support/system_text.h"
#include "support/utf8.h"

namespace vemo {

using lex::at_end;
using lex::peek;

Lexer::Lexer(std::string_view source, uint32_t start_line, uint32_t start_col)
    : chars(decode_utf8(source)), line(start_line), col(start_col) {}

std::string Lexer::lex_error(std::string_view message) const {
  std::string out(message);
  out += lex::position_suffix(line, col);
  return out;
}

namespace lex {

std::string position_suffix(uint32_t line, uint32_t col) {
  return " (line " + std::to_string(line) + ", col " + std::to_string(col) + ")";
}

}  // namespace lex

namespace {

struct Keyword {
  std::string_view text;
  TokenTag tag;
};

// Keywords grouped by first letter; a name is compared only with its own group.
std::pair<const Keyword*, std::size_t> keyword_group(char first) {
  // The groups are static, so the pointer handed back outlives the call. A new keyword must go
  // into the group of its own first letter, because name_tag never compares that letter.
  static constexpr Keyword a[] = {{"and", TokenTag::And},     {"as", TokenTag::As},
                                  {"async", TokenTag::Async}, {"await", TokenTag::Await},
                                  {"ai", TokenTag::Ai}};
  static constexpr Keyword b[] = {{"break", TokenTag::Break}, {"band", TokenTag::BAnd},
                                  {"bor", TokenTag::BOr},     {"bxor", TokenTag::BXor},
                                  {"bnot", TokenTag::BNot}};
  static constexpr Keyword c[] = {{"const", TokenTag::Const},
                                  {"continue", TokenTag::Continue},
                                  {"catch", TokenTag::Catch}};
  static constexpr Keyword e[] = {{"else", TokenTag::Else}, {"export", TokenTag::Export}};
  static constexpr Keyword f[] = {{"fn", TokenTag::Fn},
                                  {"for", TokenTag::For},
                                  {"from", TokenTag::From},
                                  {"false", TokenTag::False},
                                  {"finally", TokenTag::Finally}};
  static constexpr Keyword i[] = {
      {"if", TokenTag::If}, {"in", TokenTag::In}, {"import", TokenTag::Import}};
  static constexpr Keyword l[] = {{"let", TokenTag::Let}, {"loop", TokenTag::Loop}};
  static constexpr Keyword m[] = {{"mut", TokenTag::Mut}, {"match", TokenTag::Match}};
  static constexpr Keyword n[] = {{"null", TokenTag::Null}, {"not", TokenTag::Not}};
  static constexpr Keyword o[] = {{"or", TokenTag::Or}};
  static constexpr Keyword p[] = {{"py", TokenTag::Py}};
  static constexpr Keyword r[] = {{"return", TokenTag::Return}};
  static constexpr Keyword s[] = {{"shl", TokenTag::Shl}, {"shr", TokenTag::Shr}};
  static constexpr Keyword t[] = {{"type", TokenTag::Type},
                                  {"try", TokenTag::Try},
                                  {"true", TokenTag::True},
                                  {"template", TokenTag::Template}};
  static constexpr Keyword u[] = {{"unless", TokenTag::Unless}};
  static constexpr Keyword w[] = {{"while", TokenTag::While}, {"when", TokenTag::When}};
  switch (first) {
    case 'a': return {a, std::size(a)};
    case 'b': return {b, std::size(b)};
    case 'c': return {c, std::size(c)};
    case 'e': return {e, std::size(e)};
    case 'f': return {f, std::size(f)};
    case 'i': return {i, std::size(i)};
    case 'l': return {l, std::size(l)};
    case 'm': return {m, std::size(m)};
    case 'n': return {n, std::size(n)};
    case 'o': return {o, std::size(o)};
    case 'p': return {p, std::size(p)};
    case 'r': return {r, std::size(r)};
    case 's': return {s, std::size(s)};
    case 't': return {t, std::size(t)};
    case 'u': return {u, std::size(u)};
    case 'w': return {w, std::size(w)};
    default: return {nullptr, 0};
  }
}

// Keywords are all ASCII, so a name is compared in code points without building text.
TokenTag name_tag(std::u32string_view name) {
  // The bounds are the lengths of the shortest and longest keywords ("as" has 2, "continue" has
  // 8), so a longer keyword needs the upper one raised. The ASCII test guards the cast to char,
  // which would cut a larger code point down to an unrelated one.
  if (name.size() < 2 || name.size() > 8 || name[0] >= 0x80) return TokenTag::Ident;
  auto [group, count] = keyword_group(static_cast<char>(name[0]));
  for (std::size_t k = 0; k < count; ++k) {
    const std::string_view word = group[k].text;
    // Comparing lengths first rules out prefixes: "format" has 6 characters, which no word in the
    // 'f' group has, so it stays an identifier.
    if (word.size() != name.size()) continue;
    std::size_t i = 1;
    while (i < word.size() && static_cast<char32_t>(word[i]) == name[i]) ++i;
    if (i == word.size()) return group[k].tag;
  }
  return TokenTag::Ident;
}

}  // namespace

// Checks that the text would be lexed as a plain name. `sql` passes, since it is in no keyword
// group and turns into a block only before a brace.
bool lexes_as_identifier(std::string_view text) {
  return is_identifier(text) && name_tag(decode_utf8(text)) == TokenTag::Ident;
}

namespace {

bool is_ascii_name_char(char32_t c) {
  // Setting bit 0x20 folds upper case onto lower case. The subtractions are unsigned, so a
  // character below 'a' or '0' wraps to a huge number and one comparison covers both ends: '@'
  // becomes 0x60, one less than 'a', and fails.
  return (c | 0x20) - 'a' < 26 || c - '0' < 10 || c == '_';
}

// Reads the rest of a name whose first character is consumed; `sql` directly followed
// (on the same line) by a brace becomes a sql block instead.
bool lex_name(Lexer& lx, std::size_t start, TokenKind& out, std::string& error) {
  // Names hold no newline, so the column moves with the index.
  const std::size_t n = lx.chars.size();
  std::size_t end = lx.pos;
  bool ascii = lx.chars[start] < 0x80;
  while (end < n) {
    const char32_t c = lx.chars[end];
    if (is_ascii_name_char(c)) {
      ++end;
    } else if (c >= 0x80 && is_identifier_char(c)) {
      ascii = false;
      ++end;
    } else {
      break;
    }
  }
  lx.col += static_cast<uint32_t>(end - lx.pos);
  lx.pos = end;
  const std::u32string_view name = std::u32string_view(lx.chars).substr(start, end - start);
  if (name == U"sql") {
    std::size_t ahead = 0;
    while (peek(lx, ahead) == ' ' || peek(lx, ahead) == '\t') ++ahead;
    if (peek(lx, ahead) == '{') {
      // Runs ahead + 1 times, over the blanks and the brace: for `sql {a}` at column 1, ahead is
      // 1, two steps move the column from 4 to 6, and 6 is recorded as the start of the text.
      for (std::size_t k = 0; k <= ahead; ++k) lx.advance_char();
      const uint32_t text_col = lx.col;
      if (!lex::lex_sql_block(lx, out, error)) return false;
      out.int_value = text_col;
      return true;
    }
  }
  out.tag = name_tag(name);
  if (out.tag != TokenTag::Ident) return true;
  if (ascii) {
    // Nearly every name; narrowing in place skips the general encoder and its growth.
    out.text.resize(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) out.text[i] = static_cast<char>(name[i]);
  } else {
    out.text = encode_utf8(name);
  }
  return true;
}

void read_comment(Lexer& lx) {
  const uint32_t line = lx.line;
  const uint32_t col = lx.col;
  lx.advance_char();
  bool doc = false;
  if (peek(lx) == '#') {
    lx.advance_char();
    doc = true;
  }
  // A comment holds no newline, so the column moves with the index.
  const std::size_t start = lx.pos;
  const std::size_t n = lx.chars.size();
  std::size_t end = start;
  while (end < n && lx.chars[end] != U'\n') ++end;
  lx.col += static_cast<uint32_t>(end - start);
  // The position moves past the whole comment before the trailing white space is cut from `end`,
  // so the cut shortens the stored text and never leaves characters behind to be lexed.
  lx.pos = end;
  while (end > start && is_unicode_whitespace(lx.chars[end - 1])) --end;
  std::u32string_view text = std::u32string_view(lx.chars).substr(start, end - start);
  lx.comments.push_back(Comment{encode_utf8(text), line, col, doc});
}

// Skips blanks and comments; a newline is a token and stops it.
void skip_blanks(Lexer& lx) {
  for (;;) {
    const char32_t c = peek(lx);
    if (c == ' ' || c == '\t' || c == '\r') {
      // None of these is a newline, so the counters can be moved directly. Taking '\r' as a blank
      // makes a "\r\n" line end yield a single Newline token.
      ++lx.pos;
      ++lx.col;
    } else if (c == '#') {
      read_comment(lx);
    } else {
      return;
    }
  }
}

// Longest-match operators and punctuation; false when `c` starts none of them.
bool lex_operator(Lexer& lx, char32_t c, TokenKind& out) {
  // Consumes the next character only when it matches, so a failed test leaves it for the following
  // token. In `..=` the first call takes the second dot and the next takes the `=`; in `..5` the
  // second call fails and the tag is DotDot.
  auto follow = [&lx](char32_t next) {
    if (peek(lx) != next) return false;
    lx.advance_char();
    return true;
  };
  TokenTag tag;
  switch (c) {
    case '+': tag = TokenTag::Plus; break;
    case '*': tag = TokenTag::Star; break;
    case '/': tag = TokenTag::Slash; break;
    case '%': tag = TokenTag::Percent; break;
    case '(': tag = TokenTag::LParen; break;
    case ')': tag = TokenTag::RParen; break;
    case ',': tag = TokenTag::Comma; break;
    case ';': tag = TokenTag::Semicolon; break;
    case '?': tag = TokenTag::Question; break;
    case '@': tag = TokenTag::At; break;
    case '[': tag = TokenTag::LBracket; break;
    case ']': tag = TokenTag::RBracket; break;
    case '{': tag = TokenTag::LBrace; break;
    case '}': tag = TokenTag::RBrace; break;
    case '=':
      tag = follow('=') ? TokenTag::EqEq : follow('>') ? TokenTag::FatArrow : TokenTag::Assign;
      break;
    case '-': tag = follow('>') ? TokenTag::Arrow : TokenTag::Minus; break;
    case '<': tag = follow('=') ? TokenTag::LtEq : TokenTag::Lt; break;
    case '>': tag = follow('=') ? TokenTag::GtEq : TokenTag::Gt; break;
    case '|': tag = follow('>') ? TokenTag::PipeGt : TokenTag::Pipe; break;
    case ':': tag = follow(':') ? TokenTag::ColonColon : TokenTag::Colon; break;
    case '.':
      tag = !follow('.') ? TokenTag::Dot : follow('=') ? TokenTag::DotDotEq : TokenTag::DotDot;
      break;
    default:
      return false;
  }
  out.tag = tag;
  return true;
}

}  // namespace

Expected<std::vector<Token>> tokenize(Lexer& lx) {
  std::vector<Token> tokens;
  // Dense code has about one token per three and a half characters. Growing a vector of
  // millions of tokens by doubling costs more than the lexing itself, while reserved
  // memory that is never written costs next to nothing. The cap keeps a huge source that
  // is mostly one string or comments from reserving gigabytes.
  constexpr std::size_t kMaxReserved = std::size_t{1} << 22;
  // A source of 300 characters reserves 300 / 3 + 16 = 116 tokens. The cap of 4194304 tokens is
  // reached at about 12.6 million characters; past it the vector grows as usual when needed.
  tokens.reserve(std::min((lx.chars.size() - lx.pos) / 3 + 16, kMaxReserved));
  // A large file's tokens fill fresh memory: a fault per 2 MB rather than per 4 KB.
  advise_huge_pages(tokens.data(), tokens.capacity() * sizeof(Token));
  std::string error;
  for (;;) {
    skip_blanks(lx);
    // The reference stays good for the whole turn because the vector grows only here. The position
    // is taken after the blanks and before the first character is consumed.
    Token& token = tokens.emplace_back();
    token.line = lx.line;
    token.col = lx.col;
    if (at_end(lx)) {
      token.kind.tag = TokenTag::Eof;
      return tokens;
    }
    const std::size_t start = lx.pos;
    const char32_t c = lx.chars[lx.pos];
    lx.advance_char();
    bool ok = true;
    bool has_raw = false;
    if (c == '\n') {
      token.kind.tag = TokenTag::Newline;
    } else if (lex_operator(lx, c, token.kind)) {
      // done
    } else if (c == '!') {
      if (peek(lx) != '=') {
        return ErrorText{lx.lex_error("Unexpected character '!' (use 'not' for negation)")};
      }
      lx.advance_char();
      token.kind.tag = TokenTag::NotEq;
    } else if (c == '"') {
      has_raw = true;
      // Three quotes open a triple string. With just two, the second is left unconsumed, and
      // lex_string starts right at it, the end of an empty string.
      if (peek(lx) == '"' && peek(lx, 1) == '"') {
        lx.advance_char();
        lx.advance_char();
        ok = lex::lex_triple_string(lx, token.kind, error);
      } else {
        ok = lex::lex_string(lx, c, token.kind, error);
      }
    } else if (c == '\'') {
      has_raw = true;
      ok = lex::lex_string(lx, c, token.kind, error);
    } else if (c == 'b' && peek(lx) == '"') {
      // The prefix test has to come before is_identifier_start, which would otherwise read `b` or
      // `r` as a name and leave the quote to start a separate string.
      has_raw = true;
      lx.advance_char();
      ok = lex::lex_bytes(lx, token.kind, error);
    } else if (c == 'r' && peek(lx) == '"') {
      has_raw = true;
      lx.advance_char();
      if (peek(lx) == '"' && peek(lx, 1) == '"') {
        lx.advance_char();
        lx.advance_char();
        ok = lex::lex_raw_triple_string(lx, token.kind, error);
      } else {
        ok = lex::lex_raw_string(lx, token.kind, error);
      }
    } else if (lex::is_ascii_digit(c)) {
      ok = lex::lex_number(lx, token.kind, error);
    } else if (is_identifier_start(c)) {
      ok = lex_name(lx, start, token.kind, error);
    } else {
      std::string shown;
      append_utf8(shown, c);
      std::string text = "Unexpected character '" + show_nul(shown) + "'";
      text += lex::position_suffix(token.line, token.col);
      return ErrorText{std::move(text)};
    }
    if (!ok) return ErrorText{std::move(error)};
    if (has_raw) {
      // The slice runs from `start`, which lies before any prefix, to the current index, so prefix
      // and quotes are kept. literal_text_positions needs exactly this text to read a Str again.
      token.raw = encode_utf8(std::u32string_view(lx.chars).substr(start, lx.pos - start));
    }
  }
}

std::vector<SourcePos> literal_text_positions(const Token& token) {
  std::vector<SourcePos> positions;
  if (token.kind.tag == TokenTag::Sql) {
    // The text is the source as written, from the column after its brace on.
    SourcePos at{token.line, static_cast<uint32_t>(token.kind.int_value)};
    for (char b : token.kind.text) {
      if (is_utf8_continuation(b)) {
        // The later bytes of a character repeat its position: "é=" from column 6 has three bytes,
        // placed at columns 6, 6 and 7. This relies on the text starting with a lead byte, or
        // there would be no entry to repeat.
        positions.push_back(positions.back());
        continue;
      }
      positions.push_back(at);
      at = b == '\n' ? SourcePos{at.line + 1, 1} : SourcePos{at.line, at.col + 1};
    }
    return positions;
  }
  if (token.kind.tag != TokenTag::Str || !token.raw) return positions;
  const std::string_view raw = *token.raw;
  // Runs the literal through the same reader again, with the counters set to the token's start, so
  // that the places noted are those of the whole source. The text decoded into `kind` is thrown
  // away.
  Lexer lx(raw, token.line, token.col);
  lx.text_positions = &positions;
  TokenKind kind;
  std::string error;
  bool ok = false;
  if (raw.starts_with("\"\"\"")) {
    for (int k = 0; k < 3; ++k) lx.advance_char();
    ok = lex::lex_triple_string(lx, kind, error);
  } else if (raw.starts_with('"') || raw.starts_with('\'')) {
    lx.advance_char();
    ok = lex::lex_string(lx, static_cast<char32_t>(raw[0]), kind, error);
  }
  // A partial list would not match the text byte for byte, so a failure gives the same empty
  // answer as a token without a literal.
  if (!ok) positions.clear();
  return positions;
}

}  // namespace vemo
