// Entry names of zip archives that do not say they are UTF-8 are in IBM code page 437.
#pragma once

#include <string>
#include <string_view>

namespace vemo::archive {

// The name as UTF-8 text; ASCII bytes stand for themselves.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace vemo::archive
