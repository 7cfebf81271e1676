// How long an answer may take to reach its client: the transfer allowance of what the
// client has taken. Taken means acknowledged: the kernel accepts megabytes of an answer
// into its buffers at once, and would keep them for a client that never reads.
#pragma once

#include <chrono>
#include <cstdint>

namespace vemo::http {

// Bytes of ours the peer has acknowledged on the TCP socket `fd`, TLS records included;
// 0 when the kernel cannot say.
uint64_t bytes_acked(int fd);

// Makes the close of `fd` a reset: what the kernel still holds for the peer is dropped
// at once, and the peer learns that the answer will not come whole.
void reset_on_close(int fd);

class SendDeadline {
 public:
  // Counts from now and from what the client of `fd` has taken so far.
  explicit SendDeadline(int fd);
  // Moves on as the client takes more.
  std::chrono::steady_clock::time_point at() const;

 private:
  int fd_;
  std::chrono::steady_clock::time_point start_;
  uint64_t base_;
};

}  // namespace vemo::http
