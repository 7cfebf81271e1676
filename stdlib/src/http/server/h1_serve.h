// The HTTP/1.1 session as templates over its stream, instantiated for each stream type in
// two halves that compile side by side: reading requests (h1_plain.cpp, h1_tls.cpp) and
// writing the answers (h1_plain_respond.cpp, h1_tls_respond.cpp). Included by nothing else.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "http/server/h1_head.h"
#include "http/server/h1_session.h"
#include "http/server/request_map.h"
#include "http/server/responses.h"
#include "http/server/send_deadline.h"
#include "http/server/settings.h"
#include "http/server/ws_session.h"
#include "support/ascii.h"

namespace vemo::http::h1 {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

inline constexpr size_t kMaxHeaders = 100;
inline constexpr uint32_t kHeaderBytes = 16 * 1024;
inline constexpr size_t kBodyChunk = 16 * 1024;
inline constexpr auto kLinger = std::chrono::seconds(2);

// Runs the handler on the task runtime and resumes the connection with its response.
template <class Token>
auto async_handle(Server& server, CancelToken interrupt, RequestInput input, Token&& token) {
  return asio::async_initiate<Token, void(HandlerResponse)>(
      [&server, interrupt](auto handler, RequestInput input) mutable {
        using Handler = decltype(handler);
        auto shared = std::make_shared<std::optional<Handler>>(std::move(handler));
        auto work = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(
            server.io->get_executor());
        auto shared_input = std::make_shared<RequestInput>(std::move(input));
        server.gate.submit(interrupt, [&server, interrupt, shared, work, shared_input]() mutable {
          HandlerResponse r = run_script_handler(server, interrupt, std::move(*shared_input));
          auto ex = asio::get_associated_executor(**shared, server.io->get_executor());
          asio::post(ex, [shared, r = std::move(r)]() mutable {
            Handler h = std::move(**shared);
            shared->reset();
            std::move(h)(std::move(r));
          });
          work.reset();
        });
      },
      token, std::move(input));
}

using Request = bhttp::request<bhttp::buffer_body>;

// A request head refused before its body: the status it gets, and the reason its
// connection's end is logged with.
struct HeadFault {
  unsigned status;
  std::string_view reason;
};

// What is wrong with a request head by RFC 9112's framing, Host and target rules;
// nothing when it is sound. `chunked`: the parser reads the body as chunked
// (h1_session.cpp).
std::optional<HeadFault> malformed_head(const Request& req, bool chunked);
bool is_websocket_upgrade(const Request& req);
// How many bytes at the front of `bytes` are empty lines, which a server ignores before a
// request line (RFC 9112 2.2).
size_t empty_lines(std::string_view bytes);

template <class Body>
void put_headers(bhttp::response<Body>& res, const Headers& headers) {
  for (const auto& [name, value] : headers) res.insert(name, value);
}

// A bare answer the connection gives on its own before it closes.
template <class Stream>
awaitable<void> write_bare(Stream& stream, unsigned status, bool keep_alive, const Headers& headers = {}) {
  bhttp::response<bhttp::empty_body> res;
  res.result(status);
  res.version(11);
  put_headers(res, headers);
  res.keep_alive(keep_alive);
  res.content_length(0);
  beast::get_lowest_layer(stream).expires_after(read_timeout());
  co_await bhttp::async_write(stream, res, kTuple);
}

void log_connection_end(const boost::system::error_code& ec);

// A timer beside a connection that cuts an operation on it short: `done` when the
// operation ended first.
class ConnectionWatch {
 public:
  void done();
  // The operation ended as aborted because the watch ran out.
  bool timed_out() const { return timed_out_; }

 protected:
  explicit ConnectionWatch(beast::tcp_stream& tcp);
  beast::tcp_stream& tcp_;
  asio::steady_timer timer_;
  bool done_ = false;
  bool timed_out_ = false;
};

// The clock of a read that may pause for the read timeout, and end no later than `last`.
// Unlike the stream's own timer it leaves the socket open: the client can still be told
// why it is cut off.
class ReadWatch : public ConnectionWatch, public std::enable_shared_from_this<ReadWatch> {
 public:
  ReadWatch(beast::tcp_stream& tcp, std::chrono::steady_clock::time_point last);
  // Before each read.
  void arm();

 private:
  std::chrono::steady_clock::time_point last_;
  uint64_t armed_ = 0;
};

// A write the kernel could not take at once: the client has the send deadline to take
// it, and is reset when it does not.
class SendWatch : public ConnectionWatch, public std::enable_shared_from_this<SendWatch> {
 public:
  explicit SendWatch(beast::tcp_stream& tcp);
  void arm();

 private:
  SendDeadline deadline_;
};

// Writes all of `buffers`; false, logged, when the write failed or the client did not
// take it in time. The common answer goes out in one write that needs no watch.
template <class Stream, class Buffers>
awaitable<bool> send_all(Stream& stream, const Buffers& buffers) {
  auto& tcp = beast::get_lowest_layer(stream);
  tcp.expires_after(read_timeout());
  beast::buffers_suffix<Buffers> rest(buffers);
  auto [ec, n] = co_await stream.async_write_some(rest, kTuple);
  rest.consume(n);
  if (ec || beast::buffer_bytes(rest) == 0) {
    if (ec) log_connection_end(ec);
    co_return !ec;
  }
  tcp.expires_never();
  auto watch = std::make_shared<SendWatch>(tcp);
  watch->arm();
  while (!ec && beast::buffer_bytes(rest) > 0) {
    auto [wec, wn] = co_await stream.async_write_some(rest, kTuple);
    ec = wec;
    rest.consume(wn);
  }
  watch->done();
  if (ec) log_connection_end(watch->timed_out() ? beast::error::timeout : ec);
  co_return !ec;
}

// While a streamed answer waits for the script the client may go: a read beside the
// writes sees its close and ends the answer and its pump, as a reset does over HTTP/2.
// What the client sends meanwhile, its next request, stays in `buffer`.
template <class Stream>
class PeerWatch : public std::enable_shared_from_this<PeerWatch<Stream>> {
 public:
  PeerWatch(Stream& stream, beast::flat_buffer& buffer, std::shared_ptr<ChunkChannel> chunks, CancelToken cancel)
      : stream_(stream),
        buffer_(buffer),
        chunks_(std::move(chunks)),
        cancel_(std::move(cancel)),
        finished_(stream.get_executor()) {}

  void start() { read(); }
  bool gone() const { return gone_; }

  // Ends the read and waits until it has.
  awaitable<void> stop() {
    stopping_ = true;
    if (!reading_) co_return;
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream_).socket().cancel(ignored);
    finished_.expires_at(std::chrono::steady_clock::time_point::max());
    co_await finished_.async_wait(kTuple);
  }

 private:
  void read() {
    // A client that has sent this much meanwhile is still there.
    if (buffer_.size() >= kHeaderBytes) return;
    reading_ = true;
    stream_.async_read_some(buffer_.prepare(beast::read_size(buffer_, kBodyChunk)),
                            [self = this->shared_from_this()](boost::system::error_code ec, size_t n) {
                              self->reading_ = false;
                              if (!ec) {
                                self->buffer_.commit(n);
                                if (!self->stopping_) return self->read();
                              } else if (!self->stopping_) {
                                self->gone_ = true;
                                self->cancel_->store(true);
                                self->chunks_->close();
                              }
                              self->finished_.cancel();
                            });
  }

  Stream& stream_;
  beast::flat_buffer& buffer_;
  std::shared_ptr<ChunkChannel> chunks_;
  CancelToken cancel_;
  asio::steady_timer finished_;
  bool reading_ = false;
  bool stopping_ = false;
  bool gone_ = false;
};

// An HTTP/1.1 client gets the body in chunks; an HTTP/1.0 one, which knows no chunks, gets
// it as it comes and then the connection's close (RFC 9112 6.1, 6.3).
template <class Stream>
awaitable<bool> write_streamed(Server& server, Stream& stream, beast::flat_buffer& buffer,
                               bhttp::response<bhttp::empty_body>& res, Value script_channel) {
  const bool chunked = res.version() >= 11;
  auto chunks = std::make_shared<ChunkChannel>(co_await asio::this_coro::executor, kStreamChunks);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  if (!start_pump(server, std::move(script_channel), chunks, cancel)) co_return false;
  res.chunked(chunked);
  if (!chunked) res.keep_alive(false);
  bhttp::response_serializer<bhttp::empty_body> sr(res);
  // Each write has the send deadline; waiting for the script's next chunk has no limit.
  // A client that stops reading is cut off, which stops the pump.
  auto& tcp = beast::get_lowest_layer(stream);
  tcp.expires_after(read_timeout());
  auto [ec, n] = co_await bhttp::async_write_header(stream, sr, kTuple);
  bool ok = !ec;
  if (ec) log_connection_end(ec);
  auto peer = std::make_shared<PeerWatch<Stream>>(stream, buffer, chunks, cancel);
  if (ok) peer->start();
  while (ok) {
    tcp.expires_never();
    auto [rec, chunk] = co_await chunks->async_receive(kTuple);
    if (rec) {
      ok = false;
      break;
    }
    if (chunk.end) {
      if (chunked) ok = co_await send_all(stream, bhttp::make_chunk_last());
      break;
    }
    if (chunked) {
      ok = co_await send_all(stream, bhttp::make_chunk(asio::buffer(chunk.bytes)));
    } else {
      ok = co_await send_all(stream, asio::buffer(chunk.bytes));
    }
  }
  if (!ok) cancel->store(true);
  chunks->close();
  co_await peer->stop();
  co_return ok && chunked && !peer->gone();
}

// What the answer is to: its method and version, and whether the connection may go on.
struct Exchange {
  bool head = false;
  bool connect = false;
  bool keep_alive = true;
  unsigned version = 11;
};

// Sends one response; false when the connection cannot go on.
template <class Stream>
awaitable<bool> respond(Server& server, Stream& stream, beast::flat_buffer& buffer, HandlerResponse r,
                        Exchange exchange, std::string& head_bytes) {
  Headers headers;
  if (!final_headers(r.headers, headers)) {
    if (r.streamed()) drop_stream_body(r.stream);
    r = HandlerResponse{500, {}, "Internal Server Error", Value()};
    headers.clear();
  }
  // No content after a HEAD answer or with 1xx, 204 and 304, and no framing that would
  // announce some; 205 says it has none with a length of 0 (RFC 9110 15.3.6). A HEAD
  // answer announces the length a GET would have had. A 2xx to CONNECT would make the
  // connection a tunnel, which this server does not open: its head goes out with no
  // framing at all (RFC 9110 9.3.6), and the connection closes.
  const bool tunnel = exchange.connect && r.status / 100 == 2;
  const bool no_content = has_no_content(r.status) || tunnel;
  const bool sends_body = !exchange.head && !no_content && r.status != 205;
  bool keep_alive = exchange.keep_alive && !tunnel;
  std::optional<size_t> length;
  if (!no_content) {
    if (r.status == 205) {
      length = 0;
    } else if (!r.streamed()) {
      length = r.body.size();
    }
  }
  if (r.streamed() && !sends_body) {
    drop_stream_body(r.stream);
    r.stream = Value();
  }
  head_bytes.clear();
  if (length && write_head(head_bytes, r.status, exchange.version, headers, date_text(), keep_alive, *length)) {
    std::array<asio::const_buffer, 2> parts{asio::buffer(head_bytes),
                                            sends_body ? asio::buffer(r.body) : asio::const_buffer()};
    bool sent = co_await send_all(stream, parts);
    co_return sent && keep_alive;
  }
  // What Beast writes for the cases the one-pass head leaves to it.
  auto start_head = [&](auto& res) {
    res.result(r.status);
    res.version(exchange.version);
    put_headers(res, headers);
    res.set(bhttp::field::date, date_text());
    res.keep_alive(keep_alive);
  };
  if (r.streamed()) {
    bhttp::response<bhttp::empty_body> res;
    start_head(res);
    bool ok = co_await write_streamed(server, stream, buffer, res, std::move(r.stream));
    co_return ok && keep_alive;
  }
  beast::get_lowest_layer(stream).expires_after(read_timeout());
  bhttp::response<bhttp::empty_body> res;
  start_head(res);
  if (length) res.content_length(*length);
  bhttp::response_serializer<bhttp::empty_body> sr(res);
  auto [ec, n] = co_await bhttp::async_write_header(stream, sr, kTuple);
  if (ec) {
    log_connection_end(ec);
    co_return false;
  }
  // No co_await inside a conditional expression: g++ 12 miscompiles it.
  bool sent = true;
  if (sends_body) sent = co_await send_all(stream, asio::buffer(r.body));
  co_return sent && keep_alive;
}

bool quiet_end(const boost::system::error_code& ec);

// Refused with a bare status, or answered 101 and handed over to a WebSocket session whose
// setup runs on a blocking thread.
// True when the connection is still this session's.
template <class Stream>
awaitable<bool> upgrade_websocket(Server& server, Stream& stream, beast::flat_buffer& buffer, const Request& req,
                                  bool has_body) {
  UpgradeRequest request;
  request.has_on_ws = !server.on_ws.is_null();
  request.key = req["sec-websocket-key"];
  request.has_body = has_body;
  UpgradeAnswer answer = answer_ws_upgrade(request);
  if (answer.status != 101) {
    co_await write_bare(stream, answer.status, false);
    co_return true;
  }
  bhttp::response<bhttp::empty_body> res{bhttp::status::switching_protocols, 11};
  res.insert("upgrade", "websocket");
  res.insert("connection", "Upgrade");
  res.insert("sec-websocket-accept", answer.accept);
  beast::get_lowest_layer(stream).expires_after(read_timeout());
  auto [ec, n] = co_await bhttp::async_write(stream, res, kTuple);
  if (ec) {
    write_stderr("vemo http: websocket upgrade failed: " + ec.message() + "\n");
    co_return true;
  }
  beast::get_lowest_layer(stream).expires_never();
  auto early = buffer.data();
  std::string leftover(static_cast<const char*>(early.data()), early.size());
  auto upgraded = upgraded_connection(std::move(stream), std::move(leftover), server.ws_sessions);
  auto unit = std::make_shared<LiveSession>(std::move(answer.unit));
  server.gate.submit(std::make_shared<std::atomic<bool>>(false), [&server, upgraded, unit]() mutable {
    start_ws_session(std::move(upgraded), server.on_ws, server.scope, std::move(*unit));
  });
  co_return false;
}

// Reads until the buffer opens with something other than empty lines, which are dropped.
template <class Stream>
awaitable<boost::system::error_code> skip_empty_lines(Stream& stream, beast::flat_buffer& buffer) {
  for (;;) {
    std::string_view got(static_cast<const char*>(buffer.data().data()), buffer.size());
    size_t blank = empty_lines(got);
    buffer.consume(blank);
    got.remove_prefix(blank);
    if (!got.empty() && got != "\r") co_return boost::system::error_code{};
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(beast::read_size(buffer, 65536)), kTuple);
    if (ec) co_return ec;
    buffer.commit(n);
  }
}

// Reads the body a head announced into `body`, within the limit; the status to refuse it
// with (413 too large, 408 too slow, 400 malformed; 0 for none when the client is gone),
// or nothing when it is whole.
template <class Stream>
awaitable<std::optional<unsigned>> read_body(Stream& stream, beast::flat_buffer& buffer,
                                             bhttp::request_parser<bhttp::buffer_body>& parser, uint64_t limit,
                                             std::string& body) {
  Request& req = parser.get();
  auto& tcp = beast::get_lowest_layer(stream);
  tcp.expires_never();
  auto clock = std::make_shared<ReadWatch>(tcp, std::chrono::steady_clock::now() + kRequestBodyTime);
  // A chunk that announces more than the limit has left is refused as it is announced,
  // before the client sends it.
  uint64_t announced = 0;
  auto on_chunk = [&announced, limit](uint64_t size, std::string_view, boost::system::error_code& ec) {
    if (size > limit - announced) {
      ec = bhttp::error::body_limit;
    } else {
      announced += size;
    }
  };
  parser.on_chunk_header(on_chunk);
  std::optional<unsigned> refused;
  char chunk[kBodyChunk];
  while (!parser.is_done()) {
    boost::system::error_code ec = bhttp::error::need_more;
    if (buffer.size() > 0) {
      req.body().data = chunk;
      req.body().size = sizeof chunk;
      buffer.consume(parser.put(buffer.data(), ec));
      if (ec == bhttp::error::need_buffer) ec = {};
      size_t got = sizeof chunk - req.body().size;
      if (got > limit - body.size() || ec == bhttp::error::body_limit) {
        refused = 413;
        break;
      }
      body.append(chunk, got);
    }
    if (ec == bhttp::error::need_more) {
      // The parser holds a chunk's size line with its extensions, and the last chunk's
      // with the trailers, until it has the whole: each gets no more than a head does.
      if (buffer.size() >= kHeaderBytes) {
        ec = bhttp::error::header_limit;
      } else {
        clock->arm();
        size_t room = beast::read_size(buffer, 65536);
        if (parser.chunked()) room = std::min<size_t>(room, kHeaderBytes - buffer.size());
        auto [rec, n] = co_await stream.async_read_some(buffer.prepare(room), kTuple);
        buffer.commit(n);
        ec = rec;
        if (ec == asio::error::eof) parser.put_eof(ec);
      }
    }
    if (!ec) continue;
    // A body that ends before its length is no request: nothing of it is served.
    if (ec == asio::error::operation_aborted && clock->timed_out()) {
      refused = 408;
      ec = beast::error::timeout;
    } else if (quiet_end(ec) || ec == bhttp::error::partial_message) {
      refused = 0;
    } else {
      refused = 400;
    }
    log_connection_end(ec);
    break;
  }
  clock->done();
  co_return refused;
}

// Serves requests until the connection is to end; false when it has been handed over.
template <class Stream>
awaitable<bool> serve_requests(Server& server, Stream& stream, beast::flat_buffer& buffer, bool& idle) {
  const uint64_t limit = max_body_bytes();
  std::string head_bytes;  // kept from one response to the next
  for (;;) {
    if (server.stopping.load(std::memory_order_relaxed)) co_return false;
    bhttp::request_parser<bhttp::buffer_body> parser;
    parser.header_limit(kHeaderBytes);
    parser.body_limit(boost::none);
    beast::get_lowest_layer(stream).expires_after(read_timeout());
    idle = true;
    boost::system::error_code ec = co_await skip_empty_lines(stream, buffer);
    if (!ec) {
      auto [hec, n] = co_await bhttp::async_read_header(stream, buffer, parser, kTuple);
      ec = hec;
      // Where the parser's own limit falls depends on how the head arrived.
      if (!ec && n > kHeaderBytes) ec = bhttp::error::header_limit;
    }
    idle = false;
    if (ec) {
      if (ec == asio::error::operation_aborted && server.stopping.load()) co_return false;
      if ((ec == bhttp::error::end_of_stream || ec == asio::error::eof) && buffer.size() == 0) co_return true;
      if (!quiet_end(ec) && ec != beast::error::timeout) co_await write_bare(stream, 400, false);
      log_connection_end(ec);
      co_return true;
    }
    Request& req = parser.get();
    if (static_cast<size_t>(std::distance(req.begin(), req.end())) > kMaxHeaders) {
      co_await write_bare(stream, 431, false);
      log_connection_end(bhttp::error::header_limit);
      co_return true;
    }
    if (auto fault = malformed_head(req, parser.chunked())) {
      co_await write_bare(stream, fault->status, false);
      http::log_connection_end(fault->reason);
      co_return true;
    }
    if (is_websocket_upgrade(req)) {
      bool kept = co_await upgrade_websocket(server, stream, buffer, req, !parser.is_done());
      co_return kept;
    }
    // A body past the limit is refused before the handler runs, and an announced one
    // before the client sends it.
    if (auto announced = parser.content_length(); announced && *announced > limit) {
      co_await write_bare(stream, 413, false);
      co_return true;
    }
    // An HTTP/1.0 client knows no interim answers: it is sent none (RFC 9110 10.1.1).
    if (auto expect = req.find(bhttp::field::expect); req.version() >= 11 && expect != req.end() &&
                                                        ascii_lower(expect->value()) == "100-continue" &&
                                                        !parser.is_done()) {
      bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, req.version()};
      beast::get_lowest_layer(stream).expires_after(read_timeout());
      auto [wec, wn] = co_await bhttp::async_write(stream, go_on, kTuple);
      if (wec) co_return true;
    }
    // Taken from the head: the parser adds a chunked body's trailers to the same fields,
    // and those are not the request's headers.
    Exchange exchange;
    exchange.head = req.method() == bhttp::verb::head;
    exchange.connect = req.method() == bhttp::verb::connect;
    exchange.version = req.version();
    const bool keep_alive = req.keep_alive();
    std::string accept_encoding;
    if (auto ae = req.find(bhttp::field::accept_encoding); ae != req.end()) accept_encoding = std::string(ae->value());
    HeaderPairs pairs;
    for (const auto& field : req) pairs.emplace_back(ascii_lower(field.name_string()), lossy_utf8(field.value()));
    // The host of an absolute-form target is the request's, whatever Host says.
    if (auto authority = target_authority(req.target())) {
      std::erase_if(pairs, [](const auto& p) { return p.first == "host"; });
      pairs.emplace_back("host", lossy_utf8(*authority));
    }
    std::string body;
    if (!parser.is_done()) {
      std::optional<unsigned> refused = co_await read_body(stream, buffer, parser, limit, body);
      if (refused) {
        // The client that sent too much or too slowly can still read why it is cut off.
        if (*refused != 0) co_await write_bare(stream, *refused, false);
        co_return true;
      }
    }
    RequestInput input{std::string(req.method_string()), std::string(req.target()), header_map(pairs),
                       std::move(body)};
    auto interrupt = std::make_shared<std::atomic<bool>>(false);
    beast::get_lowest_layer(stream).expires_never();
    // No co_await inside a conditional expression: g++ 12 miscompiles it.
    std::optional<HandlerResponse> here = try_handler_here(server, interrupt, input);
    HandlerResponse response;
    if (here) {
      response = std::move(*here);
    } else {
      response = co_await async_handle(server, interrupt, std::move(input), use_awaitable);
    }
    if (!response.streamed()) compress_response(response, accept_encoding_choice(accept_encoding));
    // Decided once the handler has answered: a stop meanwhile makes this the last answer.
    exchange.keep_alive = keep_alive && !server.stopping.load(std::memory_order_relaxed);
    bool go_on = co_await respond(server, stream, buffer, std::move(response), exchange, head_bytes);
    if (!go_on) co_return true;
  }
}

// Closing with request bytes unread makes the kernel reset the connection, and the reset
// can overtake the end of the answer still on its way: our side closes first, then what
// the client still sends is read and dropped until it closes too, for a bounded time.
template <class Stream>
awaitable<void> close_after_answer(Stream& stream) {
  auto& tcp = beast::get_lowest_layer(stream);
  if (!tcp.socket().is_open()) co_return;
  beast::error_code ignored;
  tcp.socket().shutdown(tcp::socket::shutdown_send, ignored);
  tcp.expires_after(kLinger);
  std::vector<char> sink(kBodyChunk);
  for (;;) {
    auto [ec, n] = co_await tcp.async_read_some(asio::buffer(sink), kTuple);
    if (ec) co_return;
  }
}

// The writing half is instantiated in files of its own: with the reading half it made one
// stream's session the longest file of the build.
extern template awaitable<bool> respond(Server&, PlainStream&, beast::flat_buffer&, HandlerResponse, Exchange,
                                        std::string&);
extern template awaitable<bool> respond(Server&, TlsStream&, beast::flat_buffer&, HandlerResponse, Exchange,
                                        std::string&);

template <class Stream>
awaitable<void> serve_http(Server& server, LiveConnection& live, Stream& stream, beast::flat_buffer& buffer) {
  // A stop ends a connection that waits for its next request at once, and one that serves
  // a request after its answer.
  bool idle = false;
  live.on_stop([&stream, &idle] {
    if (idle) beast::get_lowest_layer(stream).cancel();
  });
  if (co_await serve_requests(server, stream, buffer, idle)) co_await close_after_answer(stream);
}

}  // namespace vemo::http::h1
