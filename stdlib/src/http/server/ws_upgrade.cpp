/*
 * Judges an upgrade request in a fixed order: a missing on_ws, then an unfit key or an announced
 * body, and only then the live count, so a refused request leaves the count as it was. An admitted
 * one carries its unit in the answer, and moving that answer on moves the duty to give the unit
 * back. Admission, release and waiting all meet in one process-wide atomic.
 */
#include "http/server/ws_upgrade.h"

#include <atomic>
#include <thread>

#include "http/server/settings.h"
#include "ws/ws_connection.h"

namespace vemo::http {
namespace {

std::atomic<uint64_t>& live_count() {
  static std::atomic<uint64_t> count{0};
  return count;
}

}  // namespace

bool visible_text(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

LiveSession& LiveSession::operator=(LiveSession&& other) noexcept {
  if (this != &other) {
    // The unit already held goes back before the new one is taken over, else the count would stay
    // one too high.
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
    // A failed exchange reloads `now`, so this check runs again on the fresh count: at limit 2
    // with 1 live, two racing callers cannot both enter.
    if (now >= limit) return std::nullopt;
  } while (!count.compare_exchange_weak(now, now + 1));
  return LiveSession(true);
}

UpgradeAnswer answer_ws_upgrade(const UpgradeRequest& request) {
  UpgradeAnswer answer;
  if (!request.has_on_ws) {
    answer.status = 501;
    return answer;
  }
  // Any key of visible text is taken as it is, an empty one too: the client checks the
  // accept value it gets back.
  if (!visible_text(request.key) || request.has_body) {
    answer.status = 400;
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
