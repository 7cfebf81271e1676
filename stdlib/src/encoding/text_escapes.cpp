#include "encoding/text_escapes.h"

#include <cstdint>

#include "support/ascii.h"

namespace vemo {
namespace {

constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

}  // namespace

std::string hex_lower(std::string_view bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kLower[b >> 4];
    out[2 * i + 1] = kLower[b & 15];
  }
  return out;
}

Expected<std::string> hex_decode_pairs(std::string_view text) {
  if (text.size() % 2 != 0) return error_text("odd-length string");
  std::string out(text.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_digit_value(text[2 * i]), lo = hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return error_text("invalid digit found in string");
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (unreserved(b)) {
      out += c;
    } else {
      out += '%';
      out += kUpper[b >> 4];
      out += kUpper[b & 15];
    }
  }
  return out;
}

std::optional<std::string> utf8_fault(std::string_view s) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char first = at(i);
    if (first < 0x80) {
      ++i;
      continue;
    }
    const size_t start = i;
    const auto invalid = [&](int n) {
      return "invalid utf-8 sequence of " + std::to_string(n) + " bytes from index " + std::to_string(start);
    };
    const auto incomplete = [&] { return "incomplete utf-8 byte sequence from index " + std::to_string(start); };
    const int width = first >= 0xc2 && first <= 0xdf ? 2 : first >= 0xe0 && first <= 0xef ? 3
                      : first >= 0xf0 && first <= 0xf4 ? 4 : 0;
    if (width == 0) return invalid(1);
    if (i + 1 >= s.size()) return incomplete();
    const unsigned char second = at(i + 1);
    bool second_ok;
    switch (width) {
      case 2: second_ok = continuation(second); break;
      case 3:
        second_ok = first == 0xe0 ? (second >= 0xa0 && second <= 0xbf)
                    : first == 0xed ? (second >= 0x80 && second <= 0x9f) : continuation(second);
        break;
      default:
        second_ok = first == 0xf0 ? (second >= 0x90 && second <= 0xbf)
                    : first == 0xf4 ? (second >= 0x80 && second <= 0x8f) : continuation(second);
    }
    if (!second_ok) return invalid(1);
    for (int k = 2; k < width; ++k) {
      if (i + static_cast<size_t>(k) >= s.size()) return incomplete();
      if (!continuation(at(i + static_cast<size_t>(k)))) return invalid(k);
    }
    i += static_cast<size_t>(width);
  }
  return std::nullopt;
}

}  // namespace vemo
