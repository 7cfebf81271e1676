/*
 * Lets a producer fill a stream, finish it and hold back while readers are behind. Pushing and
 * completing change the state under its lock and signal `changed` once the lock is dropped;
 * wait_for_stream_room sleeps on that same condition variable and checks everything again after
 * each wake-up.
 */
#include "runtime/streaming.h"

#include <algorithm>

#include "runtime/outcome.h"

namespace vemo {

Value new_streaming_result() { return Value::adopt(Tag::StreamingResult, new StreamingState); }

void push_stream_chunk(StreamingState& state, std::string text) {
  {
    std::lock_guard guard(state.lock);
    state.queued_bytes += text.size();
    state.chunks.push_back(std::move(text));
  }
  state.changed.notify_all();
}

void complete_streaming_result(StreamingState& state, Expected<Value> outcome) {
  std::optional<Value> error_value;
  if (!outcome.ok()) error_value = take_error_value(outcome.error());
  // Declared outside the locked block, so an outcome that gets replaced is destroyed only after
  // the lock is dropped.
  std::optional<Expected<Value>> previous;
  {
    std::lock_guard guard(state.lock);
    previous = std::exchange(state.final_result, std::move(outcome));
    state.error_value = std::move(error_value);
    state.done = true;
  }
  state.changed.notify_all();
}

bool wait_for_stream_room(const Value& stream, size_t limit, std::chrono::steady_clock::time_point until) {
  // A reader that lets go of the stream wakes no one: look again now and then.
  constexpr auto kLookAgain = std::chrono::milliseconds(100);
  StreamingState& state = stream.as_stream();
  std::unique_lock lock(state.lock);
  for (;;) {
    if (state.refs.load(std::memory_order_acquire) <= 1) return false;
    if (state.queued_bytes < limit || state.value_waiters > 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    // With 250 ms left and no signal, the waits last at most about 100, 100 and 50 ms, and then
    // the result is true even though the queue is still full.
    state.changed.wait_until(lock, std::min(until, now + kLookAgain));
  }
}

}  // namespace vemo
