// The `for` loop step both engines share: what each kind hands out at a position.
#include "runtime/iteration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "runtime/task_state.h"
#include "runtime/value_helpers.h"
#include "runtime/value_text.h"
#include "value_builders.h"

namespace vemo {
namespace {
using namespace test;

// Every element a loop over `v` meets, as one debug text, and how it ended.
std::string walk(const Value& v, const CancelToken& cancel = nullptr) {
  // One cursor lives for the whole walk, as in a real loop, so whatever a step remembers is there
  // for the next position.
  IterCursor cursor;
  std::string out;
  // The loop has no bound of its own and relies on iter_element to report something other than
  // Item. An open channel without a cancel token would therefore never finish the walk.
  for (uint64_t i = 0;; ++i) {
    IterStep step = iter_element(v, i, cancel, cursor);
    switch (step.kind) {
      case IterStep::Kind::Item: out += (out.empty() ? "" : " ") + display_value(step.item); break;
      case IterStep::Kind::End: return out;
      case IterStep::Kind::Cancelled: return out + " | cancelled";
      case IterStep::Kind::NotIterable: return out + "| " + cant_iterate_text(v);
    }
  }
}

// Value::adopt takes over the freshly allocated state, so nothing here deletes it. Pass closed as
// true when the walk should end once the queue is drained.
Value channel_of(std::initializer_list<Value> items, bool closed) {
  auto* channel = new ChannelState;
  channel->queue = items;
  channel->closed = closed;
  return Value::adopt(Tag::Channel, channel);
}

// Strings step by character, so the two-byte "ñ" is one item, and bytes step as integers. Maps
// hand out [key, value] pairs in key order with capitals first, so "B" precedes "a". Ranges leave
// out their end, and one that runs backwards is empty.
TEST(Iteration, EachKindStepsByPosition) {
  struct Row {
    Value iterable;
    const char* walked;
  } rows[] = {
      {S("añb"), "a ñ b"},
      {S(""), ""},
      {M({{"b", I(1)}, {"a", I(2)}, {"B", I(3)}}), "[B, 3] [a, 2] [b, 1]"},
      {Bytes("\x01\xff"), "1 255"},
      {R(3, 6), "3 4 5"},
      {R(5, 2), ""},
      {L({I(1), L({})}), "1 []"},
      {channel_of({I(1), S("two")}, true), "1 two"},
      {I(5), "| Can't iterate over int"},
      {St("P", {}), "| Can't iterate over struct"},
  };
  for (const Row& row : rows) EXPECT_EQ(walk(row.iterable), row.walked) << display_value(row.iterable);
}

TEST(Iteration, OneCursorServesLoopsOverDifferentValuesInTurn) {
  IterCursor cursor;
  Value a = S("xyz"), b = S("pq"), m = M({{"k", I(1)}, {"j", I(2)}});
  auto at = [&](const Value& v, uint64_t i) { return display_value(iter_element(v, i, nullptr, cursor).item); };
  // The reads jump between values and go backwards on purpose: a cursor still holding state from
  // "xyz" must not leak into "pq" or the map, and position 1 after position 2 must not continue
  // from where it stood.
  EXPECT_EQ(at(a, 2), "z");
  EXPECT_EQ(at(b, 0), "p");
  // In key order j is at position 0 and k at position 1, whatever the order of insertion.
  EXPECT_EQ(at(m, 1), "[k, 1]");
  EXPECT_EQ(at(a, 1), "y");
  EXPECT_EQ(at(a, 0), "x");
  EXPECT_EQ(iter_element(b, 2, nullptr, cursor).kind, IterStep::Kind::End);
}

TEST(Iteration, AWaitOnAChannelGivesUpWhenCancelled) {
  // The flag is set before the walk starts, so an empty open channel returns at once instead of
  // waiting for a sender.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(walk(channel_of({}, false), cancel), " | cancelled");
  // A cancelled loop takes nothing, even a value already queued.
  Value queued = channel_of({I(7)}, false);
  EXPECT_EQ(walk(queued, cancel), " | cancelled");
  // The size shows that the item stayed in the queue, which the walked text alone could not tell
  // apart from an item taken and dropped.
  EXPECT_EQ(queued.as_channel().queue.size(), 1u);
}

}  // namespace
}  // namespace vemo
