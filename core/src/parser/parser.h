// The parser: tokens to a syntax tree. It stops at the first error and returns its text,
// "Parse error: {message} (line {}, col {})", with no partial tree.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lexer/lexer.h"
#include "parser/ast.h"
#include "support/expected.h"

namespace vemo {

// What a parse tells besides the tree, to a caller that asks.
struct ParseNotes {
  // The holes of strings, templates and sql blocks are lexed apart, each with comments of
  // its own: these, placed where they stand in the source, in no particular order.
  std::vector<Comment> hole_comments;
  // The deepest nesting reached, in the levels the nesting limit counts.
  uint32_t deepest = 0;
};

// The statements of a whole token array (which ends with Eof), or the first error text.
Expected<std::vector<Stmt>> parse_program(const std::vector<Token>& tokens, ParseNotes* notes = nullptr);

// One type annotation from a standalone text ("map<string, int>").
Expected<TypeAnn> parse_type_annotation(std::string_view text);

// The nesting limit, read from VEMO_MAX_PARSE_DEPTH at every call (default 128).
uint64_t max_parse_depth();

}  // namespace vemo
