// The keys of a terminal in raw mode, decoded from the bytes it sends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vemo {

enum class KeyKind {
  Text,  // one character, in `text`
  Ctrl,  // Ctrl and a letter, in `letter` ('a' to 'z')
  Enter,
  Tab,
  Backspace,
  Delete,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  WordLeft,   // Alt-B
  WordRight,  // Alt-F
  PasteStart,
  Escape,
  Unknown,  // a sequence this editor has no use for, consumed whole
};

struct Key {
  KeyKind kind = KeyKind::Unknown;
  char letter = 0;
  std::string text;
};

struct DecodedKey {
  Key key;
  size_t used = 0;
};

// The key at the front of `bytes`, or nothing when they stop inside one and more must
// be read. A lone ESC is only a key once no more bytes follow it: `finish_key` decides.
std::optional<DecodedKey> decode_key(std::string_view bytes);
// What the front of `bytes` is when no more bytes are coming.
DecodedKey finish_key(std::string_view bytes);

inline constexpr std::string_view kPasteEnd = "\x1b[201~";

}  // namespace vemo
