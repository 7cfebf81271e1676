// The HTTP/1.1 session over plain TCP: its reading half, instantiated apart from the other
// stream type's and from its answers (h1_plain_respond.cpp) so that all four compile in parallel.
#include "http/server/h1_serve.h"

namespace vemo::http {

boost::asio::awaitable<void> serve_http1(Server& server, LiveConnection& live, PlainStream& stream,
                                         boost::beast::flat_buffer& buffer) {
  return h1::serve_http(server, live, stream, buffer);
}

}  // namespace vemo::http
