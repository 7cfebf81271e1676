// The holes of a string, template body or sql token as the parser reads them: each lexed
// on its own, its tokens placed where their characters stand in the source, past the
// literal's escapes and the indentation a triple-quoted text drops. For tools that work on
// the tokens a hole is written with.
#pragma once

#include <memory>
#include <vector>

#include "lexer/token.h"

namespace vemo {

class TextPositions;

class LiteralHoles {
 public:
  // `literal` must outlive this. `enclosing`: the holes of the literal in one of whose
  // holes `literal` was lexed, which place its characters.
  explicit LiteralHoles(const Token& literal, const LiteralHoles* enclosing = nullptr);
  ~LiteralHoles();
  LiteralHoles(const LiteralHoles&) = delete;
  LiteralHoles& operator=(const LiteralHoles&) = delete;

  // The tokens of each hole in order, each list ending with its end-of-input token. A hole
  // that does not lex gives no list; a token without holes, none at all.
  const std::vector<std::vector<Token>>& holes() const { return holes_; }

 private:
  std::unique_ptr<TextPositions> positions_;
  std::vector<std::vector<Token>> holes_;
};

}  // namespace vemo
