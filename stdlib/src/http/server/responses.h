// What a handler's answer becomes: a status, headers and a body of bytes or a channel to
// stream from; then the rules every response passes on its way out (compression, header
// hygiene, the server header).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/value.h"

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

// The response map a builder returns: {status, headers: {"content-type": ...}, body}. The
// router's answers are built by it too.
Value make_response(int64_t status, std::string_view content_type, Value body);

// Logs the message on standard error; the client sees only "Internal Server Error".
HandlerResponse internal_error_response(std::string_view message);
// One write, so that lines of concurrent requests never interleave; a line feed ends it.
void log_lines(std::string text);
HandlerResponse timed_out_response();

// What a handler's failure is answered with. The error's own text stays out of the log as
// out of the response: a script's errors may hold what its clients must not see.
HandlerResponse failed_handler_response();
HandlerResponse response_from_value(const Value& returned);

// A streamed body that will not be sent: its channel is closed, so that a producer
// blocked on it wakes instead of waiting for a reader for ever.
void drop_stream_body(const Value& channel);

// RFC 9110: 1xx, 204 and 304 answers end with their head.
bool has_no_content(unsigned status);

enum class Coding { None, Gzip, Deflate };
Coding accept_encoding_choice(std::string_view accept_encoding);
void compress_response(HandlerResponse& response, Coding coding);

// The headers as sent: lower-case names, control characters and framing headers left
// out, "server: vemo" last. False when a name is not a token: the response must then be
// the bare 500.
bool final_headers(const Headers& in, Headers& out);

}  // namespace vemo::http
