// The pieces of tokenize, shared between the lexer's source files only. Each lex_*
// routine starts after the characters that chose it, fills `out` and returns true, or
// sets `error` to the finished error text and returns false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/identifier.h"
#include "lexer/lexer.h"

namespace vemo::lex {

// Never a character of the source, so look-ahead past the end matches nothing.
inline constexpr char32_t kNoChar = 0xFFFFFFFF;

inline char32_t peek(const Lexer& lx, std::size_t ahead = 0) {
  const std::size_t i = lx.pos + ahead;
  return i < lx.chars.size() ? lx.chars[i] : kNoChar;
}

inline bool at_end(const Lexer& lx) { return lx.pos >= lx.chars.size(); }

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// " (line {}, col {})".
std::string position_suffix(uint32_t line, uint32_t col);

// After the first digit.
bool lex_number(Lexer& lx, TokenKind& out, std::string& error);

// After the opening quote (double or single).
bool lex_string(Lexer& lx, char32_t quote, TokenKind& out, std::string& error);
// After the three opening quotes.
bool lex_triple_string(Lexer& lx, TokenKind& out, std::string& error);
// After `r"`.
bool lex_raw_string(Lexer& lx, TokenKind& out, std::string& error);
// After `r"""`.
bool lex_raw_triple_string(Lexer& lx, TokenKind& out, std::string& error);
// After `b"`.
bool lex_bytes(Lexer& lx, TokenKind& out, std::string& error);
// After the opening brace of `sql {`.
bool lex_sql_block(Lexer& lx, TokenKind& out, std::string& error);

// The indentation rule of both triple-quoted forms; `positions`, one per byte of `text`,
// are thinned to the bytes kept.
std::string dedent_triple(std::string_view text, std::vector<SourcePos>* positions = nullptr);

}  // namespace vemo::lex
