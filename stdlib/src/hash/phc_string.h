// Argon2 password hashes in the PHC string form:
// $argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>, salt and hash in unpadded Base64.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemo {

enum class Argon2Variant : uint8_t { D = 0, I = 1, ID = 2 };

struct PhcHash {
  Argon2Variant variant = Argon2Variant::ID;
  uint32_t version = 19;
  uint32_t memory_kib = 19456;
  uint32_t passes = 2;
  uint32_t lanes = 1;
  std::string data;  // associated data ("data=")
  std::string salt;
  std::string hash;
};

// The most a string may ask of `hash.verify`: strings beyond these are answered false
// instead of being computed, so a stored string cannot make a check take gigabytes or
// minutes.
inline constexpr uint32_t kMaxVerifyMemoryKib = 256 * 1024;
inline constexpr uint32_t kMaxVerifyPasses = 16;
inline constexpr uint64_t kMaxVerifyWorkKib = 1024 * 1024;  // memory times passes

// The hash a string describes, or nothing when it is no well-formed Argon2 PHC string.
std::optional<PhcHash> parse_phc(std::string_view text);

std::string format_phc(const PhcHash& hash);

}  // namespace vemo
