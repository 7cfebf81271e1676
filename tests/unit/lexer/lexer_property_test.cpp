// Random sources built from the characters that steer the lexer: whatever the input,
// tokenize ends with one Eof or one error that carries a readable position, and every
// string-like token's raw text is found at its position and lexes back to the same kind.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "diagnostics/diagnostic.h"
#include "lexer/lexer.h"
#include "support/utf8.h"

namespace vemo {
namespace {

const char* const kFragments[] = {
    "\"", "'", "\"\"\"", "r\"", "r\"\"\"", "b\"", "\\", "\\x", "\\x4", "{", "}", "sql {",
    "sql", " ", "\t", "\n", "\r\n", "#", "##", "1", "2.5", "9", "m", "_", ".", "..", "=",
    "!", "é", "😀", "\xff", "abc", "fn", "x", "|>", "->", "\\n", "\\\"", "e3", "\x7f",
};

std::string random_source(std::mt19937& rng) {
  std::uniform_int_distribution<int> count(0, 24);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kFragments) - 1);
  std::string source;
  for (int n = count(rng); n > 0; --n) source += kFragments[pick(rng)];
  return source;
}

// Index of the character at line:col, counting as the lexer does.
std::size_t char_index(const std::u32string& chars, uint32_t line, uint32_t col) {
  uint32_t l = 1, c = 1;
  std::size_t i = 0;
  while (i < chars.size() && (l < line || (l == line && c < col))) {
    if (chars[i++] == U'\n') {
      ++l;
      c = 1;
    } else {
      ++c;
    }
  }
  return i;
}

TEST(LexerProperty, RandomSourcesEndCleanly) {
  std::mt19937 rng(20240601);
  for (int round = 0; round < 3000; ++round) {
    const std::string source = random_source(rng);
    Lexer lexer(source);
    auto result = tokenize(lexer);
    if (!result.ok()) {
      const Diagnostic d = diagnostic_from_message(result.error());
      EXPECT_GE(d.line, 1u) << source << " -> " << result.error();
      EXPECT_GE(d.col, 1u) << source << " -> " << result.error();
      EXPECT_FALSE(d.message.empty()) << source;
      EXPECT_EQ(render_diagnostic(d, source).rfind("error: " + d.message + "\n", 0), 0u);
      continue;
    }
    const std::vector<Token>& tokens = result.value();
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.back().kind.tag, TokenTag::Eof) << source;
    const std::u32string chars = decode_utf8(source);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const Token& t = tokens[i];
      if (i + 1 < tokens.size()) {
        EXPECT_NE(t.kind.tag, TokenTag::Eof) << source;
        const Token& next = tokens[i + 1];
        EXPECT_TRUE(t.line < next.line || (t.line == next.line && t.col < next.col)) << source;
      }
      const bool string_like = t.kind.tag == TokenTag::Str || t.kind.tag == TokenTag::RawStr ||
                               t.kind.tag == TokenTag::Bytes;
      EXPECT_EQ(t.raw.has_value(), string_like) << source;
      if (!string_like) continue;
      const std::u32string raw = decode_utf8(*t.raw);
      EXPECT_EQ(chars.compare(char_index(chars, t.line, t.col), raw.size(), raw), 0) << source;
      Lexer again(*t.raw);
      auto relexed = tokenize(again);
      ASSERT_TRUE(relexed.ok()) << *t.raw;
      ASSERT_EQ(relexed.value().size(), 2u) << *t.raw;
      EXPECT_TRUE(token_value_eq(relexed.value()[0].kind, t.kind)) << *t.raw;
    }
  }
}

}  // namespace
}  // namespace vemo
