// The argument positions that capability rows judge as paths against a package's scopes.
#pragma once

#include <cstdint>

namespace vemo {

inline constexpr uint32_t kFirstArgIsPath[] = {0};
inline constexpr uint32_t kSecondArgIsPath[] = {1};
inline constexpr uint32_t kBothArgsArePaths[] = {0, 1};

}  // namespace vemo
