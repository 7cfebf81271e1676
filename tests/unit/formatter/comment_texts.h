// The comments of a text as the formatter prints them, for tests that hold it to keeping
// each comment, of its kind, once.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "formatter/format_context.h"
#include "lexer/lexer.h"

namespace vemo {

// "#" or "##", then the text, of every comment of `source`, sorted.
inline std::vector<std::string> comment_texts(const std::string& source) {
  Lexer lexer(source);
  if (!tokenize(lexer).ok()) return {"lex error"};
  std::vector<std::string> texts;
  for (const Comment& c : lexer.comments) texts.push_back(comment_line_text(c));
  std::sort(texts.begin(), texts.end());
  return texts;
}

}  // namespace vemo
