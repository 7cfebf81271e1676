// Shared states behind `Task`, `Channel` and `StreamingResult` values. Values only hold,
// compare and display them; the task machinery, the channel builtins and the `ai`
// streaming writer own their behaviour.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/thread_state.h"
#include "runtime/value.h"

namespace vemo {

struct TaskState : HeapObject {
  struct Running {};
  struct Failed {
    std::string message;
    std::optional<Value> error_value;
  };
  CancelToken cancel = std::make_shared<std::atomic<bool>>(false);
  std::mutex lock;
  std::condition_variable done;
  std::variant<Running, Value, Failed> outcome;
};

// One waiting `select`: senders and `close` raise `ready` on every channel it watches.
struct SelectWaiter {
  std::mutex lock;
  std::condition_variable woken;
  bool ready = false;
};

struct ChannelState : HeapObject {
  size_t capacity = 0;  // 0: unbounded; fixed at creation
  std::mutex lock;
  std::deque<Value> queue;
  // One entry per registration of a waiting `select`, in registration order.
  std::vector<std::shared_ptr<SelectWaiter>> select_waiters;
  bool closed = false;
  std::condition_variable can_send;
  std::condition_variable can_recv;
};

struct StreamingState : HeapObject {
  std::mutex lock;
  // Signalled when a chunk arrives, when one is taken, when the stream finishes and when
  // a reader starts waiting for the final value.
  std::condition_variable changed;
  std::deque<std::string> chunks;
  size_t queued_bytes = 0;  // the text in `chunks`
  // Readers waiting for the final value: nothing takes chunks while they wait, so a
  // producer that keeps `chunks` bounded must not wait for room then.
  int value_waiters = 0;
  // Absent until the stream finishes: then the final value or the error text.
  std::optional<Expected<Value>> final_result;
  // The structured error that the producer's thread made of that text, for the threads
  // that read the stream to raise.
  std::optional<Value> error_value;
  bool done = false;
};

inline TaskState& Value::as_task() const { return *static_cast<TaskState*>(heap_object()); }
inline ChannelState& Value::as_channel() const { return *static_cast<ChannelState*>(heap_object()); }
inline StreamingState& Value::as_stream() const {
  return *static_cast<StreamingState*>(heap_object());
}

}  // namespace vemo
