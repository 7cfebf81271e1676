/*
 * Reads one element, a slice or a named field out of a runtime value by switching on its tag.
 * Named lookups in maps, structs and modules meet in member(), whether they come from an index or
 * a field access. A streaming result is first forced to its value, and the same function then runs
 * again on that. Negative positions have the length added; an index still outside fails, while a
 * slice bound is clamped.
 */
#include "runtime/access.h"

#include <limits>
#include <optional>
#include <string>

#include "runtime/value_helpers.h"
#include "support/utf8.h"

namespace vemo {
namespace {

ErrorText cant_index(const Value& object, const Value& index) {
  return error_text("Can't index " + std::string(type_name(object)) + " with " + std::string(type_name(index)));
}

// The byte offset of character `k` of `text` (its size when `k` is the length).
size_t char_offset(std::string_view text, int64_t k) {
  // Characters vary in width, so the text is walked from its start, each decode moving `i` past
  // one character. In "aéb" character 2 begins at byte 3, since "é" takes two bytes.
  size_t i = 0;
  for (int64_t c = 0; c < k && i < text.size(); ++c) utf8_decode(text, i);
  return i;
}

// The element position of index `i` in a sequence of `n`, or nothing when outside.
std::optional<int64_t> element_at(int64_t i, int64_t n) {
  // With n = 3, -1 gives 2 and -3 gives 0, while -4 gives -1 and 3 stays 3, both outside.
  int64_t at = i < 0 ? i + n : i;
  if (at < 0 || at >= n) return std::nullopt;
  return at;
}

// Each text ends with an opening quote, which member() closes after the name.
const char* missing_member_text(Tag t) {
  switch (t) {
    case Tag::Map: return "map has no key '";
    case Tag::Struct: return "struct has no field '";
    default: return "Module has no export '";
  }
}

Expected<Value> member(const Value& object, std::string_view name) {
  // Whatever is not a struct is read through as_map(), modules included, so callers must let only
  // maps, structs and modules through.
  const Value* v = object.is(Tag::Struct) ? object.as_struct().fields.find(name) : object.as_map().find(name);
  if (v) return *v;
  return error_text(missing_member_text(object.tag()) + std::string(name) + "'");
}

// `n` itself is a legal result, because a slice's end is exclusive.
int64_t clamp_index(int64_t i, int64_t n) { return i < 0 ? 0 : (i > n ? n : i); }

// A range is indexed like the list of its values, without building it.
Expected<Value> range_element(const Value& range, const Value& index) {
  if (!index.is_int()) return cant_index(range, index);
  const int64_t count = range.range_count();
  const int64_t i = index.as_int();
  const int64_t at = i < 0 ? count + i : i;  // cannot overflow: count is at least 0
  if (at < 0 || at >= count) return error_text(index_out_of_bounds_text(i, count));
  // For a range of 4 values starting at 5, index -1 gives position 3 and so the value 8.
  return Value::integer(range.range_start() + at);
}

// The length a slice of `object` is measured against; refuses what cannot be sliced.
Expected<int64_t> slice_length(const Value& object) {
  // The units must match those slice_value cuts in: characters, bytes or elements. A range is
  // refused here although it can be indexed.
  switch (object.tag()) {
    case Tag::String: return static_cast<int64_t>(utf8_length(object.as_string()));
    case Tag::Bytes: return static_cast<int64_t>(object.as_bytes().size());
    case Tag::List: return static_cast<int64_t>(object.as_list().size());
    default: return error_text("Can't slice " + std::string(type_name(object)));
  }
}

}  // namespace

Expected<Value> index_value(const Value& object, const Value& index) {
  switch (object.tag()) {
    case Tag::String: {
      if (!index.is_int()) return cant_index(object, index);
      std::string_view text = object.as_string();
      auto n = static_cast<int64_t>(utf8_length(text));
      auto at = element_at(index.as_int(), n);
      if (!at) return error_text(index_out_of_bounds_text(index.as_int(), n));
      size_t offset = char_offset(text, *at);
      // One decode from the start of the character finds its end, so the result holds all of its
      // bytes.
      size_t next = offset;
      utf8_decode(text, next);
      return Value::string(text.substr(offset, next - offset));
    }
    case Tag::Bytes: {
      if (!index.is_int()) return cant_index(object, index);
      const std::string& data = object.as_bytes();
      auto at = element_at(index.as_int(), static_cast<int64_t>(data.size()));
      if (!at) return error_text(index_out_of_bounds_text(index.as_int(), static_cast<int64_t>(data.size())));
      // Going through unsigned char makes bytes from 0x80 up read as 128 to 255, not as negative
      // numbers where char is signed.
      return Value::integer(static_cast<unsigned char>(data[static_cast<size_t>(*at)]));
    }
    case Tag::List: {
      if (!index.is_int()) return cant_index(object, index);
      const auto& items = object.as_list();
      auto at = element_at(index.as_int(), static_cast<int64_t>(items.size()));
      if (!at) return error_text(index_out_of_bounds_text(index.as_int(), static_cast<int64_t>(items.size())));
      return items[static_cast<size_t>(*at)];
    }
    case Tag::Map:
    case Tag::Struct:
    case Tag::Module:
      if (!index.is_string()) return cant_index(object, index);
      return member(object, index.as_string());
    case Tag::Range: return range_element(object, index);
    case Tag::StreamingResult: {
      // A failure to force the result is returned as it is.
      auto forced = force_value(object);
      if (!forced) return forced;
      return index_value(*forced, index);
    }
    default: return cant_index(object, index);
  }
}

Expected<Value> slice_value(const Value& object, const Value* start_bound, const Value* end_bound, bool inclusive) {
  // Forced before the length is measured, since slice_length would refuse the streaming tag.
  if (object.is(Tag::StreamingResult)) [[unlikely]] {
    auto forced = force_value(object);
    if (!forced) return forced;
    return slice_value(*forced, start_bound, end_bound, inclusive);
  }
  auto length = slice_length(object);
  if (!length.ok()) return error_text(std::move(length).error());
  const int64_t n = *length;
  int64_t start = 0;
  if (start_bound) {
    if (!start_bound->is_int()) return error_text("Slice start must be an integer");
    start = start_bound->as_int();
    // With n = 5, -2 becomes 3, while -9 becomes -4 and is then clamped to 0.
    if (start < 0) start += n;
    start = clamp_index(start, n);
  }
  int64_t end = n;
  if (end_bound) {
    if (!end_bound->is_int()) return error_text("Slice end must be an integer");
    end = end_bound->as_int();
    if (end < 0) end += n;
    // The negative end must be resolved before this step: with n = 5, an inclusive -1 becomes 4
    // and then 5, taking in the last element. Stepping first would turn -1 into 0 and empty the
    // slice. The largest integer is left alone, as adding 1 would overflow, and the clamp brings
    // it to n anyway.
    if (inclusive && end != std::numeric_limits<int64_t>::max()) ++end;
    end = clamp_index(end, n);
  }
  // Besides emptying a reversed slice, this keeps the unsigned `to - from` below from wrapping.
  if (end < start) end = start;
  auto from = static_cast<size_t>(start), to = static_cast<size_t>(end);
  switch (object.tag()) {
    case Tag::String: {
      std::string_view text = object.as_string();
      size_t a = char_offset(text, start);
      size_t b = a;
      // Continues from the start's offset, so the text before it is not decoded again.
      for (int64_t c = start; c < end && b < text.size(); ++c) utf8_decode(text, b);
      return Value::string(text.substr(a, b - a));
    }
    case Tag::Bytes: return Value::bytes(object.as_bytes().substr(from, to - from));
    // Only a list reaches this case, because slice_length has refused the tags other than strings,
    // bytes and lists.
    default: {
      const auto& items = object.as_list();
      return Value::list(std::vector<Value>(items.begin() + static_cast<ptrdiff_t>(from),
                                            items.begin() + static_cast<ptrdiff_t>(to)));
    }
  }
}

Expected<Value> field_value(const Value& object, std::string_view name) {
  switch (object.tag()) {
    case Tag::Map:
    case Tag::Struct:
    case Tag::Module: return member(object, name);
    case Tag::StreamingResult: {
      auto forced = force_value(object);
      if (!forced) return forced;
      return field_value(*forced, name);
    }
    default:
      return error_text("Can't access field '" + std::string(name) + "' of " + std::string(type_name(object)));
  }
}

}  // namespace vemo
