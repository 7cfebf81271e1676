/*
 * Reads the server's limits from environment variables, falling back to a default when one is
 * unset or is not a plain number. The timeouts and the body limit keep their first reading in
 * function-local statics, while the worker count and the log switch consult the environment on
 * every call.
 */
#include "http/server/settings.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace vemo::http {

std::optional<uint64_t> unsigned_setting(std::string_view name) {
  const char* raw = std::getenv(std::string(name).c_str());
  if (!raw) return std::nullopt;
  std::string_view text(raw);
  // Only one sign is dropped: "+8" gives 8, while "++8" fails at the second sign and "+" alone
  // counts as empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, uint64_t(c - '0'), &value))
      return std::nullopt;
  }
  return value;
}

uint64_t worker_count() {
  uint64_t n = unsigned_setting("VEMO_HTTP_WORKERS").value_or(8);
  return n == 0 ? 1 : n;
}

std::chrono::milliseconds read_timeout() {
  static const uint64_t ms = [] {
    uint64_t v = unsigned_setting("VEMO_HTTP_READ_TIMEOUT_MS").value_or(30000);
    return v == 0 ? uint64_t{1} : v;
  }();
  // Far beyond any real wait, and no overflow inside the timers.
  return std::chrono::milliseconds(std::min<uint64_t>(ms, uint64_t{1} << 40));
}

std::chrono::steady_clock::duration transfer_allowance(uint64_t bytes) {
  constexpr uint64_t kBytesPerSecond = 64 * 1024;
  // Past any real transfer: a count this large only keeps the sum from overflowing.
  bytes = std::min<uint64_t>(bytes, uint64_t{1} << 40);
  // 65536 bytes add one second. At the cap, 2^40 * 1000000 is about 1.1e18, which still fits 64
  // bits.
  return read_timeout() + std::chrono::microseconds(bytes * 1000000 / kBytesPerSecond);
}

uint64_t max_body_bytes() {
  static const uint64_t bytes = unsigned_setting("VEMO_HTTP_MAX_BODY").value_or(uint64_t{10} << 20);
  return bytes;
}

std::optional<std::chrono::milliseconds> request_timeout() {
  static const uint64_t ms = unsigned_setting("VEMO_HTTP_REQUEST_TIMEOUT_MS").value_or(0);
  // Unset, malformed and 0 all mean no limit.
  if (ms == 0) return std::nullopt;
  return std::chrono::milliseconds(std::min<uint64_t>(ms, uint64_t{1} << 40));
}

bool connection_log_enabled() { return std::getenv("VEMO_LOG") != nullptr; }

}  // namespace vemo::http
