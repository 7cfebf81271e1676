#include "project/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vemo::project_files {
namespace {

// A NUL would make the system name another file than the one asked for.
constexpr const char* kNulInPath = "path contains a NUL byte";

}  // namespace

std::string system_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Expected<std::string> read_file_bytes(const std::string& path) {
  if (path.find('\0') != std::string::npos) return error_text(kNulInPath);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error_text(system_error_text(errno));
  std::string bytes;
  char buf[1 << 14];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return error_text(system_error_text(err));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Expected<bool> replace_file_bytes(const std::string& path, std::string_view bytes) {
  if (path.find('\0') != std::string::npos) return error_text(kNulInPath);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return error_text(system_error_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return error_text(system_error_text(err));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return error_text(system_error_text(errno));
  return true;
}

}  // namespace vemo::project_files
