/*
 * Turns the kernel's count of acknowledged bytes into a moving deadline: the count at construction
 * is the baseline, and each later query adds the allowance for the growth since then to a fixed
 * start time.
 */
#include "http/server/send_deadline.h"

// The kernel's own tcp_info: the C library's lacks the acknowledged byte count.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

#include "http/server/settings.h"

namespace vemo::http {

uint64_t bytes_acked(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
  // An older kernel fills in a shorter struct and says so in len, so the field counts only when
  // len reaches past its end.
  if (len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return 0;
  return info.tcpi_bytes_acked;
}

void reset_on_close(int fd) {
  linger now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

SendDeadline::SendDeadline(int fd) : fd_(fd), start_(std::chrono::steady_clock::now()), base_(bytes_acked(fd)) {}

std::chrono::steady_clock::time_point SendDeadline::at() const {
  uint64_t now = bytes_acked(fd_);
  return start_ + transfer_allowance(now > base_ ? now - base_ : 0);
}

}  // namespace vemo::http
