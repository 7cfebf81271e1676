// Whole reads and writes on file descriptors, again after EINTR, and a descriptor that
// closes itself: the loops every file, pipe and terminal writer would otherwise repeat.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace vemo {

// Writes all of `data`; 0, the error number, or -1 when the system took no bytes.
int write_all(int fd, std::string_view data);

// The text of write_all's failure: "failed to write whole buffer" for -1, else
// os_error_text.
std::string write_error_text(int err);

// Appends what `fd` gives until its end; 0 or the error number.
int read_to_end(int fd, std::string& out);

// For a descriptor opened with O_NONBLOCK, so that opening a pipe without a writer could
// not wait: its status into `st`, and reads that wait again when it is a regular file.
// 0 or the error number.
int settle_nonblocking_open(int fd, struct stat& st);

// "/proc/self/fd/<fd>": a name for what `fd` is, for calls that take names only.
std::string descriptor_path(int fd);

// Owns a descriptor (negative: none) and closes it on every way out.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Hands the descriptor over without closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes it now: 0 or the error number of close.
  int close();

 private:
  int fd_;
};

}  // namespace vemo
