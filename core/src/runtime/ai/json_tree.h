// What the model answers is read into a JSON tree before it is decoded against a
// declared type, and the mock provider builds its typed answers in one.
#pragma once

#include "runtime/value.h"
#include "support/json_tree.h"

namespace vemo {

// The type-blind conversion: null, bool, numbers (an unsigned integer above the signed
// range becomes a Float), strings, arrays as lists, objects as maps.
Value json_to_value(const JsonValue& j);

}  // namespace vemo
