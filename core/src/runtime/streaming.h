// The producer side of a `StreamingResult`: text chunks pushed as they arrive, then one
// final outcome. Readers take chunks with `next_stream_chunk` (tasks/receive.h) and wait
// for the outcome with `force_value`.
#pragma once

#include <chrono>
#include <cstddef>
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

// For a producer that keeps what readers have not taken under `limit` bytes: waits until
// it is, or a reader waits for the final value, or `until` passes. False when no reader
// is left: `stream` (the producer's own reference) is the only one.
bool wait_for_stream_room(const Value& stream, size_t limit, std::chrono::steady_clock::time_point until);

}  // namespace vemo
