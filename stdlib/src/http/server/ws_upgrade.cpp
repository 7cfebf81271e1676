#include "http/server/ws_upgrade.h"

#include <atomic>
#include <thread>

#include "http/server/settings.h"
#include "support/ascii.h"
#include "support/base64.h"
#include "ws/ws_connection.h"

namespace vemo::http {
namespace {

std::atomic<uint64_t>& live_count() {
  static std::atomic<uint64_t> count{0};
  return count;
}

bool visible_text(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

}  // namespace

LiveSession& LiveSession::operator=(LiveSession&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void LiveSession::release() {
  if (std::exchange(held_, false)) live_count().fetch_sub(1);
}

uint64_t live_ws_sessions() { return live_count().load(); }

bool wait_for_ws_sessions(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (live_count().load() != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

uint64_t max_ws_sessions() {
  uint64_t n = unsigned_setting("VEMO_MAX_WS_CONNS").value_or(1024);
  return n == 0 ? 1 : n;
}

std::optional<LiveSession> admit_live_session(uint64_t limit) {
  std::atomic<uint64_t>& count = live_count();
  uint64_t now = count.load();
  do {
    if (now >= limit) return std::nullopt;
  } while (!count.compare_exchange_weak(now, now + 1));
  return LiveSession(true);
}

namespace {

// A list field such as Connection holds `token`, in any case (RFC 9110 5.6.1).
bool lists_token(std::string_view list, std::string_view token) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string_view item = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (equals_ignoring_ascii_case(item, token)) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

// The key is 16 random bytes in Base64 (RFC 6455 4.1).
bool valid_key(std::string_view key) {
  if (!visible_text(key)) return false;
  auto bytes = decode_base64_strict(key);
  return bytes && bytes->size() == 16;
}

}  // namespace

UpgradeAnswer answer_ws_upgrade(const UpgradeRequest& request) {
  UpgradeAnswer answer;
  if (!request.has_on_ws) {
    answer.status = 501;
    return answer;
  }
  if (!request.get || request.version < 11 || !lists_token(request.connection, "upgrade") || request.has_body ||
      !valid_key(request.key)) {
    answer.status = 400;
    return answer;
  }
  if (request.ws_version != kWsVersion) {
    answer.status = 426;
    return answer;
  }
  auto unit = admit_live_session(max_ws_sessions());
  if (!unit) {
    answer.status = 503;
    return answer;
  }
  answer.status = 101;
  answer.accept = ws_accept_value(request.key);
  answer.unit = std::move(*unit);
  return answer;
}

}  // namespace vemo::http
