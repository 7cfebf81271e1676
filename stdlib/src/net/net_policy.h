// std.net opens client connections over TCP and TLS: a package needs the "net" grant for every
// function of the module.
#pragma once

#include <string_view>

namespace vemo {

inline constexpr std::string_view kNetCapability = "net";

}  // namespace vemo
