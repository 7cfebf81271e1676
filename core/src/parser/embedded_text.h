// Text embedded in a token (string interpolation, `sql` holes, template bodies): the
// positions of its holes and the parsing of what they hold. Shared by the parser's
// source files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lexer/lexer.h"
#include "parser/ast.h"
#include "parser/parser.h"

namespace vemo {

class Parser;

// Positions inside the text of a token, for the holes embedded in it: where the character
// stands in the source, as the lexer tells it. A string token that carries no literal as
// written (one not made by the lexer) is counted instead: a character at index
// h (in characters) after n newlines lies on the token's line plus n, at column h minus
// the index of the last newline, or at the token's column plus 1 plus h when n is 0. It
// only moves forward, so a text with many holes is walked once.
class TextPositions {
 public:
  // `enclosing` holds the positions of the literal in whose hole `token` was lexed, if it
  // was: the characters of a literal within a hole stand in the source where that
  // literal's own text puts them, past its escapes, not one column after the other.
  explicit TextPositions(const Token& token, const TextPositions* enclosing = nullptr);
  // The position of the character that starts at byte `offset`; offsets must not go back.
  Span at(std::size_t offset);
  // The same for the first character of `piece`, a part of the token's text.
  Span at(std::string_view piece) { return at(static_cast<std::size_t>(piece.data() - text_.data())); }
  // Moves the tokens or comments lexed from `piece` (counted from its first character's
  // position) to where their characters stand in the source, past escapes and dropped
  // indentation, and notes where the characters of the string and sql tokens among them
  // stand.
  template <class Lexed>
  void place(std::vector<Lexed>& lexed, std::string_view piece);

 private:
  std::string_view text_;
  Span token_;
  std::vector<SourcePos> source_;  // one per byte of the text, when the literal is known
  std::size_t byte_ = 0;
  uint32_t chars_ = 0;
  uint32_t newlines_ = 0;
  uint32_t last_newline_ = 0;
  // For each string or sql token `place` moved, by its new position: its text's positions.
  std::vector<std::pair<SourcePos, std::vector<SourcePos>>> placed_literals_;
};

// Appends to `out` the literal text from byte `i` up to the `{` that opens the next hole
// (`\{` and `\}` stand for the braces themselves) and returns that brace's index, or the
// text's size when no hole follows.
std::size_t take_literal_text(std::string_view text, std::size_t i, std::string& out);

// The byte index of the `}` that closes a hole whose text starts at byte `from` (braces
// inside are counted), or npos when the text ends first.
std::size_t closing_brace(std::string_view text, std::size_t from);

// The tokens of a hole's text, a part of the token's text, placed where their characters
// stand in the source; or the lexer's error. The hole's comments go to `notes`, when given.
Expected<std::vector<Token>> lex_hole(std::string_view text, TextPositions& positions, ParseNotes* notes = nullptr);

// Lexes and parses a hole's text, a part of the token's text, which must be exactly one
// expression. A failure is `prefix` followed by the inner error, or `missing` when there is
// no expression. The hole's comments go to `notes`, when given.
ExprPtr parse_embedded_expression(std::string_view text, TextPositions& positions, uint32_t depth, ParseNotes* notes,
                                  std::string_view prefix, std::string_view missing);

// Fails unless only line breaks are left: a hole holds one expression, and whatever
// follows it would otherwise be lost without a word.
void expect_hole_end(Parser& parser);

// A string token's text with `{` holes (and `\{`, `\}` escapes): an interpolated string,
// or its single part. `enclosing` as for TextPositions; the holes' comments go to `notes`,
// when given.
ExprPtr parse_string_interpolation(const Token& token, uint32_t depth, const TextPositions* enclosing,
                                   ParseNotes* notes);

// A template declaration's body, a string token; errors are reported by the caller with
// the template's name.
std::vector<TemplatePart> parse_template_text(const Token& body, uint32_t depth, ParseNotes* notes);

}  // namespace vemo
