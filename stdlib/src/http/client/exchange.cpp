/*
 * Runs one client request through the transfer driver and adapts both ends: the driver's callbacks
 * become calls on a ResponseSink, and its outcome becomes nothing or an ExchangeFailure. The
 * receiver only borrows the sink, which must outlive the call.
 */
#include "http/client/exchange.h"

#include <algorithm>
#include <chrono>

#include "native/http_transfer.h"

namespace vemo {
namespace {

// Hands the final response to the sink; a header value reaches a script as text only
// when it is visible ASCII and tab, else as the empty text.
class SinkReceiver : public HttpReceiver {
 public:
  explicit SinkReceiver(ResponseSink& sink) : sink_(sink) {}
  HttpVerdict head(const HttpHead& head) override {
    ValueMap map;
    for (const auto& [name, value] : head.headers) {
      // Bytes from 0x80 up fail whether char is signed or not: as negatives they are below 0x20,
      // otherwise above 0x7E.
      bool plain = std::all_of(value.begin(), value.end(), [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
      map.set(name, Value::string(plain ? value : std::string()));
    }
    sink_.head(head.status, std::move(map));
    return {};
  }
  HttpVerdict body(std::string_view piece) override {
    if (sink_.body(piece)) return {};
    return {HttpVerdict::Stop, {}};
  }

 private:
  ResponseSink& sink_;
};

}  // namespace

std::chrono::steady_clock::time_point exchange_deadline(uint64_t timeout_secs) {
  // The cap keeps the sum in range on a nanosecond clock: 2^32 seconds is about 4.3e18 ns, under
  // the 9.2e18 a signed 64-bit count holds, where UINT64_MAX seconds would overflow.
  return std::chrono::steady_clock::now() + std::chrono::seconds(std::min<uint64_t>(timeout_secs, 1ULL << 32));
}

std::optional<ExchangeFailure> run_exchange(ClientRequest request, ResponseSink& sink) {
  HttpTransferRequest transfer;
  transfer.method = std::move(request.method);
  transfer.url = std::move(request.url);
  transfer.headers = std::move(request.headers);
  transfer.body = std::move(request.body);
  transfer.deadline = exchange_deadline(request.timeout_secs);
  transfer.redirects.max_redirects = kMaxRedirects;
  SinkReceiver receiver(sink);
  const HttpOutcome outcome = http_transfer(std::move(transfer), receiver);
  if (!outcome.failure) return std::nullopt;
  const HttpFailure& failure = *outcome.failure;
  // Only this stage counts as after the head; the client picks its error message by that flag.
  if (failure.stage == HttpFailure::Stage::Read)
    return ExchangeFailure{true, failure.description};
  std::string description = failure.description;
  if (failure.stage == HttpFailure::Stage::Redirect) description = "error following redirect: " + description;
  if (!failure.url.empty()) description += " for url (" + failure.url + ")";
  return ExchangeFailure{false, std::move(description)};
}

}  // namespace vemo
