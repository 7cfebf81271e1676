// The name rule the lexer exports: each answer is checked against what tokenize itself
// makes of the text, so the rule and the lexer cannot drift apart.
#include "lexer/identifier.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lexer/lexer.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// What the lexer reads from the text alone: "ident", "keyword" (one name token of another
// kind), or "other" (several tokens, another kind of token, or an error).
std::string lexed_as(std::string_view text) {
  Lexer lexer(text);
  auto tokens = tokenize(lexer);
  if (!tokens.ok() || tokens->size() != 2 || tokens->back().kind.tag != TokenTag::Eof) return "other";
  const TokenKind& kind = tokens->front().kind;
  if (kind.tag == TokenTag::Ident) return kind.text == text ? "ident" : "other";
  const bool keyword = kind.tag >= TokenTag::Fn && kind.tag <= TokenTag::Template;
  return keyword && token_kind_text(kind) == text ? "keyword" : "other";
}

TEST(Identifier, AnswersAsTheLexerReads) {
  const struct {
    std::string_view text;
    const char* lexed;  // as lexed_as says
  } cases[] = {
      {"_x1", "ident"},
      {"x", "ident"},
      {"_", "ident"},
      {"Größe", "ident"},
      {"x\u00b2", "ident"},        // superscript two: numeric, may follow
      {"\u00e9", "ident"},         // é
      {"\u00e9t\u00e9", "ident"},  // été
      {"\u540d\u524d", "ident"},   // 名前
      {"x\u0663", "ident"},        // Arabic-Indic digit three
      {"\u2167x", "ident"},        // Roman numeral eight: a letter number, and Alphabetic
      {"a1", "ident"},
      {"sql", "ident"},
      {"r", "ident"},
      {"b", "ident"},
      {"if", "keyword"},
      {"fn", "keyword"},
      {"template", "keyword"},
      {"shl", "keyword"},
      {"", "other"},
      {"1x", "other"},
      {"1a", "other"},
      {"\u00b2x", "other"},  // numeric, but not a letter, cannot lead
      {"\u0663", "other"},
      {"my-key", "other"},
      {"a-b", "other"},
      {"a b", "other"},
      {"a\tb", "other"},
      {"x.y", "other"},
      {"\xff", "other"},   // not UTF-8
      {"a\xc3", "other"},  // cut short
      {std::string_view("a\0b", 3), "other"},
  };
  for (const auto& c : cases) {
    const std::string shown = "'" + std::string(c.text) + "'";
    ASSERT_EQ(lexed_as(c.text), c.lexed) << shown;
    EXPECT_EQ(is_identifier(c.text), std::string(c.lexed) != "other") << shown;
    EXPECT_EQ(lexes_as_identifier(c.text), std::string(c.lexed) == "ident") << shown;
  }
}

// Every character of the first planes, alone and after a letter: the two character rules
// say exactly what the lexer does with it.
TEST(Identifier, CharacterRulesMatchTheLexer) {
  for (char32_t c = 1; c < 0x3000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string alone = encode_utf8(std::u32string(1, c));
    const std::string after = "a" + alone;
    EXPECT_EQ(is_identifier(alone), lexed_as(alone) != "other") << std::hex << static_cast<uint32_t>(c);
    EXPECT_EQ(is_identifier(after), lexed_as(after) != "other") << std::hex << static_cast<uint32_t>(c);
  }
}

}  // namespace
}  // namespace vemo
