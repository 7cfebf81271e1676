// What a handler's answer becomes: a status, headers and a body of bytes or a channel to
// stream from; then the rules every response passes on its way out (compression, header
// hygiene, the server header).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interpreter/outcome.h"
#include "interpreter/value.h"

namespace vemo::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HandlerResponse {
  uint16_t status = 200;
  Headers headers;
  std::string body;
  Value stream;  // a Channel when the body is streamed
  bool streamed() const { return !stream.is_null(); }
};

inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// Logs the message on standard error; the client sees only "Internal Server Error".
HandlerResponse internal_error_response(std::string_view message);
HandlerResponse timed_out_response();

// The response for what the handler's call ended with.
HandlerResponse response_from_outcome(Outcome out);
HandlerResponse response_from_value(const Value& returned);

enum class Coding { None, Gzip, Deflate };
Coding accept_encoding_choice(std::string_view accept_encoding);
void compress_response(HandlerResponse& response, Coding coding);

// The headers as sent: lower-case names, control characters and framing headers left
// out, "server: vemo" last. False when a name is not a token: the response must then be
// the bare 500.
bool final_headers(const Headers& in, Headers& out);

}  // namespace vemo::http
