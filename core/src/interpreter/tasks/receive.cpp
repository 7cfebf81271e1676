/*
 * Blocks until a channel or stream has an item, has ended, or the waiting task is cancelled. Both
 * receivers hold the state's mutex and sleep in wait_until, then look at the queue before the end
 * flag, so items queued before a close are still delivered.
 */
#include "interpreter/tasks/receive.h"

#include <chrono>
#include <mutex>

namespace vemo {
namespace {

// Waits on `cv` until `ready`; false when the token was set first.
template <class Ready>
bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const CancelToken& token,
                Ready ready) {
  // Readiness is tested before the token, so an available item is returned even to a cancelled
  // task.
  while (!ready()) {
    if (token) {
      if (cancel_requested(token)) return false;
      // The time limit gets the flag polled again even if nobody notifies `cv`.
      cv.wait_for(lock, std::chrono::milliseconds(10));
    } else {
      cv.wait(lock);
    }
  }
  return true;
}

}  // namespace

Received channel_recv(ChannelState& channel, const CancelToken& token) {
  std::unique_lock lock(channel.lock);
  if (!wait_until(lock, channel.can_recv, token, [&] { return !channel.queue.empty() || channel.closed; })) {
    return Received{Received::Kind::Cancelled, Value()};
  }
  if (channel.queue.empty()) return Received{Received::Kind::End, Value()};
  Value v = std::move(channel.queue.front());
  channel.queue.pop_front();
  // Unlocking first spares the woken sender from blocking on this mutex.
  lock.unlock();
  channel.can_send.notify_one();
  return Received{Received::Kind::Item, std::move(v)};
}

Received stream_chunk_recv(StreamingState& stream, const CancelToken& token) {
  std::unique_lock lock(stream.lock);
  if (!wait_until(lock, stream.changed, token, [&] { return !stream.chunks.empty() || stream.done; })) {
    return Received{Received::Kind::Cancelled, Value()};
  }
  if (stream.chunks.empty()) return Received{Received::Kind::End, Value()};
  Value v = Value::string(std::move(stream.chunks.front()));
  stream.chunks.pop_front();
  return Received{Received::Kind::Item, std::move(v)};
}

}  // namespace vemo
