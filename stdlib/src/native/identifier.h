// Whether a text can name something in a script: the names of `vemo.json` must.
#pragma once

#include <string_view>

namespace vemo {

// A Unicode letter (the Alphabetic property) or "_", then letters, numeric characters
// (any of the numeric categories, such as the superscript two) or "_". Not the empty text.
bool is_identifier(std::string_view text);

}  // namespace vemo
