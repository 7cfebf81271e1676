#include "runtime/streaming.h"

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
  std::optional<Expected<Value>> previous;
  {
    std::lock_guard guard(state.lock);
    previous = std::exchange(state.final_result, std::move(outcome));
    state.done = true;
  }
  state.changed.notify_all();
}

}  // namespace vemo
