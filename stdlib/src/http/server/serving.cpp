/*
 * Runs the script's handler for a request and carries streamed answers to the connection, with a
 * limit on handlers running at once. A handler runs on the connection's own thread when a spare
 * thread and a place in the gate are both free, or else as a task job, queued while the gate is
 * full. Cancel tokens carry the time limit and the stop into running work. At shutdown connections
 * are told first, then the gate drops its queue and waits, then the pumps are cancelled and waited
 * for, because jobs and pumps hold plain references into the server.
 */
#include "http/server/serving.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "http/server/request_map.h"
#include "http/server/settings.h"
#include "runtime/builtins/callbacks.h"
#include "runtime/engine_calls.h"
#include "runtime/parked_errors.h"
#include "runtime/tasks/receive.h"
#include "runtime/tasks/task_runtime.h"
#include "runtime/tasks/task_wait.h"
#include "runtime/thread_state.h"
#include "runtime/value_text.h"

namespace vemo::http {

void write_stderr(const std::string& line) { [[maybe_unused]] auto n = ::write(2, line.data(), line.size()); }

void log_connection_end(std::string_view reason) {
  if (!connection_log_enabled()) return;
  write_stderr("vemo http: connection ended: " + std::string(reason) + "\n");
}

// The text is rebuilt at most once a second per thread and needs no lock. The reference is to this
// thread's own string, which a later call may rewrite, so it must not be kept across a coroutine
// suspension.
const std::string& date_text() {
  thread_local std::time_t cached_at = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text.assign(buf, n);
    cached_at = now;
  }
  return text;
}

// Starts the job, queues it when the limit is reached, or drops it unrun once the gate is closed.
// The place is counted under the lock, so two callers cannot both take the last one.
void HandlerGate::submit(CancelToken cancel, std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (closed_) return;
  if (running_ >= limit_) {
    waiting_.emplace_back(std::move(cancel), std::move(job));
    return;
  }
  ++running_;
  lock.unlock();
  start(std::move(cancel), std::move(job));
}

bool HandlerGate::try_enter() {
  std::lock_guard lock(mutex_);
  // A non-empty queue also refuses entry, so a newcomer cannot overtake jobs that already wait.
  if (closed_ || running_ >= limit_ || !waiting_.empty()) return false;
  ++running_;
  return true;
}

void HandlerGate::close_and_wait() {
  std::deque<std::pair<CancelToken, std::function<void()>>> dropped;
  std::unique_lock lock(mutex_);
  closed_ = true;
  // The queued jobs are moved out and destroyed without the lock, since destroying what they
  // captured may run other code that needs the gate.
  dropped.swap(waiting_);
  lock.unlock();
  dropped.clear();
  lock.lock();
  idle_.wait(lock, [&] { return running_ == 0; });
}

void HandlerGate::start(CancelToken cancel, std::function<void()> job) {
  Value task = new_task();
  task.as_task().cancel = std::move(cancel);
  submit_task_job(task, [this, job = std::move(job)]() mutable {
    job();
    // What the job captured is released before its end is announced: after finished,
    // close_and_wait may return and the server may go away.
    job = nullptr;
    finished();
    return TaskOutcome{true, Value()};
  });
}

// Hands the place straight to the next waiting job, leaving running_ as it is: with 8 running and
// 3 waiting, one end leaves 8 running and 2 waiting. Only with nothing to start does the count
// fall.
void HandlerGate::finished() {
  std::unique_lock lock(mutex_);
  if (!closed_ && !waiting_.empty()) {
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    start(std::move(next.first), std::move(next.second));
    return;
  }
  --running_;
  if (running_ == 0) idle_.notify_all();
}

uint64_t LiveConnections::add(boost::asio::any_io_executor strand, StopHook hook) {
  std::unique_lock lock(mutex_);
  uint64_t id = ++next_;
  live_.emplace(id, std::make_pair(strand, hook));
  // stop_all sets this flag under the same lock, so a connection added after it posts its own hook
  // here, and one added before it is reached by the loop there.
  if (stopping_) {
    lock.unlock();
    boost::asio::post(strand, [hook] {
      if (*hook) (*hook)();
    });
  }
  return id;
}

void LiveConnections::remove(uint64_t id) {
  std::lock_guard lock(mutex_);
  live_.erase(id);
}

void LiveConnections::stop_all() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (auto& [id, entry] : live_)
    boost::asio::post(entry.first, [hook = entry.second] {
      if (*hook) (*hook)();
    });
}

size_t LiveConnections::count() {
  std::lock_guard lock(mutex_);
  return live_.size();
}

bool PumpSet::add(const CancelToken& token) {
  std::lock_guard lock(mutex_);
  // Refusing under the lock that stop_and_wait takes means no pump can join after the flags were
  // set and be waited for without being cancelled.
  if (stopping_) return false;
  live_.insert(token.get());
  tokens_.push_back(token);
  return true;
}

void PumpSet::remove(const CancelToken& token) {
  std::lock_guard lock(mutex_);
  live_.erase(token.get());
  std::erase(tokens_, token);
  if (live_.empty()) idle_.notify_all();
}

void PumpSet::stop_and_wait() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  for (const CancelToken& t : tokens_) t->store(true);
  idle_.wait(lock, [&] { return live_.empty(); });
}

namespace {

HandlerResponse await_task_result(const Value& task, const CancelToken& interrupt) {
  TaskWait w = wait_task(task.as_task(), interrupt);
  switch (w.kind) {
    case TaskWait::Kind::Value: return response_from_value(w.value);
    case TaskWait::Kind::Cancelled:
      // The interrupt ended only the wait, so the task's own flag is set to stop its work too.
      task.as_task().cancel->store(true);
      return timed_out_response();
    case TaskWait::Kind::Failed: break;
  }
  return failed_handler_response();
}

// Waits for room without the connection's threads: they may have stopped for good.
bool offer(ChunkChannel& out, const StreamChunk& chunk, const CancelToken& cancel) {
  // The pause doubles from 50 microseconds through 100, 200 and so on to 3200, then stays at 5
  // milliseconds. Each attempt sends a copy, so the chunk is intact for the next.
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    if (out.try_send(boost::system::error_code{}, StreamChunk(chunk))) return true;
    if (!out.is_open() || cancel->load()) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
}

// Feeds the script's channel to the connection through a channel of 16 chunks.
void pump_stream_body(Value script_channel, std::shared_ptr<ChunkChannel> out, CancelToken cancel) {
  ChannelState& channel = script_channel.as_channel();
  for (;;) {
    Received got = channel_recv(channel, cancel);
    if (got.kind != Received::Kind::Item) break;
    std::string bytes;
    if (got.item.is_string()) {
      bytes = std::string(got.item.as_string());
    } else if (got.item.tag() == Tag::Bytes) {
      bytes = got.item.as_bytes();
    } else {
      bytes = display_value(got.item);
    }
    // A zero-length chunk would mean the end of the body in HTTP/1.1 chunked framing, so empty
    // items are skipped.
    if (bytes.empty()) continue;
    if (!offer(*out, StreamChunk{std::move(bytes), false}, cancel)) break;
  }
  // Reached when the script's channel has no more items, or on cancellation or a closed
  // connection. Only the first sends the end marker; a body cut short goes out without one.
  if (!cancel->load() && out->is_open()) {
    offer(*out, StreamChunk{{}, true}, cancel);
    return;
  }
  // The client is gone: a producer blocked on the channel wakes to a closed one instead of
  // waiting for a reader for ever.
  close_channel(channel);
}

}  // namespace

namespace {

// The request's time limit, counted from when its handler starts: a request that waited
// for a free worker has had none of its time yet. The timer runs on the server's
// executor, not a connection's strand, which the handler may be holding.
class HandlerClock {
 public:
  HandlerClock(Server& server, const CancelToken& interrupt) {
    auto limit = request_timeout();
    if (!limit) return;
    timer_.emplace(server.io->get_executor(), *limit);
    // The callback owns a copy of the token, so it may run after the clock is gone. A cancelled
    // timer reports an error and leaves the flag alone.
    timer_->async_wait([interrupt](boost::system::error_code ec) {
      if (!ec) interrupt->store(true);
    });
  }
  ~HandlerClock() {
    if (timer_) timer_->cancel();
  }
  HandlerClock(const HandlerClock&) = delete;
  HandlerClock& operator=(const HandlerClock&) = delete;

 private:
  std::optional<boost::asio::steady_timer> timer_;
};

HandlerResponse call_handler(Server& server, const CancelToken& interrupt, RequestInput input, bool in_task) {
  HandlerClock clock(server, interrupt);
  const Value& handler = server.handler;
  const EnvRef& scope = server.scope;
  std::vector<Value> args;
  args.push_back(request_to_value(input.method, input.target, std::move(input.headers), std::move(input.body)));
  std::optional<Outcome> out;
  try {
    // An exception thrown by the call is answered like a script failure, instead of unwinding
    // through the callers' counts of places and threads.
    out.emplace(call_value(CallContext{scope, interrupt, in_task}, handler, args, {}, native_site_frame("<http handler>")));
  } catch (...) {
    return failed_handler_response();
  }
  if (!out->is_value()) {
    // Only a handler the limit stopped timed out: one that failed of itself after the
    // limit passed failed as it would have without one.
    if (out->signal().kind() == Signal::Kind::Cancelled) return timed_out_response();
    return failed_handler_response();
  }
  // An async handler answers with its task: the response is what the task returns.
  if (out->value().tag() == Tag::Task) return await_task_result(out->value(), interrupt);
  return response_from_value(out->value());
}

// Takes one from the count without letting it pass below zero. With one left and two threads
// asking, one swaps 1 for 0; the other's exchange fails, reloads n as 0 and gives up.
bool take_spare_thread(std::atomic<size_t>& spare) {
  size_t n = spare.load(std::memory_order_relaxed);
  while (n > 0)
    if (spare.compare_exchange_weak(n, n - 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  return false;
}

}  // namespace

HandlerResponse run_script_handler(Server& server, const CancelToken& interrupt, RequestInput input) {
  return call_handler(server, interrupt, std::move(input), true);
}

// Returns nothing when the handler cannot run here, with the input still unmoved, so the caller
// can submit the same request to the gate.
std::optional<HandlerResponse> try_handler_here(Server& server, const CancelToken& interrupt, RequestInput& input) {
  if (!take_spare_thread(server.spare_threads)) return std::nullopt;
  if (!server.gate.try_enter()) {
    // The spare thread was taken first, so it is given back when the gate refuses.
    server.spare_threads.fetch_add(1, std::memory_order_release);
    return std::nullopt;
  }
  std::optional<HandlerResponse> r;
  {
    // What a task thread sets up for a job: the request's flag, no package's grants.
    // Not a task: an await here holds no task permit to give back.
    CancelTokenGuard token(interrupt);
    PackageContextGuard package(nullptr);
    r.emplace(call_handler(server, interrupt, std::move(input), false));
  }
  // This thread goes on to serve other work, so errors parked during the call are dropped here.
  forget_parked_errors();
  server.gate.leave();
  server.spare_threads.fetch_add(1, std::memory_order_release);
  return r;
}

bool start_pump(Server& server, Value script_channel, std::shared_ptr<ChunkChannel> out, CancelToken cancel) {
  // Registered before the job is submitted, so a stop in between still cancels this pump and waits
  // for it. False means the server is stopping and nothing was started.
  if (!server.pumps.add(cancel)) return false;
  Value pump_task = new_task();
  pump_task.as_task().cancel = cancel;
  submit_task_job(pump_task, [&server, script_channel = std::move(script_channel), out = std::move(out),
                              cancel]() mutable {
    pump_stream_body(std::move(script_channel), out, cancel);
    script_channel = Value();
    // The last use of the server: once the set is empty stop_and_wait returns and the server may
    // be destroyed.
    server.pumps.remove(cancel);
    return TaskOutcome{true, Value()};
  });
  return true;
}

}  // namespace vemo::http
