// Argon2 over libargon2: new password hashes with the fixed costs, and the check of a
// password against a PHC string.
#pragma once

#include <string>
#include <string_view>

#include "hash/phc_string.h"
#include "support/expected.h"

namespace vemo {

// Argon2id, version 19, m = 19456 KiB, t = 2, p = 1, 32 bytes, over `salt`; on failure
// the hasher's description.
Expected<std::string> hash_new_password(std::string_view password, std::string_view salt);

// Whether `password` gives the hash `phc` holds; false for anything that is no
// acceptable Argon2 string, and when the hasher cannot run (memory refused).
bool verify_password(std::string_view password, std::string_view phc);

}  // namespace vemo
