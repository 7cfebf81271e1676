#include "project/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/system_text.h"

namespace vemo::project_files {

Expected<bool> replace_file_bytes(const std::string& path, std::string_view bytes) {
  auto name = system_text(path, "path");
  if (!name) return error_text(std::move(name).error());
  int fd = ::open(*name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return error_text(os_error_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return error_text(os_error_text(err));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return error_text(os_error_text(errno));
  return true;
}

}  // namespace vemo::project_files
