/*
 * Walks a literal's text once, left to right, and lexes each closed hole apart; an unclosed hole
 * ends the walk but keeps the lists gathered before it. The positions stay in the object because
 * literals nested in its holes are placed through them.
 */
#include "parser/literal_holes.h"

#include <string_view>

#include "parser/embedded_text.h"

namespace vemo {

LiteralHoles::LiteralHoles(const Token& literal, const LiteralHoles* enclosing) {
  const TokenTag tag = literal.kind.tag;
  const std::string& text = literal.kind.text;
  if ((tag != TokenTag::Str && tag != TokenTag::Sql) || text.find('{') == std::string::npos) return;
  positions_ = std::make_unique<TextPositions>(literal, enclosing ? enclosing->positions_.get() : nullptr);
  std::string skipped;
  std::size_t i = 0;
  for (;;) {
    // A sql block knows no escapes: every brace opens a hole.
    skipped.clear();
    i = tag == TokenTag::Sql ? text.find('{', i) : take_literal_text(text, i, skipped);
    if (i == std::string::npos || i >= text.size()) return;
    const std::size_t close = closing_brace(text, i + 1);
    if (close == std::string::npos) return;
    auto tokens = lex_hole(std::string_view(text).substr(i + 1, close - i - 1), *positions_);
    if (tokens) holes_.push_back(std::move(*tokens));
    i = close + 1;
  }
}

// Defined here because unique_ptr needs TextPositions complete to delete it.
LiteralHoles::~LiteralHoles() = default;

}  // namespace vemo
