// Reading a TOML 1.1 document into a Map.
#pragma once

#include <string_view>

#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

// The document as a Map: integers as Int, floats as Float (nan and inf as Null), dates
// and times as a Map holding their text under "$__toml_private_datetime". A fault is
// described as "TOML parse error at line L, column C", the source line, a caret under
// the fault and what is wrong.
Expected<Value> read_toml_document(std::string_view text);

}  // namespace vemo
