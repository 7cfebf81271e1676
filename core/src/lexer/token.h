// Tokens: what the lexer hands the parser, the formatter and the language server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "support/decimal.h"

namespace vemo {

// The tag numbers are fixed: the parser and the formatter index tables by them.
enum class TokenTag : uint8_t {
  Int = 0,
  Float = 1,
  Decimal = 2,
  Str = 3,
  RawStr = 4,
  Bytes = 5,
  Sql = 6,
  Ident = 7,
  Fn = 8,
  Let = 9,
  Const = 10,
  Mut = 11,
  If = 12,
  Unless = 13,
  Else = 14,
  Match = 15,
  For = 16,
  In = 17,
  While = 18,
  Loop = 19,
  Break = 20,
  Continue = 21,
  Return = 22,
  Import = 23,
  Export = 24,
  From = 25,
  As = 26,
  Type = 27,
  Async = 28,
  Await = 29,
  Try = 30,
  Catch = 31,
  Finally = 32,
  True = 33,
  False = 34,
  Null = 35,
  And = 36,
  Or = 37,
  Not = 38,
  BAnd = 39,
  BOr = 40,
  BXor = 41,
  Shl = 42,
  Shr = 43,
  BNot = 44,
  When = 45,
  Ai = 46,
  Py = 47,
  Template = 48,
  Plus = 49,
  Minus = 50,
  Star = 51,
  Slash = 52,
  Percent = 53,
  Assign = 54,
  EqEq = 55,
  NotEq = 56,
  Lt = 57,
  Gt = 58,
  LtEq = 59,
  GtEq = 60,
  PipeGt = 61,
  Pipe = 62,
  Arrow = 63,
  FatArrow = 64,
  Dot = 65,
  DotDot = 66,
  DotDotEq = 67,
  Question = 68,
  Colon = 69,
  ColonColon = 70,
  Comma = 71,
  Semicolon = 72,
  At = 73,
  LParen = 74,
  RParen = 75,
  LBrace = 76,
  RBrace = 77,
  LBracket = 78,
  RBracket = 79,
  Newline = 80,
  Eof = 81,
};

inline constexpr std::size_t kTokenTagCount = 82;

// A token kind: its tag plus the payload that the literal kinds and names carry.
// Only the payload member that belongs to `tag` is meaningful. The numbers share storage
// because a large script holds millions of tokens and their size decides lexing speed.
struct TokenKind {
  TokenTag tag = TokenTag::Eof;
  union {
    int64_t int_value;      // Int; Sql: the column where its text begins, on its line
    double float_value;     // Float
    Decimal decimal_value;  // Decimal
  };
  // Str: the text after escapes; RawStr: as written; Sql: between the braces;
  // Ident: the name (all UTF-8). Bytes: the bytes, one char each.
  std::string text;

  TokenKind() : int_value(0) {}
  // Implicit so that a payload-free kind can be written as its tag.
  TokenKind(TokenTag t) : tag(t), int_value(0) {}

  static TokenKind make_int(int64_t v) {
    TokenKind k(TokenTag::Int);
    k.int_value = v;
    return k;
  }
  static TokenKind make_float(double v) {
    TokenKind k(TokenTag::Float);
    k.float_value = v;
    return k;
  }
  static TokenKind make_decimal(const Decimal& v) {
    TokenKind k(TokenTag::Decimal);
    k.decimal_value = v;
    return k;
  }
  // For the text-carrying tags: Str, RawStr, Bytes, Sql, Ident.
  static TokenKind make_text(TokenTag t, std::string s) {
    TokenKind k(t);
    k.text = std::move(s);
    return k;
  }
};

// An optional text kept out of line. Few tokens carry one, and an inline optional string
// would make every token of a large array half as large again.
class RawText {
 public:
  RawText() = default;
  RawText(std::string text) : text_(std::make_unique<std::string>(std::move(text))) {}
  RawText(const RawText& other) : text_(copy(other)) {}
  RawText(RawText&&) noexcept = default;
  RawText& operator=(const RawText& other) {
    if (this != &other) text_ = copy(other);
    return *this;
  }
  RawText& operator=(RawText&&) noexcept = default;

  bool has_value() const { return text_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  std::string& operator*() { return *text_; }
  const std::string& operator*() const { return *text_; }
  std::string* operator->() { return text_.get(); }
  const std::string* operator->() const { return text_.get(); }

  friend bool operator==(const RawText& a, const std::optional<std::string>& b) {
    return a.has_value() ? b.has_value() && *a == *b : !b.has_value();
  }
  friend bool operator==(const RawText& a, const RawText& b) {
    return a.has_value() ? b.has_value() && *a == *b : !b.has_value();
  }

 private:
  static std::unique_ptr<std::string> copy(const RawText& other) {
    return other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
  }
  std::unique_ptr<std::string> text_;
};

struct Token {
  // The literal exactly as written (prefix and quotes included); only Str, RawStr, Bytes.
  RawText raw;
  TokenKind kind;
  uint32_t line = 0;  // 1-based, of the token's first character
  uint32_t col = 0;   // 1-based, in characters
};

// The text that parse errors show for a kind ("Expected '{}' here, but found '{}'").
std::string token_kind_text(const TokenKind& kind);

// Same tag and equal payload (decimals by value, texts and bytes bytewise).
bool token_value_eq(const TokenKind& a, const TokenKind& b);

}  // namespace vemo
