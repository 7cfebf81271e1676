#include "http/server/server.h"

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "http/server/h1_session.h"
#include "http/server/h2_session.h"
#include "http/server/serving.h"
#include "http/server/settings.h"
#include "http/server/tls_config.h"
#include "http/server/ws_session.h"
#include "http/server/ws_upgrade.h"
#include "runtime/environment.h"
#include "signal/signal_module.h"
#include "support/files.h"
#include "support/stack_thread.h"

namespace vemo::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using asio::awaitable;

constexpr auto kStopPoll = std::chrono::milliseconds(200);
constexpr auto kStopGrace = std::chrono::seconds(10);
constexpr auto kStopCheck = std::chrono::milliseconds(10);
constexpr uint64_t kMaxSpareThreads = 64;
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// The client's first bytes choose the protocol, over TLS too: ALPN only announces it.
template <class Stream>
awaitable<void> serve_connection(Server& server, Stream& stream, beast::flat_buffer& buffer) {
  LiveConnection live(server.connections, stream.get_executor());
  // A stop before the client has said which protocol it speaks ends the connection.
  live.on_stop([&stream] { beast::get_lowest_layer(stream).cancel(); });
  if (server.stopping.load()) co_return;
  Opening opening = co_await read_opening(stream, buffer);
  if (opening == Opening::Http2) {
    co_await serve_h2_on(server, live, stream, buffer);
  } else if (opening == Opening::Http1) {
    co_await serve_http1(server, live, stream, buffer);
  }
}

awaitable<void> serve_plain(Server& server, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  co_await serve_connection(server, stream, buffer);
}

std::string handshake_error(const boost::system::error_code& ec) {
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return "tls handshake eof";
  return ec.message();
}

awaitable<void> serve_tls(Server& server, tcp::socket socket) {
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *server.tls);
  beast::flat_buffer buffer;
  // A handshake gets the time a request head gets: no slow-loris before the first byte.
  beast::get_lowest_layer(stream).expires_after(read_timeout());
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
  if (ec) {
    write_stderr("vemo https: TLS handshake failed: " + handshake_error(ec) + "\n");
    co_return;
  }
  co_await serve_connection(server, stream, buffer);
}

// Once the stop flag is seen no connection is accepted; those open finish what they have
// begun (an HTTP/2 client is told which of its streams will be answered) and close, for
// a bounded time; then the runtime stops and drops what is left.
awaitable<void> watch_stop(Server& server, asio::steady_timer& timer, tcp::acceptor& acceptor) {
  while (!stop_flag().load()) {
    timer.expires_after(kStopPoll);
    auto [ec] = co_await timer.async_wait(kTuple);
    if (ec) break;
  }
  beast::error_code ignored;
  acceptor.close(ignored);
  server.stopping.store(true);
  server.connections.stop_all();
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  while (server.connections.count() > 0 && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(kStopCheck);
    auto [ec] = co_await timer.async_wait(kTuple);
    if (ec) break;
  }
  server.io->stop();
}

// Out of descriptors the listening socket stays readable, and accepting again at once
// would spin: the loop pauses before it tries again.
bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

awaitable<void> accept_loop(Server& server, tcp::acceptor& acceptor) {
  asio::steady_timer pause(acceptor.get_executor());
  while (!stop_flag().load()) {
    // Each connection on a strand of its own: Beast's stream timer closes the socket on
    // whichever thread it fires, while a read of the connection may be ending on another.
    auto [ec, accepted] = co_await acceptor.async_accept(asio::make_strand(*server.io), kTuple);
    if (!acceptor.is_open()) break;
    if (ec) {
      if (!out_of_descriptors(ec)) continue;
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(kTuple);
      continue;
    }
    tcp::socket socket(std::move(accepted));
    // Small answers go out at once: waiting to fill a segment meets the client's delayed
    // acknowledgement and stalls each streamed chunk and WebSocket message for 40 ms.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = socket.get_executor();
    if (server.tls) {
      asio::co_spawn(connection, serve_tls(server, std::move(socket)), asio::detached);
    } else {
      asio::co_spawn(connection, serve_plain(server, std::move(socket)), asio::detached);
    }
  }
}

size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Connection threads, with the stack a script's evaluation needs: handlers run on them.
class ThreadGroup {
 public:
  // 0, or the error number of the first thread that could not start (those started run).
  int start(size_t count, const std::function<void()>& body) {
    for (size_t i = 0; i < count; ++i) {
      {
        std::lock_guard lock(mutex_);
        ++running_;
      }
      int err = start_detached_thread(kEvaluationStackBytes, "vemo-http", [this, body] {
        body();
        std::lock_guard lock(mutex_);
        --running_;
        ++ended_;
        done_.notify_all();
      });
      if (err != 0) {
        std::lock_guard lock(mutex_);
        --running_;
        return err;
      }
    }
    return 0;
  }
  // Until one thread has left the runtime, which it does once the runtime stops; the
  // others leave as the handlers they run end.
  void wait_first() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return ended_ > 0 || running_ == 0; });
  }
  void join() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  size_t running_ = 0;
  size_t ended_ = 0;
};

}  // namespace

std::atomic<bool>& stop_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

void install_sigint_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    signal_add_callback(2, [] {
      if (stop_flag().exchange(true)) ::_exit(130);
      write_stderr("\nvemo http: shutting down (Ctrl-C again to force)...\n");
    });
  });
}

Expected<bool> start_server(ServerSetup setup) {
  Server server(std::move(setup.handler), std::move(setup.on_ws), std::move(setup.scope), setup.workers);
  if (setup.tls) {
    auto ctx = server_tls_context(setup.cert_pem, setup.key_pem);
    if (!ctx) {
      ::close(setup.listen_fd);
      return error_text(std::move(ctx).error());
    }
    server.tls.emplace(ctx->release());
  }
  server.io.emplace();
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(setup.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  tcp protocol = addr.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
  std::string failure;
  {
    // The acceptor and the timer go before the runtime they belong to.
    tcp::acceptor acceptor(*server.io);
    beast::error_code ec;
    acceptor.assign(protocol, setup.listen_fd, ec);
    if (ec) {
      ::close(setup.listen_fd);
      return error_text("listener: " + os_error_text(ec.value()));
    }
    acceptor.non_blocking(true, ec);
    if (ec) return error_text("set_nonblocking: " + os_error_text(ec.value()));
    asio::steady_timer stop_timer(*server.io);
    // The stop watcher closes the acceptor the accept loop reads: one strand keeps the two
    // apart. Connections run on the whole pool.
    auto listening = asio::make_strand(*server.io);
    asio::co_spawn(listening, accept_loop(server, acceptor), asio::detached);
    asio::co_spawn(listening, watch_stop(server, stop_timer, acceptor), asio::detached);

    // One thread per core the process may run on, and one more for each handler that may
    // run on a connection's thread, so that busy handlers never leave connections unserved.
    const size_t spare = std::min<uint64_t>(setup.workers, kMaxSpareThreads);
    const size_t threads = usable_cores() + spare;
    server.spare_threads.store(spare);
    // Handlers run on these threads side by side over the script's globals, counted
    // from before the first starts until the last has ended.
    SideBySideThreads handlers(threads);
    ThreadGroup group;
    if (int err = group.start(threads, [&server] { server.io->run(); }); err != 0) {
      failure = os_error_text(err);
      stop_flag().store(true);
      server.io->stop();
    }
    // The stop watcher closes the acceptor and stops the runtime; connections still open
    // are dropped with it.
    group.wait_first();
    server.io->stop();
    // Before the blocking work is waited for: a handler may be writing to a session.
    server.ws_sessions.stop_all();
    group.join();
    server.gate.close_and_wait();
    server.pumps.stop_and_wait();
    // The stopped sessions end on their own threads: what their on_ws calls still do is
    // done before http.serve returns and the script, perhaps the process, ends.
    wait_for_ws_sessions(std::chrono::seconds(2));
  }
  server.io.reset();
  if (!failure.empty()) return error_text("could not start runtime: " + failure);
  return true;
}

}  // namespace vemo::http
