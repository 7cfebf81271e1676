/*
 * Values pass through a queue guarded by its channel's mutex: a sender waits for room, pushes and
 * signals, and a receiver waits for an item, pops and signals the room back. A receiver on several
 * channels registers one shared waiter with each, and a send or close flags it. Closing refuses
 * further sends but leaves queued values to be taken. Stream chunks follow the same wait, pop and
 * signal pattern, with an error reported after the last chunk.
 */
#include "runtime/tasks/receive.h"

#include <chrono>
#include <mutex>

#include "runtime/outcome.h"

namespace vemo {
namespace {

constexpr auto kCancelSlice = std::chrono::milliseconds(10);

// Waits on `cv` until `ready`; false when the token is set first (it is looked at before
// `ready`, so a cancelled waiter gives up even when it could go on).
template <class Ready>
bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const CancelToken& token,
                Ready ready) {
  for (;;) {
    if (cancel_requested(token)) return false;
    if (ready()) return true;
    if (token) {
      // Setting the token notifies no condition variable by itself, so the wait is cut into slices
      // and both conditions are looked at again after each.
      cv.wait_until(lock, std::chrono::steady_clock::now() + kCancelSlice);
    } else {
      cv.wait(lock);
    }
  }
}

// The caller holds the channel's lock, so the order is channel, then waiter. `select_recv` drops
// the waiter's lock before it locks a channel; holding both the other way round could deadlock.
void wake_select_waiters(ChannelState& channel) {
  for (const auto& waiter : channel.select_waiters) {
    {
      std::lock_guard guard(waiter->lock);
      waiter->ready = true;
    }
    waiter->woken.notify_all();
  }
}

// Takes the oldest value; the channel's lock is held.
Value take_front(ChannelState& channel) {
  Value v = std::move(channel.queue.front());
  channel.queue.pop_front();
  // One pop frees one place, so one sender is woken. With capacity 0 senders never wait for room.
  if (channel.capacity != 0) channel.can_send.notify_one();
  return v;
}

}  // namespace

Value new_channel(size_t capacity) {
  auto* state = new ChannelState;
  state->capacity = capacity;
  return Value::adopt(Tag::Channel, state);
}

Received channel_recv(ChannelState& channel, const CancelToken& token) {
  std::unique_lock lock(channel.lock);
  if (!wait_until(lock, channel.can_recv, token, [&] { return !channel.queue.empty() || channel.closed; })) {
    return Received{Received::Kind::Cancelled, Value()};
  }
  // The wait ended on an item or a close, so an empty queue here means closed.
  if (channel.queue.empty()) return Received{Received::Kind::End, Value()};
  return Received{Received::Kind::Item, take_front(channel)};
}

Received channel_try_recv(ChannelState& channel) {
  std::lock_guard guard(channel.lock);
  if (channel.queue.empty()) return Received{Received::Kind::End, Value()};
  return Received{Received::Kind::Item, take_front(channel)};
}

SendResult channel_send(ChannelState& channel, Value value, const CancelToken& token) {
  std::unique_lock lock(channel.lock);
  bool room = wait_until(lock, channel.can_send, token, [&] {
    // Capacity 0 means no limit. With capacity 2, a send waits while two values are queued and
    // goes on once one is taken.
    return channel.closed || channel.capacity == 0 || channel.queue.size() < channel.capacity;
  });
  if (!room) return SendResult::Cancelled;
  if (channel.closed) return SendResult::Closed;
  channel.queue.push_back(std::move(value));
  channel.can_recv.notify_one();
  wake_select_waiters(channel);
  return SendResult::Sent;
}

void close_channel(ChannelState& channel) {
  std::lock_guard guard(channel.lock);
  channel.closed = true;
  channel.can_recv.notify_all();
  channel.can_send.notify_all();
  wake_select_waiters(channel);
}

Received select_recv(const std::vector<Value>& channels, const CancelToken& token) {
  if (channels.empty()) return Received{};
  auto waiter = std::make_shared<SelectWaiter>();
  for (const Value& ch : channels) {
    ChannelState& c = ch.as_channel();
    std::lock_guard guard(c.lock);
    // Registered before the first scan: a send to a channel already scanned leaves `ready` set, so
    // the wait below ends at once instead of missing it.
    c.select_waiters.push_back(waiter);
  }
  Received out;
  for (;;) {
    if (cancel_requested(token)) {
      out.kind = Received::Kind::Cancelled;
      break;
    }
    bool all_closed = true;
    bool found = false;
    for (const Value& ch : channels) {
      ChannelState& c = ch.as_channel();
      std::lock_guard guard(c.lock);
      if (!c.queue.empty()) {
        out = Received{Received::Kind::Item, take_front(c)};
        found = true;
        break;
      }
      if (!c.closed) all_closed = false;
    }
    if (found) break;
    if (all_closed) {
      out.kind = Received::Kind::End;
      break;
    }
    std::unique_lock lock(waiter->lock);
    bool cancelled = false;
    while (!waiter->ready) {
      if (!token) {
        waiter->woken.wait(lock);
        continue;
      }
      if (cancel_requested(token)) {
        cancelled = true;
        break;
      }
      waiter->woken.wait_until(lock, std::chrono::steady_clock::now() + kCancelSlice);
    }
    if (cancelled) {
      out.kind = Received::Kind::Cancelled;
      break;
    }
    // Cleared before the rescan, so that a send during the scan sets it again. Clearing it after
    // the scan could lose that signal.
    waiter->ready = false;
  }
  for (const Value& ch : channels) {
    ChannelState& c = ch.as_channel();
    std::lock_guard guard(c.lock);
    // Erases every entry equal to the waiter, so a channel listed twice keeps none.
    std::erase(c.select_waiters, waiter);
  }
  return out;
}

Received next_stream_chunk(StreamingState& stream, const CancelToken& token) {
  std::unique_lock lock(stream.lock);
  if (!wait_until(lock, stream.changed, token, [&] { return !stream.chunks.empty() || stream.done; })) {
    return Received{Received::Kind::Cancelled, Value()};
  }
  if (stream.chunks.empty()) {
    if (stream.final_result && !stream.final_result->ok()) {
      if (stream.error_value) park_error_value(stream.final_result->error(), *stream.error_value);
      return Received{Received::Kind::Failed, Value::string(stream.final_result->error())};
    }
    return Received{Received::Kind::End, Value()};
  }
  // The size is read before the text is moved out on the next line.
  stream.queued_bytes -= stream.chunks.front().size();
  Value v = Value::string(std::move(stream.chunks.front()));
  stream.chunks.pop_front();
  lock.unlock();
  // A producer may be waiting for room.
  stream.changed.notify_all();
  return Received{Received::Kind::Item, std::move(v)};
}

}  // namespace vemo
