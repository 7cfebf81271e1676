/*
 * Hands out one loop element per call, chosen by the iterable's tag. Lists, ranges and bytes are
 * indexed by position, strings and maps go through the caller's cursor, and channels and streams
 * are received from. The caller keeps one cursor per loop and passes it back at each step, or the
 * text is rescanned and the keys sorted again.
 */
#include "runtime/iteration.h"

#include "runtime/tasks/receive.h"
#include "support/utf8.h"

namespace vemo {
namespace {

IterStep item(Value v) { return IterStep{IterStep::Kind::Item, std::move(v)}; }

IterStep end() { return IterStep{}; }

IterStep received(Received r) {
  switch (r.kind) {
    case Received::Kind::Item: return item(std::move(r.item));
    case Received::Kind::End: return end();
    case Received::Kind::Failed: return IterStep{IterStep::Kind::Failed, std::move(r.item)};
    default: return IterStep{IterStep::Kind::Cancelled, Value()};
  }
}

IterStep string_element(const Value& text_value, uint64_t position, IterCursor& c) {
  std::string_view text = text_value.as_string();
  if (!c.of.shares_payload_with(text_value) || c.position > position) {
    c.of = text_value;
    c.order.clear();
    c.position = 0;
    c.offset = 0;
  }
  // Resumes from the last character reached. In "aé", position 1 decodes "a" and stops at offset
  // 1; the next character ends at 3, so the item is two bytes.
  while (c.position < position && c.offset < text.size()) {
    utf8_decode(text, c.offset);
    ++c.position;
  }
  if (c.position < position || c.offset >= text.size()) return end();
  // Measured with a separate offset so the cursor stays at this character's start, and asking for
  // the same position again gives the same item.
  size_t next = c.offset;
  utf8_decode(text, next);
  return item(Value::string(text.substr(c.offset, next - c.offset)));
}

IterStep map_element(const Value& map, uint64_t position, IterCursor& c) {
  if (!c.of.shares_payload_with(map) || c.order.size() != map.as_map().size()) {
    // The cursor must hold the map for as long as order points at its entries.
    c.of = map;
    c.order = map.as_map().sorted_entries();
  }
  if (position >= c.order.size()) return end();
  const ValueMap::Entry* e = c.order[position];
  return item(Value::list({Value::string(e->key), e->value}));
}

}  // namespace

IterStep iter_element(const Value& iterable, uint64_t position, const CancelToken& cancel, IterCursor& cursor) {
  switch (iterable.tag()) {
    case Tag::List: {
      const auto& items = iterable.as_list();
      if (position >= items.size()) return end();
      return item(items[position]);
    }
    case Tag::Range: {
      if (position >= static_cast<uint64_t>(iterable.range_count())) return end();
      return item(Value::integer(iterable.range_start() + static_cast<int64_t>(position)));
    }
    case Tag::String: return string_element(iterable, position, cursor);
    case Tag::Bytes: {
      const std::string& data = iterable.as_bytes();
      if (position >= data.size()) return end();
      // The cast keeps high bytes positive: 0xFF gives 255, not -1.
      return item(Value::integer(static_cast<unsigned char>(data[position])));
    }
    case Tag::Map: return map_element(iterable, position, cursor);
    case Tag::Channel: return received(channel_recv(iterable.as_channel(), cancel));
    case Tag::StreamingResult: return received(next_stream_chunk(iterable.as_stream(), cancel));
    default: return IterStep{IterStep::Kind::NotIterable, Value()};
  }
}

}  // namespace vemo
