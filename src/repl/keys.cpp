/*
 * Turns the bytes of a raw-mode terminal into keys, one at a time from the front. decode_key sorts
 * on the first byte: escape sequences first, then control bytes, then UTF-8 characters. The `used`
 * count is how many bytes the key took, so the next key starts right after them. No result means
 * the bytes stop inside a key, and finish_key settles that case once no more will come. Nothing is
 * kept between calls.
 */
#include "repl/keys.h"

#include "support/utf8.h"

namespace vemo {
namespace {

DecodedKey make(KeyKind kind, size_t used) { return DecodedKey{Key{kind, 0, {}}, used}; }

KeyKind final_key(char final) {
  switch (final) {
    case 'A': return KeyKind::Up;
    case 'B': return KeyKind::Down;
    case 'C': return KeyKind::Right;
    case 'D': return KeyKind::Left;
    case 'H': return KeyKind::Home;
    case 'F': return KeyKind::End;
    default: return KeyKind::Unknown;
  }
}

// ESC "[" parameters final: the parameters are digits and ";".
std::optional<DecodedKey> decode_csi(std::string_view bytes) {
  // Starts past ESC and "[". For ESC "[1;5C" the parameters are "1;5", the final byte is C and 6
  // bytes are used, which gives WordRight.
  size_t i = 2;
  while (i < bytes.size() && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) ++i;
  if (i >= bytes.size()) return std::nullopt;
  std::string_view params = bytes.substr(2, i - 2);
  char final = bytes[i];
  size_t used = i + 1;
  if (final == '~') {
    if (params == "1" || params == "7") return make(KeyKind::Home, used);
    if (params == "4" || params == "8") return make(KeyKind::End, used);
    if (params == "3") return make(KeyKind::Delete, used);
    if (params == "200") return make(KeyKind::PasteStart, used);
    return make(KeyKind::Unknown, used);
  }
  KeyKind kind = final_key(final);
  // Ctrl or Alt with an arrow moves by words.
  if (!params.empty() && (kind == KeyKind::Left || kind == KeyKind::Right)) {
    // Other modifiers, such as "1;2", fall through to the plain arrow.
    bool modified = params.ends_with(";3") || params.ends_with(";5");
    if (modified) return make(kind == KeyKind::Left ? KeyKind::WordLeft : KeyKind::WordRight, used);
  }
  return make(kind, used);
}

}  // namespace

std::optional<DecodedKey> decode_key(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  auto c = static_cast<unsigned char>(bytes[0]);
  if (c == 0x1b) {
    if (bytes.size() < 2) return std::nullopt;
    char next = bytes[1];
    if (next == '[') return decode_csi(bytes);
    if (next == 'O') {
      if (bytes.size() < 3) return std::nullopt;
      return make(final_key(bytes[2]), 3);
    }
    if (next == 'b' || next == 'B') return make(KeyKind::WordLeft, 2);
    if (next == 'f' || next == 'F') return make(KeyKind::WordRight, 2);
    // Only the first ESC is used, since the second may open a sequence of its own: ESC ESC "[A"
    // gives Escape, then Up.
    if (next == 0x1b) return make(KeyKind::Escape, 1);
    return make(KeyKind::Unknown, 2);
  }
  if (c == '\r' || c == '\n') return make(KeyKind::Enter, 1);
  if (c == '\t') return make(KeyKind::Tab, 1);
  if (c == 0x7f || c == 0x08) return make(KeyKind::Backspace, 1);
  if (c < 0x20) {
    // Byte 3 gives 'c'. Enter, Tab and Backspace were tested above, so Ctrl with h, i, j or m
    // arrives as one of those keys.
    if (c >= 1 && c <= 26) return DecodedKey{Key{KeyKind::Ctrl, static_cast<char>('a' + c - 1), {}}, 1};
    return make(KeyKind::Unknown, 1);
  }
  size_t length = utf8_sequence_length(c);
  if (length == 0) return make(KeyKind::Unknown, 1);
  if (bytes.size() < length) {
    // A wrong byte already settles a short input, so there is no wait for more. Only the bytes
    // before it are used: 0xE2 then "A" gives Unknown for one byte, and "A" is the next key.
    for (size_t i = 1; i < bytes.size(); ++i)
      if (!is_utf8_continuation(bytes[i])) return make(KeyKind::Unknown, i);
    return std::nullopt;
  }
  for (size_t i = 1; i < length; ++i)
    if (!is_utf8_continuation(bytes[i])) return make(KeyKind::Unknown, i);
  return DecodedKey{Key{KeyKind::Text, 0, std::string(bytes.substr(0, length))}, length};
}

DecodedKey finish_key(std::string_view bytes) {
  if (auto decoded = decode_key(bytes)) return *decoded;
  // decode_key holds a lone ESC back because it may open a sequence; here it is the Escape key.
  if (bytes.size() == 1 && bytes[0] == 0x1b) return make(KeyKind::Escape, 1);
  // A sequence or character cut short is dropped whole.
  return make(KeyKind::Unknown, bytes.size());
}

}  // namespace vemo
