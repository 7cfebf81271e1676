// std.dns asks name servers: a package needs the "net" grant for every
// function of the module.
#pragma once

#include <string_view>

namespace vemo {

inline constexpr std::string_view kDnsCapability = "net";

}  // namespace vemo
