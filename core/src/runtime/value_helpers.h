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

// The Ints of `start..end`, or of `start..=end` when `added` is 1: `count` of them from
// `start` on (end - start + added), counted without overflow, none when the end comes
// first. Every range value and counted loop takes its count from here; a range of more
// Ints than the largest Int counts is refused ("range {start}..{end} has more values than
// an Int can count"), never cut short.
struct CountedRange {
  int64_t start = 0;
  int64_t count = 0;
};
Expected<CountedRange> counted_range(int64_t start, int64_t end, uint8_t added);
// The same of two bounds that must be Ints ("Range bounds must be integers, ...").
Expected<CountedRange> counted_range(const Value& start, const Value& end, uint8_t added);

// `start..end` or `start..=end` as a range value.
Expected<Value> make_range_value(const Value& start, const Value& end, bool inclusive);

// "Can't iterate over {type}"
std::string cant_iterate_text(const Value& v);

// The message of a raised value: a string as it is, a map's "message", else its
// display text.
std::string error_message_text(const Value& v);

}  // namespace vemo
