// One HTTP exchange as std.http's client runs it: the request, then every redirect hop
// under our own rules, until a final response whose head and body go to a sink. Kept
// apart from the module so that the rules can be read on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interpreter/value.h"

namespace vemo {

struct ClientRequest {
  std::string method;  // upper case
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case
  std::optional<std::string> body;
  uint64_t timeout_secs = 60;
  // The most the final response's body may hold, declared or received; a streamed body
  // has no such bound.
  size_t max_body = size_t{64} << 20;
};

// What the final response delivers, in order: its head once, then its body in pieces.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual void head(long status, ValueMap headers) = 0;
  virtual void body(std::string_view piece) = 0;
};

struct ExchangeFailure {
  // Whether the final response's head had arrived (a failure while reading the body).
  bool after_head = false;
  std::string description;
};

inline constexpr int kMaxRedirects = 10;

// Runs the exchange to its end; nothing when it succeeded. A body larger than
// `max_body` stops it: "the response body is larger than N MiB" (N the limit in whole
// MiB) after the head.
std::optional<ExchangeFailure> run_exchange(ClientRequest request, ResponseSink& sink);

// A header name is a token; a value has no control byte but tab, and no DEL. Else the
// reason it can't be sent.
std::optional<std::string> header_problem(std::string_view name, std::string_view value);

// "scheme://host:port" of an absolute URL, the port made explicit, for comparing origins;
// empty when the URL has no authority.
std::string url_origin(std::string_view url);

}  // namespace vemo
