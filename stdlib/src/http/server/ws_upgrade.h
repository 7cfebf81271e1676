// Whether an HTTP/1.1 request that asks for a WebSocket gets one: the checks, the
// process-wide count of live sessions that VEMO_MAX_WS_CONNS bounds, and the accept value
// of the 101 answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vemo::http {

// One unit of the live-session count, given back exactly once: by `release` or when the
// holder goes, whichever way the session ends.
class LiveSession {
 public:
  LiveSession() = default;
  LiveSession(LiveSession&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  LiveSession& operator=(LiveSession&& other) noexcept;
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;
  ~LiveSession() { release(); }

  void release();
  bool held() const { return held_; }

 private:
  friend std::optional<LiveSession> admit_live_session(uint64_t limit);
  explicit LiveSession(bool held) : held_(held) {}
  bool held_ = false;
};

// Sessions live now, in every server of the process.
uint64_t live_ws_sessions();

// Waits up to `limit` for every live session to end; whether they all did.
bool wait_for_ws_sessions(std::chrono::milliseconds limit);

// VEMO_MAX_WS_CONNS as it is now: default 1024, 0 counts as 1.
uint64_t max_ws_sessions();

// A unit when fewer than `limit` sessions are live; the check and the count are one step.
std::optional<LiveSession> admit_live_session(uint64_t limit);

// Every byte a tab or printable ASCII: what an upgrade's fields must be.
bool visible_text(std::string_view s);

// What decides an upgrade request's answer. Its method, its Connection field and the
// WebSocket version it asks for are not looked at.
struct UpgradeRequest {
  bool has_on_ws = false;
  std::string_view key;  // Sec-WebSocket-Key
  // The request announced a body. Its bytes would come where the client's first frames
  // come, so such a request is refused rather than read either way.
  bool has_body = false;
};

struct UpgradeAnswer {
  unsigned status = 0;  // 101 admitted; 400, 501 or 503 refused
  std::string accept;   // Sec-WebSocket-Accept of a 101
  LiveSession unit;     // held by an admitted upgrade
};

UpgradeAnswer answer_ws_upgrade(const UpgradeRequest& request);

}  // namespace vemo::http
