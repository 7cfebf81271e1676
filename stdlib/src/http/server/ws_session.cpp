#include "http/server/ws_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <type_traits>

#include "http/server/serving.h"
#include "runtime/builtins/callbacks.h"
#include "runtime/engine_calls.h"
#include "runtime/environment.h"
#include "runtime/task_state.h"
#include "runtime/tasks/task_wait.h"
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
// The close code of RFC 6455 7.4.1 for a server that goes away.
constexpr uint16_t kGoingAway = 1001;

// A server's close frame (unmasked) with a status code.
std::string close_frame(uint16_t code) {
  return {'\x88', '\x02', static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// Each write of the endpoint is one whole frame: its first byte says which.
bool is_close_frame(std::string_view frame) { return !frame.empty() && (frame[0] & 0x0F) == 0x8; }

}  // namespace

// What a session's blocking calls share with the server. While a session runs, its thread
// reads and writes the socket itself, blocking in the kernel, and the runtime leaves the
// connection alone: a message costs no hand-over to a runtime thread and back. The stream
// lives here, so that a stopping server can take it from under a call.
class WsBridge {
 public:
  virtual ~WsBridge() = default;

  // Calls in progress are woken and waited for: the stream must go before the runtime it
  // was made on. Reads waiting for the client are woken by shutting the reading side, so
  // the client still gets our close frame, going away; a write stuck on a client that
  // reads nothing is cut whole.
  void stop() {
    std::unique_lock lock(mutex);
    stopped = true;
    if (busy > 0) {
      shutdown_socket(writes == 0);
      idle.wait(lock, [&] { return busy == 0; });
    }
    if (!close_sent && !peer_gone) send_close_now(kGoingAway);
    close_sent = true;
    drop_stream();
  }

  // Whether the connection has ended beneath the session: the client went, the server
  // stopped, or the close frame went out.
  bool ended() {
    std::lock_guard lock(mutex);
    return stopped || peer_gone || close_sent;
  }

  std::mutex mutex;
  std::condition_variable idle;
  bool stopped = false;
  int busy = 0;    // reads and writes in progress: one of each may run at once
  int writes = 0;  // of which writes
  bool peer_gone = false;
  bool close_sent = false;
  std::vector<char> in = std::vector<char>(kBufferBytes);
  size_t in_at = 0;
  size_t in_end = 0;

 protected:
  // All under the lock.
  virtual void shutdown_socket(bool reading_only) = 0;
  // A write that never blocks: what the socket cannot take at once is dropped.
  virtual void send_close_now(uint16_t code) = 0;
  virtual void drop_stream() = 0;
};

namespace {

using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

void set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

boost::system::error_code last_error() { return {errno, boost::system::system_category()}; }

template <class Stream>
class StreamBridge final : public WsBridge {
  // A plain socket leaves the runtime's reactor for the session, so that its traffic
  // wakes no runtime thread; a TLS stream keeps its socket there and reads and writes
  // through its own blocking calls.
  static constexpr bool kPlain = std::is_same_v<Stream, beast::tcp_stream>;

 public:
  // On the runtime, with no operation pending on the stream. The socket blocks while the
  // session's thread uses it, so that a read waits in the kernel alone.
  explicit StreamBridge(Stream&& s) {
    stream.emplace(std::move(s));
    auto& socket = beast::get_lowest_layer(*stream).socket();
    boost::system::error_code ec;
    if constexpr (kPlain) {
      protocol = socket.local_endpoint(ec).protocol();
      fd = socket.release(ec);
    } else {
      fd = socket.native_handle();
    }
    if (fd >= 0) set_blocking(fd, true);
  }
  ~StreamBridge() override {
    if (kPlain && fd >= 0) ::close(fd);
  }

  std::optional<Stream> stream;
  int fd = -1;
  // A TLS session is one state for both directions: one call into it at a time.
  std::mutex tls_calls;

  size_t read_some(char* out, size_t size, boost::system::error_code& ec) {
    if constexpr (kPlain) {
      ssize_t n = ::recv(fd, out, size, 0);
      if (n < 0) ec = last_error();
      if (n == 0) ec = asio::error::eof;
      return n > 0 ? static_cast<size_t>(n) : 0;
    } else {
      // A read that would wait for the client waits outside the TLS lock, so that a write
      // from another thread gets through meanwhile.
      auto& socket = beast::get_lowest_layer(*stream).socket();
      for (;;) {
        {
          std::lock_guard guard(tls_calls);
          socket.non_blocking(true, ec);
          size_t n = ec ? 0 : stream->read_some(asio::buffer(out, size), ec);
          boost::system::error_code ignored;
          socket.non_blocking(false, ignored);
          if (ec != asio::error::would_block) return n;
        }
        ec.clear();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
          ec = last_error();
          return 0;
        }
      }
    }
  }

  size_t write(std::string_view data, boost::system::error_code& ec) {
    if constexpr (kPlain) {
      size_t sent = 0;
      while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
          ec = last_error();
          return sent;
        }
        sent += static_cast<size_t>(n);
      }
      return sent;
    } else {
      std::lock_guard guard(tls_calls);
      return asio::write(*stream, asio::buffer(data.data(), data.size()), ec);
    }
  }

  // On the runtime, under the lock: the socket is the runtime's again, non-blocking.
  void give_back() {
    set_blocking(fd, false);
    if constexpr (kPlain) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(*stream).socket().assign(protocol, fd, ignored);
      if (ignored) ::close(fd);
    }
    fd = -1;
  }

 protected:
  void shutdown_socket(bool reading_only) override {
    if (fd >= 0) ::shutdown(fd, reading_only ? SHUT_RD : SHUT_RDWR);
  }
  void send_close_now(uint16_t code) override {
    if (fd < 0 || !stream) return;
    std::string frame = close_frame(code);
    set_blocking(fd, false);
    if constexpr (kPlain) {
      [[maybe_unused]] auto n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    } else {
      boost::system::error_code ignored;
      asio::write(*stream, asio::buffer(frame), ignored);
    }
  }
  void drop_stream() override {
    if (kPlain && fd >= 0) ::close(fd);
    fd = -1;
    stream.reset();
  }

 private:
  tcp protocol = tcp::v4();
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
      auto got = run([&b](boost::system::error_code& ec) { return b.read_some(b.in.data(), b.in.size(), ec); });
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
    Bridge& b = *bridge_;
    const bool close = is_close_frame(data);
    {
      std::lock_guard lock(b.mutex);
      // Nothing follows a close frame, the server's going away included.
      if (b.close_sent) return true;
    }
    auto wrote = run([&b, data](boost::system::error_code& ec) { return b.write(data, ec); }, true);
    if (!wrote) return ErrorText{std::move(wrote).error()};
    if (close) {
      std::lock_guard lock(b.mutex);
      b.close_sent = true;
    }
    return true;
  }

 private:
  // One blocking operation on the calling thread, unless the server has stopped; a stop
  // during it ends it.
  template <class Op>
  Expected<size_t> run(Op op, bool write = false) {
    Bridge& b = *bridge_;
    {
      std::lock_guard lock(b.mutex);
      if (b.stopped || !b.stream) return error_text(std::string(kStopped));
      ++b.busy;
      if (write) ++b.writes;
    }
    boost::system::error_code ec;
    size_t n;
    do {
      ec.clear();
      n = op(ec);
    } while (ec == asio::error::interrupted);
    const bool ended = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
    {
      std::lock_guard lock(b.mutex);
      --b.busy;
      if (write) --b.writes;
      if (b.stopped) {
        b.idle.notify_all();
        return error_text(std::string(kStopped));
      }
      if (ended || ec) b.peer_gone = true;
    }
    if (ended) return size_t{0};
    if (ec) return error_text("IO error: " + ec.message());
    return n;
  }

  // The runtime closes the socket: first our side, then, once the client has closed its
  // own or the linger is over, the whole of it.
  static void close(std::shared_ptr<Bridge> b) {
    std::lock_guard lock(b->mutex);
    if (b->stopped || !b->stream) return;
    asio::post(b->stream->get_executor(), [b] {
      {
        std::lock_guard lock(b->mutex);
        if (b->stopped || !b->stream) return;
        b->give_back();
        auto& tcp = beast::get_lowest_layer(*b->stream);
        boost::system::error_code ignored;
        tcp.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        tcp.expires_after(kLinger);
      }
      drain(b);
    });
  }

  static void drain(std::shared_ptr<Bridge> b) {
    std::lock_guard lock(b->mutex);
    if (b->stopped || !b->stream) return;
    beast::get_lowest_layer(*b->stream).async_read_some(asio::buffer(b->in), [b](boost::system::error_code ec, size_t) {
      if (!ec) return drain(b);
      std::lock_guard lock(b->mutex);
      b->stream.reset();
    });
  }

  std::shared_ptr<Bridge> bridge_;
};

template <class Stream>
WsUpgraded bridge_connection(Stream&& stream, std::string leftover, WsSessions& sessions) {
  auto bridge = std::make_shared<StreamBridge<Stream>>(std::move(stream));
  sessions.add(bridge);
  auto connection = std::make_shared<WsConnection>(std::make_unique<BridgedStream<Stream>>(bridge), WsRole::Server,
                                                   std::move(leftover));
  return WsUpgraded{std::move(connection), std::move(bridge)};
}

struct Session {
  int64_t handle;
  std::shared_ptr<WsBridge> bridge;
  Value on_ws;
  EnvRef scope;
  LiveSession unit;
  // on_ws runs beside the script and may outlive the serving; counted from before its
  // thread starts.
  std::unique_ptr<SideBySideThreads> beside;
};

void run_session(Session& s) {
  std::vector<Value> args{Value::integer(s.handle)};
  CancelToken cancel = std::make_shared<std::atomic<bool>>(false);
  // What on_ws answers, or the error it ends with, is dropped without a word: its end is
  // the session's end, and a script's error text stays out of the server's output. The
  // thread is no task's: it holds no task permit to give back while it waits.
  try {
    Outcome out = call_value(CallContext{s.scope, cancel, false}, s.on_ws, args, {}, native_site_frame("<builtin>"));
    // An async on_ws answers with its task at once: the session lasts as long as the task.
    if (out.is_value() && out.value().tag() == Tag::Task) wait_task(out.value().as_task(), CancelToken{});
  } catch (...) {
  }
  ws_registry_remove(s.handle);
  s.unit.release();
  s.on_ws = Value();
  s.scope.reset();
  s.bridge.reset();
  s.beside.reset();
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

WsUpgraded upgraded_connection(beast::tcp_stream&& stream, std::string leftover, WsSessions& sessions) {
  return bridge_connection(std::move(stream), std::move(leftover), sessions);
}

WsUpgraded upgraded_connection(beast::ssl_stream<beast::tcp_stream>&& stream, std::string leftover,
                               WsSessions& sessions) {
  return bridge_connection(std::move(stream), std::move(leftover), sessions);
}

void start_ws_session(WsUpgraded upgraded, Value on_ws, EnvRef scope, LiveSession unit) {
  const auto handle = static_cast<int64_t>(ws_connections().add(std::move(upgraded.connection)));
  auto session = std::make_shared<Session>(
      Session{handle, std::move(upgraded.bridge), std::move(on_ws), std::move(scope), std::move(unit),
              std::make_unique<SideBySideThreads>(1)});
  // When no thread can start, the function is dropped unrun: the connection closes here
  // and the unit goes with the last holder of the session.
  if (start_detached_thread(0, "vemo-websocket", [session] { run_session(*session); }) != 0)
    ws_registry_remove(handle);
}

}  // namespace vemo::http
