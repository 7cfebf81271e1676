/*
 * Finds the identifier under an editor position by lexing the whole text, cuts out single lines,
 * and builds the position and range objects for replies. Token lines and columns count from 1 and
 * the protocol's from 0, so the lookup shifts both by one.
 */
#include "lsp/source_text.h"

#include "lexer/lexer.h"
#include "support/utf8.h"

namespace vemo::lsp {

std::optional<IdentifierAt> token_at_position(std::string_view text, uint32_t line, uint32_t character) {
  Lexer lexer(text);
  auto tokens = tokenize(lexer);
  if (!tokens.ok()) return std::nullopt;
  for (const Token& token : tokens.value()) {
    if (token.kind.tag != TokenTag::Ident || token.line == 0 || token.line - 1 != line) continue;
    const uint64_t c = token.col - 1;
    const uint64_t n = utf8_length(token.kind.text);
    // Both ends count: `abc` at column 5 has c = 4 and n = 3, so characters 4 to 7 match.
    if (c <= character && character <= c + n)
      return IdentifierAt{token.kind.text, line, static_cast<uint32_t>(c), static_cast<uint32_t>(c + n)};
  }
  return std::nullopt;
}

std::string_view line_at(std::string_view text, uint32_t index) {
  size_t start = 0;
  for (uint32_t i = 0; i < index; ++i) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  // For "a\n" and index 1, start is 2, the text's size; substr allows that and gives an empty
  // line.
  const size_t nl = text.find('\n', start);
  return text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
}

JsonValue position_json(uint32_t line, uint32_t character) {
  return JsonValue::object({{"line", JsonValue::integer(line)}, {"character", JsonValue::integer(character)}});
}

JsonValue range_json(uint32_t line, uint32_t start, uint32_t end_line, uint32_t end) {
  return JsonValue::object({{"start", position_json(line, start)}, {"end", position_json(end_line, end)}});
}

}  // namespace vemo::lsp
