// A value as the JSON tree the format writers render: what JSON encoding makes of each
// kind of value, so toml and yaml text say of a value what json text says.
#pragma once

#include <cstddef>

#include "support/json_tree.h"
#include "interpreter/value.h"
#include "support/expected.h"

namespace vemo {

// No text nests arrays and objects deeper than its reader takes back.
inline constexpr size_t kFormatMaxDepth = 128;

// Null, bools, numbers (a decimal as the number its text reads as, a non-finite float as
// null), strings, bytes as Base64, lists, maps and structs (with "__type__") as objects,
// a cell as what it holds (null inside itself), anything else as its display text.
// Fails with "recursion limit exceeded" past kFormatMaxDepth levels.
Expected<JsonValue> value_to_json_tree(const Value& v);

}  // namespace vemo
