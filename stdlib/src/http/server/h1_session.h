// HTTP/1.1 connections of http.serve, plain or over TLS: requests read with Beast's
// parser under the framing rules and limits, each handed to the script's handler, and
// the answers written back in order; WebSocket upgrades handed over to their sessions.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "http/server/serving.h"

namespace vemo::http {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// Serves requests until the connection ends; `buffer` holds what was read already.
boost::asio::awaitable<void> serve_http1(Server& server, LiveConnection& live, PlainStream& stream,
                                         boost::beast::flat_buffer& buffer);
boost::asio::awaitable<void> serve_http1(Server& server, LiveConnection& live, TlsStream& stream,
                                         boost::beast::flat_buffer& buffer);

}  // namespace vemo::http
