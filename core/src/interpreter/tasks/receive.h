// Taking the next value from a channel or the next text chunk from a model stream, as
// `for` loops over them do. With a cancellation token the wait wakes every 10 ms.
#pragma once

#include "interpreter/task_state.h"

namespace vemo {

struct Received {
  enum class Kind { Item, End, Cancelled };
  Kind kind = Kind::End;
  Value item;
};

Received channel_recv(ChannelState& channel, const CancelToken& token);
Received stream_chunk_recv(StreamingState& stream, const CancelToken& token);

}  // namespace vemo
