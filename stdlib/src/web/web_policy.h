// std.web builds the handlers http.serve runs: a package needs the "net" grant for every
// function of the module.
#pragma once

#include <string_view>

namespace vemo {

inline constexpr std::string_view kWebCapability = "net";

}  // namespace vemo
