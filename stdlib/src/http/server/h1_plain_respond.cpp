// The answers of the HTTP/1.1 session over plain TCP, instantiated apart from its reading half.
#include "http/server/h1_serve.h"

namespace vemo::http::h1 {

template awaitable<bool> respond(Server&, PlainStream&, beast::flat_buffer&, HandlerResponse, Exchange, std::string&);

}  // namespace vemo::http::h1
