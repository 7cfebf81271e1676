#include "runtime/streaming.h"

#include "runtime/outcome.h"

namespace vemo {

Value new_streaming_result() { return Value::adopt(Tag::StreamingResult, new StreamingState); }

void push_stream_chunk(StreamingState& state, std::string text) {
  {
    std::lock_guard guard(state.lock);
    state.chunks.push_back(std::move(text));
  }
  state.changed.notify_all();
}

void complete_streaming_result(StreamingState& state, Expected<Value> outcome) {
  std::optional<Value> error_value;
  if (!outcome.ok()) error_value = take_error_value(outcome.error());
  std::optional<Expected<Value>> previous;
  {
    std::lock_guard guard(state.lock);
    previous = std::exchange(state.final_result, std::move(outcome));
    state.error_value = std::move(error_value);
    state.done = true;
  }
  state.changed.notify_all();
}

}  // namespace vemo
