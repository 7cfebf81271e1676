// Standard Base64 (RFC 4648 alphabet, "=" padding): how byte strings travel inside JSON.
#pragma once

#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

std::string encode_base64(std::string_view bytes);
// Whitespace anywhere and any number of trailing "=" are accepted.
Expected<std::string> decode_base64(std::string_view text);

}  // namespace vemo
