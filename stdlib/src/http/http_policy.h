// std.http makes requests and serves them: a package needs the "net" grant for every
// function of the module.
#pragma once

#include <string_view>

namespace vemo {

inline constexpr std::string_view kHttpCapability = "net";

}  // namespace vemo
