// The cap on the total unpacked size of an archive the system opens: a few kilobytes of
// deflate can claim gigabytes.
#pragma once

#include <cstdint>

namespace vemo {

inline constexpr uint64_t kDefaultMaxUnpacked = 209715200;  // 200 MiB

// `VEMO_PKG_MAX_UNPACKED` when it is ASCII digits with an optional leading "+" that fit
// in 64 bits (0 included), else the default.
uint64_t pkg_max_unpacked();

}  // namespace vemo
