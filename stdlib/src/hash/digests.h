// SHA-256, SHA-1 and HMAC-SHA-256 of bytes in memory, through libcrypto.
#pragma once

#include <string>
#include <string_view>

namespace vemo {

std::string sha256_digest(std::string_view data);
std::string sha1_digest(std::string_view data);
std::string hmac_sha256_digest(std::string_view key, std::string_view message);

}  // namespace vemo
