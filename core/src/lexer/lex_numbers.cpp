// Number literals: integers, floats and decimals. No sign, exponent or base prefix.
#include <charconv>
#include <cstdint>
#include <system_error>

#include "lexer/lex_parts.h"

namespace vemo::lex {

namespace {

bool parse_int(const std::string& digits, int64_t& value) {
  uint64_t v = 0;
  for (char d : digits) {
    const uint64_t digit = static_cast<uint64_t>(d - '0');
    if (v > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = static_cast<int64_t>(v);
  return true;
}

bool parse_float(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ptr != end) return false;
  if (ec == std::errc::result_out_of_range) {
    // Too small to tell from zero reads as zero; too large to hold is refused.
    if (text.find_first_not_of('0') < text.find('.')) return false;
    value = 0.0;
    return true;
  }
  return ec == std::errc();
}

}  // namespace

bool lex_number(Lexer& lx, TokenKind& out, std::string& error) {
  // Scan first, then copy the digits (without the dropped `_`) into the buffer at once.
  const std::size_t start = lx.pos - 1;
  bool is_float = false;
  std::size_t separators = 0;
  for (;;) {
    const char32_t c = peek(lx);
    if (c == '_') {
      ++separators;
    } else if (c == '.' && !is_float && is_ascii_digit(peek(lx, 1))) {
      is_float = true;
    } else if (!is_ascii_digit(c)) {
      break;
    }
    ++lx.pos;  // numbers hold no newline
  }
  lx.col += static_cast<uint32_t>(lx.pos - start - 1);
  std::string buf(lx.pos - start - separators, '\0');
  for (std::size_t i = start, w = 0; i < lx.pos; ++i) {
    if (lx.chars[i] != '_') buf[w++] = static_cast<char>(lx.chars[i]);
  }

  if (peek(lx) == 'm' && !is_identifier_char(peek(lx, 1))) {
    lx.advance_char();
    auto value = Decimal::parse(buf);
    if (!value) {
      error = lx.lex_error("'" + buf + "m' isn't a valid decimal");
      return false;
    }
    out = TokenKind::make_decimal(*value);
    return true;
  }
  if (is_float) {
    double value = 0;
    if (!parse_float(buf, value)) {
      error = lx.lex_error("'" + buf + "' isn't a valid number");
      return false;
    }
    out = TokenKind::make_float(value);
    return true;
  }
  int64_t value = 0;
  if (!parse_int(buf, value)) {
    error = lx.lex_error("The integer '" + buf + "' is out of range for a 64-bit int");
    return false;
  }
  out = TokenKind::make_int(value);
  return true;
}

}  // namespace vemo::lex
