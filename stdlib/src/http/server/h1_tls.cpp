// The HTTP/1.1 session over TLS: its reading half, instantiated apart from the other
// stream type's and from its answers (h1_tls_respond.cpp) so that all four compile in parallel.
#include "http/server/h1_serve.h"

namespace vemo::http {

boost::asio::awaitable<void> serve_http1(Server& server, LiveConnection& live, TlsStream& stream,
                                         boost::beast::flat_buffer& buffer) {
  return h1::serve_http(server, live, stream, buffer);
}

}  // namespace vemo::http
