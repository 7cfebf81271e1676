// The producer side of a `StreamingResult`: text chunks pushed as they arrive, then one
// final outcome. Readers take chunks with `next_stream_chunk` (tasks/receive.h) and wait
// for the outcome with `force_value`.
#pragma once

#include <string>

#include "runtime/task_state.h"

namespace vemo {

// A pending stream with no chunks yet.
Value new_streaming_result();

// Appends one chunk and wakes every reader.
void push_stream_chunk(StreamingState& state, std::string text);

// Stores the final value or error text (replacing any stored before), marks the stream
// done and wakes every reader.
void complete_streaming_result(StreamingState& state, Expected<Value> outcome);

}  // namespace vemo
