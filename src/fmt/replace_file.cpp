#include "fmt/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "support/files.h"
#include "support/system_text.h"

namespace vemo {
namespace {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The file a path names, through any symbolic links, so that a link is never replaced
// by a copy of its target.
Expected<std::string> target_of(const std::string& path) {
  auto c_path = system_path(path);
  if (!c_path) return ErrorText{c_path.error()};
  struct stat st{};
  if (::lstat(*c_path, &st) != 0) return ErrorText{os_error_text(errno)};
  if (!S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (!::realpath(*c_path, resolved)) return ErrorText{os_error_text(errno)};
  return std::string(resolved);
}

// Replaces the file's content as one step: the new text goes to a temporary file beside
// it, with the file's permissions, which then takes the file's name. A failure leaves
// the file as it was.
}  // namespace

Expected<bool> replace_file(const std::string& path, std::string_view text) {
  auto target = target_of(path);
  if (!target) return ErrorText{target.error()};
  struct stat st{};
  if (::stat(target->c_str(), &st) != 0) return ErrorText{os_error_text(errno)};
  const std::size_t slash = target->rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target->substr(0, slash + 1);
  static std::mt19937_64 random{std::random_device{}()};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    // A name of its own length, so that a file whose name is near the limit can be written too.
    temp = dir + ".vemo-fmt-" + suffix + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || attempt > 16)) return ErrorText{os_error_text(errno)};
  }
  int err = 0;
  if (::fchmod(fd, st.st_mode & 07777) != 0 || !write_all(fd, text) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target->c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return ErrorText{os_error_text(err)};
  }
  return true;
}

}  // namespace vemo
