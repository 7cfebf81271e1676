// Small value helpers that the tree-walker and the VM share, so a literal, `bnot`, an
// index error or an error's message text means the same on both engines.
#pragma once

#include <cstdint>
#include <string>

#include "support/expected.h"
#include "runtime/value.h"

namespace vemo {

struct Literal;

Value literal_value(const Literal& literal);

// `bnot`: an `Int` complemented, or every byte of `Bytes`.
Expected<Value> bit_not_value(const Value& v);

// "index {} is out of bounds (len {})"
std::string index_out_of_bounds_text(int64_t index, int64_t length);

// "Range bounds must be integers, got {start type} and {end type}"
std::string range_bounds_text(const Value& start, const Value& end);

// `start..end` or `start..=end`. An inclusive end at the largest `Int` stays exclusive,
// and a range that ends before it starts is the empty range at its start.
Expected<Value> make_range_value(const Value& start, const Value& end, bool inclusive);

// What a `for` loop over the range expression `start..end` hands out: `count` Ints from
// `start` on, where the count is end - start + `added` (1 for `..=`). Unlike the range
// value, an inclusive end at the largest `Int` is counted too; a count no `Int` holds is
// kept at the largest one.
struct CountedRange {
  int64_t start = 0;
  int64_t count = 0;
};
Expected<CountedRange> counted_range(const Value& start, const Value& end, uint8_t added);

// "Can't iterate over {type}"
std::string cant_iterate_text(const Value& v);

// The message of a raised value: a string as it is, a map's "message", else its
// display text.
std::string error_message_text(const Value& v);

}  // namespace vemo
