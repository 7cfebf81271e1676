// The lexer: source text to tokens, with the comments collected on the side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/token.h"
#include "support/expected.h"

namespace vemo {

struct Comment {
  std::string text;  // after "#" or "##", trailing white space removed
  uint32_t line = 0;
  uint32_t col = 0;  // of the first "#"
  bool doc = false;  // written "##"
};

// A place in the source: 1-based line, column in characters.
struct SourcePos {
  uint32_t line = 0;
  uint32_t col = 0;
};

// State of one tokenize run. A caller that lexes a piece of a larger text (a hole in a
// string literal) starts the counters at the piece's position.
struct Lexer {
  std::u32string chars;
  std::vector<Comment> comments;
  std::size_t pos = 0;
  uint32_t line = 1;
  uint32_t col = 1;
  // When set, the string readers note where each byte of their text came from.
  std::vector<SourcePos>* text_positions = nullptr;

  explicit Lexer(std::string_view source, uint32_t start_line = 1, uint32_t start_col = 1);

  void advance_char() {
    if (pos >= chars.size()) return;
    if (chars[pos++] == U'\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }

  // "{message} (line {}, col {})" at the position after the last consumed character.
  std::string lex_error(std::string_view message) const;
};

// The tokens, always ending with exactly one Eof, or the first error text. The comments
// are left in `lexer.comments`.
Expected<std::vector<Token>> tokenize(Lexer& lexer);

// Where the text of a string or sql token stands in the source: for each byte of the text
// the token carries, the position of the character that gave it (for an escape, its
// backslash). Empty for a string token that no longer carries its literal as written, and
// for any other token.
std::vector<SourcePos> literal_text_positions(const Token& token);

}  // namespace vemo
