// Positions in a document as the protocol counts them: lines from 0, characters as
// Unicode scalar values of the line (the front end's column unit, no UTF-16).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json_tree.h"

namespace vemo::lsp {

struct IdentifierAt {
  std::string name;
  uint32_t line = 0;
  uint32_t start = 0;  // characters
  uint32_t end = 0;
};

// The identifier token whose characters, or the place just after them, hold the
// position; the first such token wins. Nothing when the text does not lex.
std::optional<IdentifierAt> token_at_position(std::string_view text, uint32_t line, uint32_t character);

// The line of index `index` cut at "\n" only (a "\r" before it stays); empty past the end.
std::string_view line_at(std::string_view text, uint32_t index);

JsonValue position_json(uint32_t line, uint32_t character);
JsonValue range_json(uint32_t line, uint32_t start, uint32_t end_line, uint32_t end);

}  // namespace vemo::lsp
