// The module "std.hash": SHA-256, SHA-1 and HMAC-SHA-256 digests, and Argon2id password
// hashes in PHC strings.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_hash(ValueMap& exports);

}  // namespace vemo
