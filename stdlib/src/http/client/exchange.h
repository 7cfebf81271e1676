// One HTTP exchange as std.http's client runs it: its request, with the client's own
// policy for the one driver (a deadline for the whole exchange, ten redirects, a body of
// any size), until a final response whose head and body go to a sink.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/value.h"

namespace vemo {

struct ClientRequest {
  std::string method;  // upper case
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case
  std::optional<std::string> body;
  uint64_t timeout_secs = 60;
};

// What the final response delivers, in order: its head once, then its body in pieces.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual void head(long status, ValueMap headers) = 0;
  // False: the rest of the body is not wanted, and the exchange ends quietly.
  virtual bool body(std::string_view piece) = 0;
};

struct ExchangeFailure {
  // Whether the final response's head had arrived (a failure while reading the body).
  bool after_head = false;
  std::string description;
};

inline constexpr size_t kMaxRedirects = 10;

// When an exchange of `timeout_secs` started now must end.
std::chrono::steady_clock::time_point exchange_deadline(uint64_t timeout_secs);

// Runs the exchange to its end; nothing when it succeeded.
std::optional<ExchangeFailure> run_exchange(ClientRequest request, ResponseSink& sink);

}  // namespace vemo
