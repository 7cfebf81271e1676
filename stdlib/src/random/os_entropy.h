// Unpredictable bytes straight from the kernel (getrandom), for tokens and UUIDs: never
// from the seeded generator, so a seed can never make a secret repeat.
#pragma once

#include <cstddef>

#include "support/expected.h"

namespace vemo {

// Fills `size` bytes at `out` with the kernel's bytes (small requests from a per-thread
// page of them that a forked child never shares); on failure the system's description
// of the error.
Expected<bool> fill_os_random(void* out, size_t size);

}  // namespace vemo
