// HTTP/2 connections of http.serve (nghttp2): chosen by the client's first bytes, on plain
// TCP (prior knowledge) and over TLS. Requests take the road HTTP/1.1 requests take: the
// handler gate, the handler call, the response rules and streamed bodies.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "http/server/serving.h"
#include "http/server/settings.h"

namespace vemo::http {

inline constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

enum class PrefaceMatch { Whole, Partial, No };
// Whether the bytes read so far open with the HTTP/2 preface, could still, or cannot.
PrefaceMatch match_preface(std::string_view got);

// What the HTTP/2 session needs of its connection, so that one session serves both kinds.
struct H2Transport {
  using Result = std::pair<boost::system::error_code, size_t>;
  std::function<boost::asio::awaitable<Result>(boost::asio::mutable_buffer)> read_some;
  // Writes the whole buffer.
  std::function<boost::asio::awaitable<boost::system::error_code>(boost::asio::const_buffer)> write;
  // Ends the pending read and write.
  std::function<void()> close;
  // The TCP socket beneath: how much of ours the client has taken, and its reset.
  int socket = -1;
};

// Serves the connection until it ends; `already_read` starts with the preface.
boost::asio::awaitable<void> serve_h2(Server& server, LiveConnection& live, H2Transport transport,
                                      std::string already_read);

enum class Opening { Http1, Http2, Ended };

// Reads until the first bytes decide the protocol, within the read timeout; what was read
// stays in `buffer`.
template <class Stream>
boost::asio::awaitable<Opening> read_opening(Stream& stream, boost::beast::flat_buffer& buffer) {
  for (;;) {
    std::string_view got(static_cast<const char*>(buffer.data().data()), buffer.size());
    PrefaceMatch match = match_preface(got);
    if (match == PrefaceMatch::Whole) co_return Opening::Http2;
    if (match == PrefaceMatch::No) co_return Opening::Http1;
    boost::beast::get_lowest_layer(stream).expires_after(read_timeout());
    // Read as HTTP/1.1's parser would have, so that what it reads next is unchanged.
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(boost::beast::read_size(buffer, 65536)), kTuple);
    if (ec) {
      // The stream's timer closes the socket from another thread, so the read may end
      // as aborted before the timeout is marked: either way the stream is spent.
      if (ec == boost::asio::error::operation_aborted) ec = boost::beast::error::timeout;
      if (!(ec == boost::asio::error::eof && buffer.size() == 0)) log_connection_end(ec.message());
      co_return Opening::Ended;
    }
    buffer.commit(n);
  }
}

namespace h2_detail {
template <class Stream>
boost::asio::awaitable<H2Transport::Result> read_some(Stream& stream, boost::asio::mutable_buffer b) {
  auto [ec, n] = co_await stream.async_read_some(b, kTuple);
  co_return H2Transport::Result{ec, n};
}

template <class Stream>
boost::asio::awaitable<boost::system::error_code> write(Stream& stream, boost::asio::const_buffer b) {
  auto [ec, n] = co_await boost::asio::async_write(stream, b, kTuple);
  co_return ec;
}
}  // namespace h2_detail

template <class Stream>
boost::asio::awaitable<void> serve_h2_on(Server& server, LiveConnection& live, Stream& stream,
                                         boost::beast::flat_buffer& buffer) {
  // The session keeps its own clocks on its strand: the stream's timer would close the
  // socket from another thread while the reader and the writer both use it.
  boost::beast::get_lowest_layer(stream).expires_never();
  H2Transport t;
  t.read_some = [&stream](boost::asio::mutable_buffer b) { return h2_detail::read_some(stream, b); };
  t.write = [&stream](boost::asio::const_buffer b) { return h2_detail::write(stream, b); };
  t.close = [&stream] { boost::beast::get_lowest_layer(stream).socket().cancel(); };
  t.socket = boost::beast::get_lowest_layer(stream).socket().native_handle();
  std::string first(static_cast<const char*>(buffer.data().data()), buffer.size());
  buffer.consume(buffer.size());
  co_await serve_h2(server, live, std::move(t), std::move(first));
}

}  // namespace vemo::http
