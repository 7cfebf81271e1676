// What the HTTP/1.1 and HTTP/2 sessions share: the running server, the gate that runs
// handlers as task jobs, the pumps that feed streamed bodies, and the handler call itself.
// Boost stays inside this folder.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "http/server/responses.h"
#include "http/server/ws_session.h"
#include "runtime/task_state.h"
#include "runtime/value.h"

namespace vemo::http {

inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
inline constexpr size_t kStreamChunks = 16;

// One write per line, so that lines of concurrent connections never interleave.
void write_stderr(const std::string& line);
// "vemo http: connection ended: ..." when VEMO_LOG is set.
void log_connection_end(std::string_view reason);

const std::string& date_text();

// Handlers run as task jobs, at most `limit` at once; the rest wait here in order.
class HandlerGate {
 public:
  explicit HandlerGate(size_t limit) : limit_(limit) {}
  void submit(CancelToken cancel, std::function<void()> job);
  // A turn for a handler its caller runs itself: false when the gate is full or closed,
  // or others wait. `leave` gives it back.
  bool try_enter();
  void leave() { finished(); }
  size_t limit() const { return limit_; }
  // Drops the jobs that have not started and waits for those that have.
  void close_and_wait();

 private:
  void start(CancelToken cancel, std::function<void()> job);
  void finished();

  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::pair<CancelToken, std::function<void()>>> waiting_;
  size_t running_ = 0;
  size_t limit_;
  bool closed_ = false;
};

// Stream pumps: each runs on a task thread of its own until its channel ends, its client
// goes or the server stops, which cancels every one still waiting.
class PumpSet {
 public:
  bool add(const CancelToken& token);
  void remove(const CancelToken& token);
  void stop_and_wait();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::unordered_set<const void*> live_;
  std::vector<CancelToken> tokens_;
  bool stopping_ = false;
};

// What a connection does when the server stops, set by its protocol and run on its strand.
using StopHook = std::shared_ptr<std::function<void()>>;

// The connections of a server, so that a stop can let each finish what it has begun.
class LiveConnections {
 public:
  // A connection that comes while the server is stopping has its hook run at once.
  uint64_t add(boost::asio::any_io_executor strand, StopHook hook);
  void remove(uint64_t id);
  void stop_all();
  size_t count();

 private:
  std::mutex mutex_;
  std::unordered_map<uint64_t, std::pair<boost::asio::any_io_executor, StopHook>> live_;
  uint64_t next_ = 0;
  bool stopping_ = false;
};

// Holds a connection's place among the live ones for as long as it is served.
class LiveConnection {
 public:
  LiveConnection(LiveConnections& set, boost::asio::any_io_executor strand)
      : set_(set), hook_(std::make_shared<std::function<void()>>()), id_(set.add(std::move(strand), hook_)) {}
  ~LiveConnection() {
    *hook_ = nullptr;
    set_.remove(id_);
  }
  LiveConnection(const LiveConnection&) = delete;
  LiveConnection& operator=(const LiveConnection&) = delete;
  void on_stop(std::function<void()> f) { *hook_ = std::move(f); }

 private:
  LiveConnections& set_;
  StopHook hook_;
  uint64_t id_;
};

struct Server {
  Value handler;
  Value on_ws;  // null: upgrades are refused
  EnvRef scope;
  HandlerGate gate;
  PumpSet pumps;
  WsSessions ws_sessions;
  LiveConnections connections;
  std::optional<boost::asio::ssl::context> tls;
  std::optional<boost::asio::io_context> io;
  // Connection threads beyond one per core: that many handlers may run on them at once
  // while the rest of the threads go on serving connections.
  std::atomic<size_t> spare_threads{0};
  // Set once the stop flag is seen: connections finish what they have begun, then close.
  std::atomic<bool> stopping{false};

  Server(Value h, Value ws, EnvRef s, size_t workers)
      : handler(std::move(h)), on_ws(std::move(ws)), scope(std::move(s)), gate(workers) {}
};

struct RequestInput {
  std::string method;
  std::string target;
  ValueMap headers;
  std::string body;
};

// Calls the server's handler on the calling thread, a task thread; never fails. The
// request's time limit runs from here, and `interrupt` is set when it is reached.
HandlerResponse run_script_handler(Server& server, const CancelToken& interrupt, RequestInput input);

// Runs the handler on this connection thread when the gate and a spare thread allow it,
// which saves the hand-over to a task thread and back; nothing when they do not.
std::optional<HandlerResponse> try_handler_here(Server& server, const CancelToken& interrupt, RequestInput& input);

struct StreamChunk {
  std::string bytes;
  bool end = false;
};
using ChunkChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, StreamChunk)>;

// Starts feeding the script's channel into `out` on a task thread of its own; false when
// the server is stopping. Setting `cancel` stops the pump.
bool start_pump(Server& server, Value script_channel, std::shared_ptr<ChunkChannel> out, CancelToken cancel);

}  // namespace vemo::http
