// The one mapping between runtime values and JSON text. Writing never fails; reading
// builds values straight from the text and reports "{description} at line L column C".
#pragma once

#include <string>
#include <string_view>

#include "support/expected.h"
#include "interpreter/value.h"
#include "support/json_text.h"  // append_json_float

namespace vemo {

// Compact JSON: no whitespace, keys in ascending byte order, structs tagged "__type__".
std::string value_to_json_text(const Value& v);
void encode_json_text(const Value& v, std::string& out);

// Exactly one JSON value, at most 127 arrays or objects open at once, then only
// whitespace.
Expected<Value> parse_json_value(std::string_view text);

}  // namespace vemo
