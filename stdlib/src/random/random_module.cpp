/*
 * Serves std.random from two sources that stay apart. Reproducible draws lock the shared
 * RandomState and advance its one generator, so threads use up a single sequence, and seeding
 * replaces that generator's state under the same lock. Byte and token requests settle a count in
 * byte_count, fetch the data through os_bytes and never touch the generator.
 */
#include "random/random_module.h"

#include <string>
#include <utility>
#include <vector>

#include "runtime/binary_op.h"
#include "native/exports.h"
#include "random/generator.h"
#include "random/os_entropy.h"
#include "support/base64.h"

namespace vemo {
namespace {

// Every Int is a usable seed: the cast keeps its bits, so -1 expands as 2^64 - 1.
Expected<Value> seed(NativeCall& call) {
  auto n = call.integer(0, "an integer");
  if (!n) return ErrorText{std::move(n).error()};
  RandomState& state = RandomState::get();
  auto lock = state.lock();
  state.generator().s = splitmix64_expand(static_cast<uint64_t>(*n));
  return Value::null();
}

Expected<Value> draw_int(NativeCall& call) {
  constexpr std::string_view kBounds = "(low, high) integers";
  auto low = call.integer(0, kBounds);
  if (!low) return ErrorText{std::move(low).error()};
  auto high = call.integer(1, kBounds);
  if (!high) return ErrorText{std::move(high).error()};
  if (*high < *low)
    return call.fail("low (" + std::to_string(*low) + ") > high (" + std::to_string(*high) + ")");
  // A single possible answer uses up no draw, so the sequence stays where it was.
  if (*high == *low) return Value::integer(*low);
  // Wraps to 0 for the whole Int range, where every draw is used as it comes.
  const uint64_t size = static_cast<uint64_t>(*high) - static_cast<uint64_t>(*low) + 1;
  RandomState& state = RandomState::get();
  uint64_t offset;
  {
    auto lock = state.lock();
    // below() gets only sizes of 2 and up here: equal bounds have already returned, and 0 goes to
    // next().
    offset = size == 0 ? state.generator().next() : state.generator().below(size);
  }
  // Added as unsigned, where wrapping is defined: for (-3, 3) the size is 7, and an offset of 5
  // gives 2^64 - 3 + 5, which wraps to 2.
  return Value::integer(static_cast<int64_t>(static_cast<uint64_t>(*low) + offset));
}

Expected<Value> draw_float(NativeCall&) {
  RandomState& state = RandomState::get();
  uint64_t v;
  {
    auto lock = state.lock();
    v = state.generator().next();
  }
  // The top 53 bits fit a double exactly, so the result runs from 0 to 1 - 2^-53 and never rounds
  // up to 1.
  return Value::floating(static_cast<double>(v >> 11) * 0x1.0p-53);
}

Expected<Value> choice(NativeCall& call) {
  auto list = call.tagged(0, Tag::List, "a non-empty list");
  if (!list) return ErrorText{std::move(list).error()};
  const std::vector<Value>& items = (*list)->as_list();
  if (items.empty()) return call.fail("empty list");
  if (items.size() == 1) return items[0];
  RandomState& state = RandomState::get();
  uint64_t at;
  {
    auto lock = state.lock();
    at = state.generator().below(items.size());
  }
  return items[at];
}

Expected<Value> shuffle(NativeCall& call) {
  auto list = call.tagged(0, Tag::List, "a list");
  if (!list) return ErrorText{std::move(list).error()};
  // A copy, so the caller's list keeps its order.
  std::vector<Value> items = (*list)->as_list();
  if (items.size() >= 2) {
    RandomState& state = RandomState::get();
    auto lock = state.lock();
    // Fisher-Yates from the end: position i - 1 swaps with one of the first i, itself included.
    // Three items take below(3), then below(2). The lock spans the loop, so no other thread's
    // draws fall in between.
    for (size_t i = items.size(); i >= 2; --i) std::swap(items[i - 1], items[state.generator().below(i)]);
  }
  return Value::list(std::move(items));
}

// A count of bytes to take from the kernel, or the call's own refusal.
// `fallback` stands for a missing argument when it is not negative.
Expected<size_t> byte_count(NativeCall& call, int64_t fallback, std::string_view integer,
                            std::string_view non_negative) {
  int64_t n = fallback;
  // bytes passes -1 and so always reads its argument; token passes 32 and reads it only when
  // given.
  if (fallback < 0 || call.has(0)) {
    auto given = call.integer(0, integer);
    if (!given) return ErrorText{std::move(given).error()};
    n = *given;
  }
  // Tested before the cast below, which would turn -1 into a huge count.
  if (n < 0) return call.needs(non_negative);
  // Refused before the allocation, which would otherwise end the process.
  if (static_cast<uint64_t>(n) > kMaxTextBytes) return call.fail("the result would be too large");
  return static_cast<size_t>(n);
}

Expected<std::string> os_bytes(NativeCall& call, size_t count) {
  std::string bytes(count, '\0');
  if (count == 0) return bytes;
  auto filled = fill_os_random(bytes.data(), count);
  if (!filled) return call.fail("OS entropy unavailable: " + filled.error());
  return bytes;
}

Expected<Value> bytes(NativeCall& call) {
  auto count = byte_count(call, -1, "an integer count", "a non-negative count");
  if (!count) return ErrorText{std::move(count).error()};
  auto data = os_bytes(call, *count);
  if (!data) return ErrorText{std::move(data).error()};
  return Value::bytes(std::move(*data));
}

Expected<Value> token(NativeCall& call) {
  auto count = byte_count(call, 32, "an integer byte count", "a non-negative byte count");
  if (!count) return ErrorText{std::move(count).error()};
  auto data = os_bytes(call, *count);
  if (!data) return ErrorText{std::move(data).error()};
  // Three bytes make four characters and nothing pads the end, so the default 32 bytes give 43.
  return Value::string(encode_base64(*data, Base64Form::UrlUnpadded));
}

}  // namespace

void module_init_random(ValueMap& exports) {
  ExportBuilder random(exports, "random");
  random.function("seed", 1, seed);
  random.function("int", 2, draw_int);
  random.function("float", 0, draw_float);
  random.function("choice", 1, choice);
  random.function("shuffle", 1, shuffle);
  random.function("bytes", 1, bytes);
  random.function("token", 0, token);
}

}  // namespace vemo
