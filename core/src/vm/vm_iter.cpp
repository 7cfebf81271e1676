// Iteration, collections and text: the handlers behind `for` loops, counted loops,
// list and range literals, interpolated strings and templates.
#include <limits>

#include "interpreter/shared_cell.h"
#include "interpreter/tasks/receive.h"
#include "interpreter/template_markers.h"
#include "interpreter/value_helpers.h"
#include "interpreter/value_text.h"
#include "support/utf8.h"
#include "vm/vm_data.h"

namespace vemo {
namespace {

VmExpected<std::optional<Value>> received(Received r) {
  switch (r.kind) {
    case Received::Kind::Item: return std::optional<Value>(std::move(r.item));
    case Received::Kind::End: return std::optional<Value>();
    default: return cancelled_error();
  }
}

// A `for` loop steps through a string or a map by position; the character offset or
// the key order of the last step is kept per thread, so a loop costs one pass, not one
// per step. The cache holds the iterated value itself: while it does, the payload is
// shared and so never changes in place.
struct StepCache {
  Value of;
  uint64_t position = 0;  // strings: the character reached
  size_t offset = 0;      // strings: its byte offset
  std::vector<const ValueMap::Entry*> order;  // maps: the entries by key
};
thread_local StepCache step_cache;

std::optional<Value> string_element(const Value& text_value, uint64_t position) {
  const std::string& text = text_value.as_string();
  StepCache& c = step_cache;
  if (!c.of.shares_payload_with(text_value) || c.position > position) {
    c.of = text_value;
    c.order.clear();
    c.position = 0;
    c.offset = 0;
  }
  while (c.position < position && c.offset < text.size()) {
    utf8_decode(text, c.offset);
    ++c.position;
  }
  if (c.position < position || c.offset >= text.size()) return std::nullopt;
  size_t next = c.offset;
  utf8_decode(text, next);
  return Value::string(text.substr(c.offset, next - c.offset));
}

std::optional<Value> map_element(const Value& map, uint64_t position) {
  StepCache& c = step_cache;
  if (!c.of.shares_payload_with(map) || c.order.size() != map.as_map().size()) {
    c.of = map;
    c.order = map.as_map().sorted_entries();
  }
  if (position >= c.order.size()) return std::nullopt;
  const ValueMap::Entry* e = c.order[position];
  return Value::list({Value::string(e->key), e->value});
}

}  // namespace

Expected<Value> iter_length(const Value& v) {
  switch (v.tag()) {
    case Tag::String: return Value::integer(static_cast<int64_t>(utf8_length(v.as_string())));
    case Tag::List: return Value::integer(static_cast<int64_t>(v.as_list().size()));
    case Tag::Map: return Value::integer(static_cast<int64_t>(v.as_map().size()));
    default: return error_text("can't iterate over " + std::string(type_name(v)));
  }
}

VmExpected<std::optional<Value>> iter_element(const Value& iterable, uint64_t position, const CancelToken& cancel) {
  switch (iterable.tag()) {
    case Tag::String: return string_element(iterable, position);
    case Tag::List: {
      const auto& items = iterable.as_list();
      if (position >= items.size()) return std::optional<Value>();
      return std::optional<Value>(items[position]);
    }
    case Tag::Bytes: {
      const std::string& data = iterable.as_bytes();
      if (position >= data.size()) return std::optional<Value>();
      return std::optional<Value>(Value::integer(static_cast<unsigned char>(data[position])));
    }
    case Tag::Range: {
      int64_t start = iterable.range_start();
      if (position >= static_cast<uint64_t>(range_length(start, iterable.range_end()))) return std::optional<Value>();
      return std::optional<Value>(Value::integer(start + static_cast<int64_t>(position)));
    }
    case Tag::Map: return map_element(iterable, position);
    case Tag::Channel: return received(channel_recv(iterable.as_channel(), cancel));
    case Tag::StreamingResult: return received(stream_chunk_recv(iterable.as_stream(), cancel));
    default: return vm_error_new(cant_iterate_text(iterable));
  }
}

VmExpected<bool> iter_next(VmState& state, uint64_t base, uint64_t coll, uint64_t idx) {
  const Value& idx_slot = state.stack[base + idx];
  const bool idx_in_cell = idx_slot.is(Tag::Cell);
  Value position_value = idx_in_cell ? idx_slot.as_cell().get() : idx_slot;
  if (!position_value.is_int()) return vm_internal_error("loop position is not an int");
  const auto position = static_cast<uint64_t>(position_value.as_int());
  const Value& coll_slot = state.stack[base + coll];
  auto element = coll_slot.is(Tag::Cell) ? iter_element(coll_slot.as_cell().get(), position, state.cancel_token)
                                         : iter_element(coll_slot, position, state.cancel_token);
  if (!element.ok()) return std::move(element.error());
  if (!element.value()) return false;
  Value next = Value::integer(static_cast<int64_t>(position + 1));
  Value& slot = state.stack[base + idx];
  if (idx_in_cell) {
    slot.as_cell().set(std::move(next));
  } else {
    slot = std::move(next);
  }
  state.stack.push_back(std::move(*element.value()));
  return true;
}

Expected<std::pair<int64_t, int64_t>> count_loop_init(const Value& start, const Value& end, uint8_t inclusive,
                                                      uint8_t call_form) {
  if (!start.is_int() || !end.is_int()) {
    if (call_form & 1) return error_text("range needs integer arguments");
    return error_text(range_bounds_text(start, end));
  }
  // An inclusive end at the largest `Int` stays exclusive, as in the range value itself.
  const int extra = end.as_int() == std::numeric_limits<int64_t>::max() ? 0 : inclusive;
  // Bounds near both ends of the integers give a count beyond any `Int`; it is held at
  // the largest one, which still never hands out a value past the end.
  __int128 count = static_cast<__int128>(end.as_int()) - start.as_int() + extra;
  if (count < 0) count = 0;
  if (count > std::numeric_limits<int64_t>::max()) count = std::numeric_limits<int64_t>::max();
  return std::pair<int64_t, int64_t>(start.as_int(), static_cast<int64_t>(count));
}

Expected<Value> make_range_value(const Value& start, const Value& end, bool inclusive) {
  if (!start.is_int() || !end.is_int()) return error_text(range_bounds_text(start, end));
  int64_t stop = end.as_int();
  if (inclusive && stop != std::numeric_limits<int64_t>::max()) ++stop;
  if (start.as_int() > stop) stop = start.as_int();
  return Value::range(start.as_int(), stop);
}

Expected<Value> index_range(const Value& range, const Value& index) {
  if (!index.is_int()) return error_text("Can't index list with " + std::string(type_name(index)));
  const int64_t start = range.range_start();
  const int64_t n = range_length(start, range.range_end());
  const int64_t i = index.as_int();
  const int64_t at = i < 0 ? (i < -n ? -1 : i + n) : i;
  if (at < 0 || at >= n) return error_text(index_out_of_bounds_text(i, n));
  return Value::integer(start + at);
}

Value concat_top(ValueStack& stack, uint64_t n) {
  if (n > stack.size()) n = stack.size();
  std::string out;
  for (size_t i = stack.size() - n; i < stack.size(); ++i) append_display(out, stack[i]);
  stack.truncate(stack.size() - n);
  return Value::string(std::move(out));
}

Value append_text(Value acc, const Value& v) {
  if (acc.is_string()) {
    std::string& text = acc.string_mut();
    if (v.is_string()) {
      text += v.as_string();
    } else {
      append_display(text, v);
    }
    return acc;
  }
  std::string out = display_value(acc);
  append_display(out, v);
  return Value::string(std::move(out));
}

Value template_input(const Value& v) {
  std::string out;
  append_input_part(out, display_value(v));
  return Value::string(std::move(out));
}

}  // namespace vemo
