#include "http/server/ws_session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <optional>

#include "http/server/responses.h"
#include "interpreter/builtins/callbacks.h"
#include "interpreter/engine_calls.h"
#include "interpreter/task_state.h"
#include "interpreter/tasks/task_wait.h"
#include "support/stack_thread.h"

namespace vemo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr size_t kBufferBytes = 128 * 1024;
// After the last frame, how long the client gets to close its side before the socket
// goes: closing with its bytes unread would reset the connection and could lose our
// close frame on the way.
constexpr auto kLinger = std::chrono::seconds(1);
constexpr std::string_view kStopped = "IO error: the server has stopped";
constexpr std::string_view kWsHandlerFailed = "vemo http: websocket handler failed";

}  // namespace

// What a blocking call shares with the I/O it waits for on the runtime. The stream lives
// here, so that a stopping server can take it from under a call that waits.
class WsBridge {
 public:
  virtual ~WsBridge() = default;

  void stop() {
    std::lock_guard lock(mutex);
    stopped = true;
    drop_stream();
    wake.notify_all();
  }

  std::mutex mutex;
  std::condition_variable wake;
  bool stopped = false;
  bool done = false;
  boost::system::error_code ec;
  size_t transferred = 0;
  // I/O runs into and out of buffers of the bridge, never the caller's, so that a call
  // that gave up waiting leaves the runtime nothing to write into.
  std::vector<char> in = std::vector<char>(kBufferBytes);
  size_t in_at = 0;
  size_t in_end = 0;
  std::string out;

 protected:
  virtual void drop_stream() = 0;  // under the lock
};

namespace {

template <class Stream>
class StreamBridge final : public WsBridge {
 public:
  explicit StreamBridge(Stream&& s) { stream.emplace(std::move(s)); }
  std::optional<Stream> stream;

 protected:
  void drop_stream() override { stream.reset(); }
};

template <class Stream>
class BridgedStream final : public WsStream {
  using Bridge = StreamBridge<Stream>;

 public:
  explicit BridgedStream(std::shared_ptr<Bridge> bridge) : bridge_(std::move(bridge)) {}
  ~BridgedStream() override { close(std::move(bridge_)); }

  Expected<size_t> read(char* out, size_t size) override {
    Bridge& b = *bridge_;
    if (b.in_at == b.in_end) {
      auto got = run([](Bridge& b, auto done) { b.stream->async_read_some(asio::buffer(b.in), std::move(done)); });
      if (!got) return ErrorText{std::move(got).error()};
      if (*got == 0) return size_t{0};
      b.in_at = 0;
      b.in_end = *got;
    }
    size_t n = std::min(size, b.in_end - b.in_at);
    std::memcpy(out, b.in.data() + b.in_at, n);
    b.in_at += n;
    return n;
  }

  Expected<bool> write_all(std::string_view data) override {
    bridge_->out.assign(data);
    auto wrote = run([](Bridge& b, auto done) { asio::async_write(*b.stream, asio::buffer(b.out), std::move(done)); });
    if (!wrote) return ErrorText{std::move(wrote).error()};
    return true;
  }

 private:
  // Starts one operation on the runtime and waits for it, or for the server's stop.
  template <class Start>
  Expected<size_t> run(Start start) {
    std::shared_ptr<Bridge> b = bridge_;
    std::unique_lock lock(b->mutex);
    if (b->stopped || !b->stream) return error_text(std::string(kStopped));
    b->done = false;
    asio::post(b->stream->get_executor(), [b, start]() mutable {
      start(*b, [b](boost::system::error_code ec, size_t n) {
        std::lock_guard lock(b->mutex);
        b->ec = ec;
        b->transferred = n;
        b->done = true;
        b->wake.notify_all();
      });
    });
    b->wake.wait(lock, [&] { return b->done || b->stopped; });
    if (!b->done) return error_text(std::string(kStopped));
    if (b->ec == asio::error::eof || b->ec == asio::ssl::error::stream_truncated) return size_t{0};
    if (b->ec) return error_text("IO error: " + b->ec.message());
    return b->transferred;
  }

  // The runtime closes the socket: first our side, then, once the client has closed its
  // own or the linger is over, the whole of it.
  static void close(std::shared_ptr<Bridge> b) {
    std::lock_guard lock(b->mutex);
    if (b->stopped || !b->stream) return;
    asio::post(b->stream->get_executor(), [b] {
      auto& tcp = beast::get_lowest_layer(*b->stream);
      boost::system::error_code ignored;
      tcp.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      tcp.expires_after(kLinger);
      drain(b);
    });
  }

  static void drain(std::shared_ptr<Bridge> b) {
    beast::get_lowest_layer(*b->stream).async_read_some(asio::buffer(b->in), [b](boost::system::error_code ec, size_t) {
      if (!ec) return drain(b);
      std::lock_guard lock(b->mutex);
      b->stream.reset();
    });
  }

  std::shared_ptr<Bridge> bridge_;
};

template <class Stream>
std::shared_ptr<WsConnection> bridge_connection(Stream&& stream, std::string leftover, WsSessions& sessions) {
  auto bridge = std::make_shared<StreamBridge<Stream>>(std::move(stream));
  sessions.add(bridge);
  return std::make_shared<WsConnection>(std::make_unique<BridgedStream<Stream>>(std::move(bridge)), WsRole::Server,
                                        std::move(leftover));
}

struct Session {
  int64_t handle;
  Value on_ws;
  EnvRef scope;
  LiveSession unit;
};

void run_session(Session& s) {
  std::vector<Value> args{Value::integer(s.handle)};
  CancelToken cancel = std::make_shared<std::atomic<bool>>(false);
  // What on_ws answers is dropped: its end is the session's end; an error it ends with is
  // logged as a handler's is. The thread is no task's: it holds no task permit to give
  // back while it waits.
  try {
    Outcome out = call_value(CallContext{s.scope, cancel, false}, s.on_ws, args, {}, native_site_frame("<builtin>"));
    if (!out.is_value()) {
      Signal failure = out.take_signal();
      log_lines(std::string(kWsHandlerFailed) + "\n" +
                (failure.kind() == Signal::Kind::Error ? handler_error_text(failure.err())
                                                       : control_flow_error(std::move(failure))));
    } else if (out.value().tag() == Tag::Task) {
      // An async on_ws answers with its task at once: the session lasts as long as the task.
      TaskWait w = wait_task(out.value().as_task(), CancelToken{});
      if (w.kind == TaskWait::Kind::Failed) log_lines(std::string(kWsHandlerFailed) + "\n" + w.message);
    }
  } catch (...) {
    log_lines(std::string(kWsHandlerFailed));
  }
  ws_registry_remove(s.handle);
  s.unit.release();
  s.on_ws = Value();
  s.scope.reset();
}

}  // namespace

void WsSessions::add(const std::shared_ptr<WsBridge>& bridge) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    bridge->stop();
    return;
  }
  std::erase_if(bridges_, [](const std::weak_ptr<WsBridge>& b) { return b.expired(); });
  bridges_.push_back(bridge);
}

void WsSessions::stop_all() {
  std::vector<std::weak_ptr<WsBridge>> bridges;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    bridges.swap(bridges_);
  }
  for (auto& weak : bridges)
    if (auto bridge = weak.lock()) bridge->stop();
}

std::shared_ptr<WsConnection> upgraded_connection(beast::tcp_stream&& stream, std::string leftover,
                                                  WsSessions& sessions) {
  return bridge_connection(std::move(stream), std::move(leftover), sessions);
}

std::shared_ptr<WsConnection> upgraded_connection(beast::ssl_stream<beast::tcp_stream>&& stream, std::string leftover,
                                                  WsSessions& sessions) {
  return bridge_connection(std::move(stream), std::move(leftover), sessions);
}

void start_ws_session(std::shared_ptr<WsConnection> connection, Value on_ws, EnvRef scope, LiveSession unit) {
  const auto handle = static_cast<int64_t>(ws_connections().add(std::move(connection)));
  auto session = std::make_shared<Session>(Session{handle, std::move(on_ws), std::move(scope), std::move(unit)});
  // When no thread can start, the function is dropped unrun: the connection closes here
  // and the unit goes with the last holder of the session.
  if (start_detached_thread(0, "vemo-websocket", [session] { run_session(*session); }) != 0)
    ws_registry_remove(handle);
}

}  // namespace vemo::http
