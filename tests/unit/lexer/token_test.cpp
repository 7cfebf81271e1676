#include "lexer/token.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vemo {
namespace {

Decimal dec(const char* text) { return *Decimal::parse(text); }

TEST(TokenKindText, EveryPayloadFreeKindHasItsFixedTagAndText) {
  struct Case {
    TokenTag tag;
    int number;
    const char* text;
  } cases[] = {
      {TokenTag::Fn, 8, "fn"},          {TokenTag::Let, 9, "let"},
      {TokenTag::Const, 10, "const"},   {TokenTag::Mut, 11, "mut"},
      {TokenTag::If, 12, "if"},         {TokenTag::Unless, 13, "unless"},
      {TokenTag::Else, 14, "else"},     {TokenTag::Match, 15, "match"},
      {TokenTag::For, 16, "for"},       {TokenTag::In, 17, "in"},
      {TokenTag::While, 18, "while"},   {TokenTag::Loop, 19, "loop"},
      {TokenTag::Break, 20, "break"},   {TokenTag::Continue, 21, "continue"},
      {TokenTag::Return, 22, "return"}, {TokenTag::Import, 23, "import"},
      {TokenTag::Export, 24, "export"}, {TokenTag::From, 25, "from"},
      {TokenTag::As, 26, "as"},         {TokenTag::Type, 27, "type"},
      {TokenTag::Async, 28, "async"},   {TokenTag::Await, 29, "await"},
      {TokenTag::Try, 30, "try"},       {TokenTag::Catch, 31, "catch"},
      {TokenTag::Finally, 32, "finally"}, {TokenTag::True, 33, "true"},
      {TokenTag::False, 34, "false"},   {TokenTag::Null, 35, "null"},
      {TokenTag::And, 36, "and"},       {TokenTag::Or, 37, "or"},
      {TokenTag::Not, 38, "not"},       {TokenTag::BAnd, 39, "band"},
      {TokenTag::BOr, 40, "bor"},       {TokenTag::BXor, 41, "bxor"},
      {TokenTag::Shl, 42, "shl"},       {TokenTag::Shr, 43, "shr"},
      {TokenTag::BNot, 44, "bnot"},     {TokenTag::When, 45, "when"},
      {TokenTag::Ai, 46, "ai"},         {TokenTag::Py, 47, "py"},
      {TokenTag::Template, 48, "template"}, {TokenTag::Plus, 49, "+"},
      {TokenTag::Minus, 50, "-"},       {TokenTag::Star, 51, "*"},
      {TokenTag::Slash, 52, "/"},       {TokenTag::Percent, 53, "%"},
      {TokenTag::Assign, 54, "="},      {TokenTag::EqEq, 55, "=="},
      {TokenTag::NotEq, 56, "!="},      {TokenTag::Lt, 57, "<"},
      {TokenTag::Gt, 58, ">"},          {TokenTag::LtEq, 59, "<="},
      {TokenTag::GtEq, 60, ">="},       {TokenTag::PipeGt, 61, "|>"},
      {TokenTag::Pipe, 62, "|"},        {TokenTag::Arrow, 63, "->"},
      {TokenTag::FatArrow, 64, "=>"},   {TokenTag::Dot, 65, "."},
      {TokenTag::DotDot, 66, ".."},     {TokenTag::DotDotEq, 67, "..="},
      {TokenTag::Question, 68, "?"},    {TokenTag::Colon, 69, ":"},
      {TokenTag::ColonColon, 70, "::"}, {TokenTag::Comma, 71, ","},
      {TokenTag::Semicolon, 72, ";"},   {TokenTag::At, 73, "@"},
      {TokenTag::LParen, 74, "("},      {TokenTag::RParen, 75, ")"},
      {TokenTag::LBrace, 76, "{"},      {TokenTag::RBrace, 77, "}"},
      {TokenTag::LBracket, 78, "["},    {TokenTag::RBracket, 79, "]"},
      {TokenTag::Newline, 80, "\\n"},   {TokenTag::Eof, 81, "EOF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.tag), c.number) << c.text;
    EXPECT_EQ(token_kind_text(c.tag), c.text) << c.number;
  }
  EXPECT_EQ(kTokenTagCount, 82u);
}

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
