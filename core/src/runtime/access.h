// Reading parts of compound values: one index, a slice, one field. Both engines call
// these, so a read and its error text are the same whichever engine runs it. Texts
// count characters, byte strings bytes, lists elements and ranges their values; a
// negative index counts from the end.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

Expected<Value> index_value(const Value& object, const Value& index);

// Absent bounds (null pointers) mean the start and the end. Bounds are clamped, and a
// reversed slice is empty.
Expected<Value> slice_value(const Value& object, const Value* start, const Value* end, bool inclusive);

Expected<Value> field_value(const Value& object, std::string_view name);

}  // namespace vemo
