// Channel operations, and taking the next text chunk from a model stream as `for` loops
// do. With a cancellation token a wait wakes every 10 ms to look at it; a token already
// set cancels before anything else happens.
#pragma once

#include "runtime/task_state.h"

namespace vemo {

// A stream that ended in an error is `Failed` once its chunks are taken, with the error
// text as a `String` in `item`.
struct Received {
  enum class Kind { Item, End, Cancelled, Failed };
  Kind kind = Kind::End;
  Value item;
};

// End: the channel is closed and empty.
Received channel_recv(ChannelState& channel, const CancelToken& token);
// Never waits. End when nothing is queued; `closed` tells whether the channel was closed.
Received channel_try_recv(ChannelState& channel);
Received next_stream_chunk(StreamingState& stream, const CancelToken& token);

enum class SendResult { Sent, Closed, Cancelled };
// The value is consumed whatever the result.
SendResult channel_send(ChannelState& channel, Value value, const CancelToken& token);
void close_channel(ChannelState& channel);

Value new_channel(size_t capacity);

// Waits for the first value any of `channels` holds, scanning them in order each time;
// End when all are closed and empty (or there are none).
Received select_recv(const std::vector<Value>& channels, const CancelToken& token);

}  // namespace vemo
