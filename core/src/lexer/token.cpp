/*
 * Gives tokens a display text and a comparison by value, both by a switch on the tag that reads
 * just the payload belonging to it. Kinds without a payload take their text from a table whose
 * order must follow the TokenTag numbers: the first eight entries are blank for the payload kinds,
 * and "fn" stands at 8.
 */
#include "lexer/token.h"

#include <array>
#include <string_view>

#include "support/float_text.h"
#include "support/bytes_text.h"

namespace vemo {

namespace {

// Texts of the kinds without payload, indexed by tag.
constexpr std::array<std::string_view, kTokenTagCount> kFixedText = {
    "", "", "", "", "", "", "", "",  // the payload kinds 0..7
    "fn", "let", "const", "mut", "if", "unless", "else", "match", "for", "in", "while",
    "loop", "break", "continue", "return", "import", "export", "from", "as", "type",
    "async", "await", "try", "catch", "finally", "true", "false", "null", "and", "or",
    "not", "band", "bor", "bxor", "shl", "shr", "bnot", "when", "ai", "py", "template",
    "+", "-", "*", "/", "%", "=", "==", "!=", "<", ">", "<=", ">=", "|>", "|", "->", "=>",
    ".", "..", "..=", "?", ":", "::", ",", ";", "@", "(", ")", "{", "}", "[", "]", "\\n",
    "EOF",
};

}  // namespace

std::string token_kind_text(const TokenKind& kind) {
  switch (kind.tag) {
    case TokenTag::Int:
      return std::to_string(kind.int_value);
    case TokenTag::Float:
      return float_display_text(kind.float_value);
    case TokenTag::Decimal:
      return kind.decimal_value.to_string() + "m";
    case TokenTag::Str:
      return "\"" + kind.text + "\"";
    case TokenTag::RawStr:
      return "r\"" + kind.text + "\"";
    case TokenTag::Bytes:
      return bytes_literal_text(kind.text);
    case TokenTag::Sql:
      return "sql {" + kind.text + "}";
    case TokenTag::Ident:
      return kind.text;
    default:
      // Newline shows as a backslash and an `n`, so the text stays on one line.
      return std::string(kFixedText[static_cast<std::size_t>(kind.tag)]);
  }
}

bool token_value_eq(const TokenKind& a, const TokenKind& b) {
  // Must come first: the number payloads share storage, so a member may be read only once both
  // tags are known to agree.
  if (a.tag != b.tag) return false;
  switch (a.tag) {
    case TokenTag::Int:
      return a.int_value == b.int_value;
    case TokenTag::Float:
      return a.float_value == b.float_value;
    case TokenTag::Decimal:
      return Decimal::compare(a.decimal_value, b.decimal_value) == 0;
    case TokenTag::Str:
    case TokenTag::RawStr:
    case TokenTag::Bytes:
    case TokenTag::Sql:
    case TokenTag::Ident:
      // The column that a Sql token keeps in int_value is left out, so equal blocks at different
      // places compare equal.
      return a.text == b.text;
    default:
      return true;
  }
}

}  // namespace vemo
