/*
 * Checks how token kinds turn into text and how they compare, down to exact characters. One group
 * of tests looks up fixed texts by tag and then feeds each keyword and operator text through the
 * lexer, so that the text table and the lexer are held to each other. Another builds kinds that
 * carry a value and compares their printed form, and the last compares pairs of kinds for
 * equality. The tests share no state; each runs over a local table of cases or over the tag values
 * themselves.
 */
#include "lexer/token.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "lexer/lexer.h"

namespace vemo {
namespace {

// The parse result is dereferenced unchecked, so the text must be a valid decimal.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// Diagnostics and the formatter print these texts.
TEST(TokenKindText, EveryPayloadFreeKindHasItsText) {
  struct Case {
    TokenTag tag;
    const char* text;
  } cases[] = {
      {TokenTag::Fn, "fn"},          {TokenTag::Let, "let"},         {TokenTag::Const, "const"},
      {TokenTag::Mut, "mut"},        {TokenTag::If, "if"},           {TokenTag::Unless, "unless"},
      {TokenTag::Else, "else"},      {TokenTag::Match, "match"},     {TokenTag::For, "for"},
      {TokenTag::In, "in"},          {TokenTag::While, "while"},     {TokenTag::Loop, "loop"},
      {TokenTag::Break, "break"},    {TokenTag::Continue, "continue"}, {TokenTag::Return, "return"},
      {TokenTag::Import, "import"},  {TokenTag::Export, "export"},   {TokenTag::From, "from"},
      {TokenTag::As, "as"},          {TokenTag::Type, "type"},       {TokenTag::Async, "async"},
      {TokenTag::Await, "await"},    {TokenTag::Try, "try"},         {TokenTag::Catch, "catch"},
      {TokenTag::Finally, "finally"}, {TokenTag::True, "true"},      {TokenTag::False, "false"},
      {TokenTag::Null, "null"},      {TokenTag::And, "and"},         {TokenTag::Or, "or"},
      {TokenTag::Not, "not"},        {TokenTag::BAnd, "band"},       {TokenTag::BOr, "bor"},
      {TokenTag::BXor, "bxor"},      {TokenTag::Shl, "shl"},         {TokenTag::Shr, "shr"},
      {TokenTag::BNot, "bnot"},      {TokenTag::When, "when"},       {TokenTag::Ai, "ai"},
      {TokenTag::Py, "py"},          {TokenTag::Template, "template"}, {TokenTag::Plus, "+"},
      {TokenTag::Minus, "-"},        {TokenTag::Star, "*"},          {TokenTag::Slash, "/"},
      {TokenTag::Percent, "%"},      {TokenTag::Assign, "="},        {TokenTag::EqEq, "=="},
      {TokenTag::NotEq, "!="},       {TokenTag::Lt, "<"},            {TokenTag::Gt, ">"},
      {TokenTag::LtEq, "<="},        {TokenTag::GtEq, ">="},         {TokenTag::PipeGt, "|>"},
      {TokenTag::Pipe, "|"},         {TokenTag::Arrow, "->"},        {TokenTag::FatArrow, "=>"},
      {TokenTag::Dot, "."},          {TokenTag::DotDot, ".."},       {TokenTag::DotDotEq, "..="},
      {TokenTag::Question, "?"},     {TokenTag::Colon, ":"},         {TokenTag::ColonColon, "::"},
      {TokenTag::Comma, ","},        {TokenTag::Semicolon, ";"},     {TokenTag::At, "@"},
      {TokenTag::LParen, "("},       {TokenTag::RParen, ")"},        {TokenTag::LBrace, "{"},
      {TokenTag::RBrace, "}"},       {TokenTag::LBracket, "["},      {TokenTag::RBracket, "]"},
      {TokenTag::Newline, "\\n"},    {TokenTag::Eof, "EOF"},
  };
  // The bare tag converts to a TokenKind here, so the table needs no payloads.
  for (const auto& c : cases) EXPECT_EQ(token_kind_text(c.tag), c.text);
}

// A keyword's or an operator's text, lexed, is that kind again: the lexer's tables and
// the texts agree for every tag there is.
TEST(TokenKindText, EveryKeywordAndOperatorLexesBackToItsKind) {
  // Starting just after Ident relies on the enum's order: tags that carry a payload must stay at
  // or before Ident, and payload-free ones after it up to kTokenTagCount. A new keyword inside
  // that span is covered without touching this test.
  for (size_t i = static_cast<size_t>(TokenTag::Ident) + 1; i < kTokenTagCount; ++i) {
    const auto tag = static_cast<TokenTag>(i);
    // These two have display texts only: Newline's is a backslash and an n, not a line break, and
    // Eof's is the word EOF.
    if (tag == TokenTag::Newline || tag == TokenTag::Eof) continue;
    const std::string text = token_kind_text(tag);
    Lexer lexer(text);
    auto tokens = tokenize(lexer);
    ASSERT_TRUE(tokens.ok()) << text << ": " << tokens.error();
    // A text that the lexer split, such as ..= read as .. and =, would give more than two tokens
    // and stop the test here, before index 0 is read.
    ASSERT_EQ(tokens.value().size(), 2u) << text;
    EXPECT_TRUE(token_value_eq(tokens.value()[0].kind, tag)) << text << " lexes as "
                                                             << token_kind_text(tokens.value()[0].kind);
  }
}

// Str and Sql texts appear as they are, quotes and line breaks included, while Bytes are escaped:
// 0x7f becomes \x7f but ~, one below it, stays. The Bytes literal needs its length of 10 because
// it starts with a zero byte, and it is split after \x00 because the A would otherwise be read as
// another hex digit. Floats print without an exponent or a trailing .0, and decimals keep their
// written scale, so 2.50 gives 2.50m.
TEST(TokenKindText, PayloadKindsShowTheirValue) {
  struct Case {
    TokenKind kind;
    std::string text;
  } cases[] = {
      {TokenKind::make_int(1000), "1000"},
      {TokenKind::make_int(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {TokenKind::make_float(2.0), "2"},
      {TokenKind::make_float(0.1), "0.1"},
      {TokenKind::make_float(1e21), "1000000000000000000000"},
      {TokenKind::make_float(1e-7), "0.0000001"},
      {TokenKind::make_decimal(dec("2.50")), "2.50m"},
      {TokenKind::make_decimal(dec("5")), "5m"},
      {TokenKind::make_text(TokenTag::Str, "a\"b\n"), "\"a\"b\n\""},
      {TokenKind::make_text(TokenTag::RawStr, "a\\b"), "r\"a\\b\""},
      {TokenKind::make_text(TokenTag::Bytes, std::string("\x00" "A\xff\n\t\r\"\\~\x7f", 10)),
       "b\"\\x00A\\xff\\n\\t\\r\\\"\\\\~\\x7f\""},
      {TokenKind::make_text(TokenTag::Sql, "select 1"), "sql {select 1}"},
      {TokenKind::make_text(TokenTag::Ident, "größe"), "größe"},
  };
  for (const auto& c : cases) EXPECT_EQ(token_kind_text(c.kind), c.text);
}

// Equality is by value within one tag: 1.0 and 1.00 are the same decimal, 0.0 equals -0.0, and NaN
// differs even from itself. Different tags are unequal whatever they hold, so Int 1 is not Float
// 1.0. The two Bytes values differ only after a zero byte, which a comparison that stopped at the
// zero would miss.
TEST(TokenValueEq, ComparesTagsThenPayloads) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    TokenKind a, b;
    bool equal;
  } cases[] = {
      {TokenTag::Comma, TokenTag::Comma, true},
      {TokenTag::Comma, TokenTag::Semicolon, false},
      {TokenTag::Eof, TokenTag::Eof, true},
      {TokenKind::make_int(1), TokenKind::make_int(1), true},
      {TokenKind::make_int(1), TokenKind::make_int(2), false},
      {TokenKind::make_int(1), TokenKind::make_float(1.0), false},
      {TokenKind::make_float(0.0), TokenKind::make_float(-0.0), true},
      {TokenKind::make_float(nan), TokenKind::make_float(nan), false},
      {TokenKind::make_decimal(dec("1.0")), TokenKind::make_decimal(dec("1.00")), true},
      {TokenKind::make_decimal(dec("1.0")), TokenKind::make_decimal(dec("1.01")), false},
      {TokenKind::make_text(TokenTag::Str, "a"), TokenKind::make_text(TokenTag::Str, "a"), true},
      {TokenKind::make_text(TokenTag::Str, "a"), TokenKind::make_text(TokenTag::RawStr, "a"),
       false},
      {TokenKind::make_text(TokenTag::Ident, "x"), TokenKind::make_text(TokenTag::Ident, "y"),
       false},
      {TokenKind::make_text(TokenTag::Bytes, std::string("\0a", 2)),
       TokenKind::make_text(TokenTag::Bytes, std::string("\0b", 2)), false},
      {TokenKind::make_text(TokenTag::Sql, "q"), TokenKind::make_text(TokenTag::Sql, "q"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(token_value_eq(c.a, c.b), c.equal)
        << token_kind_text(c.a) << " vs " << token_kind_text(c.b);
  }
}

}  // namespace
}  // namespace vemo
