/*
 * Wraps the raw descriptor calls: loops that go on after short reads, short writes and EINTR, and
 * an owner that closes its descriptor once. Failures come back as numbers, positive for errno,
 * with -1 kept for a write that took nothing. write_error_text turns both into words.
 */
#include "support/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/files.h"

namespace vemo {

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return -1;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::string write_error_text(int err) {
  return err < 0 ? std::string("failed to write whole buffer") : os_error_text(err);
}

int read_to_end(int fd, std::string& out) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
  }
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int settle_nonblocking_open(int fd, struct stat& st) {
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return 0;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

UniqueFd::~UniqueFd() { (void)close(); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  int rc = ::close(fd_);
  // Forgotten even when close fails: Linux has freed the number by then, and closing it again
  // could hit a descriptor opened since by another thread.
  fd_ = -1;
  return rc != 0 && errno != EINTR ? errno : 0;
}

}  // namespace vemo
