/*
 * Turns each byte into itself or an escape, so the result is printable ASCII whatever the input
 * holds.
 */
#include "support/bytes_text.h"

namespace vemo {

std::string bytes_literal_text(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "b\"";
  out.reserve(bytes.size() + 3);
  for (char ch : bytes) {
    // Unsigned, since a negative char would index outside kHex; 0xE9 gives the digits 14 and 9,
    // written \xe9.
    const auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (b >= 0x20 && b <= 0x7E) {
          out.push_back(ch);
        } else {
          out += "\\x";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace vemo
