// The one mapping between runtime values and JSON text. Writing never fails; reading
// builds values straight from the text and reports "{description} at line L column C".
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "support/expected.h"
#include "runtime/value.h"
#include "support/json_text.h"  // append_json_float
#include "support/json_tree.h"

namespace vemo {

// Compact JSON: no whitespace, keys in ascending byte order, structs tagged "__type__".
std::string value_to_json_text(const Value& v);
void encode_json_text(const Value& v, std::string& out);

// The same mapping as a tree, for writers of other formats: numbers keep their kind (an
// integer stays one, a decimal is the number its text reads as, a non-finite float is
// null). Fails with "recursion limit exceeded" when more than `max_depth` arrays and
// objects would be open at once.
Expected<JsonValue> value_to_json(const Value& v, size_t max_depth = std::numeric_limits<size_t>::max());

// Exactly one JSON value, at most 127 arrays or objects open at once, then only
// whitespace.
Expected<Value> parse_json_value(std::string_view text);

}  // namespace vemo
