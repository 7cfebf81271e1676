// Standard Base64 (RFC 4648 alphabet) with strict decoding: canonical "=" padding, no
// whitespace, no stray bits in the last symbol. A refusal says why, with the byte and
// its offset, in the codec's own words.
#pragma once

#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

std::string base64_encode_padded(std::string_view bytes);
// "Invalid symbol 33, offset 4.", "Invalid input length: 5", "Invalid last symbol 108,
// offset 2." or "Invalid padding".
Expected<std::string> base64_decode_strict(std::string_view text);

// The same alphabet without padding, as PHC strings write salts and hashes; decoding
// refuses a lone last symbol and stray bits.
std::string base64_encode_unpadded(std::string_view bytes);
Expected<std::string> base64_decode_unpadded(std::string_view text);

}  // namespace vemo
