// Base64 (RFC 4648), the one codec of the system: byte strings inside JSON, images for the
// providers, std.encoding, PHC strings, the tokens of std.random and WebSocket keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

enum class Base64Form : uint8_t {
  Padded,       // "+/", "=" fill to whole groups of four
  Unpadded,     // "+/" without fill, as PHC strings write salts and hashes
  UrlUnpadded,  // "-_" without fill: ceil(4n/3) characters for n bytes
};

std::string encode_base64(std::string_view bytes, Base64Form form = Base64Form::Padded);

// The standard alphabet, leniently: white space anywhere and any number of trailing "="
// are accepted. Fails with "invalid base64 length", "invalid base64: '=' padding in the
// middle" or "invalid base64 character '{c}'" (the byte as the Latin-1 character of its
// value).
Expected<std::string> decode_base64(std::string_view text);

// The standard alphabet, strictly: canonical "=" padding, no white space, no stray bits
// in the last symbol. Fails with "Invalid symbol 33, offset 4.", "Invalid input length:
// 5", "Invalid last symbol 108, offset 2." or "Invalid padding".
Expected<std::string> decode_base64_strict(std::string_view text);

// The standard alphabet without padding; a lone last symbol and stray bits are refused
// in the words of the strict decoder.
Expected<std::string> decode_base64_unpadded(std::string_view text);

}  // namespace vemo
