#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/fd_io.h"
#include "support/path_parts.h"
#include "support/system_text.h"

namespace vemo {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string read_failure_text(std::string_view path, std::string_view why) {
  std::string out = "Couldn't read file '";
  out += path;
  out += "': ";
  out += why;
  return out;
}

Expected<std::string> read_file_bytes(const std::string& path) {
  auto name = system_text(path, "path");
  if (!name) return error_text(std::move(name).error());
  UniqueFd fd(::open(*name, O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return error_text(os_error_text(errno));
  std::string bytes;
  // A regular file's size sizes the result at once: growing it by doubling copied a large
  // file several times over and touched twice its pages.
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  if (int err = read_to_end(fd.get(), bytes); err != 0) return error_text(os_error_text(err));
  return bytes;
}

Expected<std::string> read_whole_file(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return error_text(read_failure_text(path, bytes.error()));
  return bytes;
}

int open_dir_without_links(std::string_view absolute, bool create) {
  if (absolute.empty() || absolute[0] != '/' || absolute.find('\0') != std::string_view::npos) {
    errno = EINVAL;
    return -1;
  }
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd dir(::open("/", kFlags));
  // The error number of the step that failed, kept past the closing of the descriptor.
  auto fail = [&dir](int err) {
    dir.close();
    errno = err;
    return -1;
  };
  if (!dir.ok()) return -1;
  for (std::string_view part : path_components(absolute)) {
    if (part == "." || part == "..") return fail(EINVAL);
    const std::string name(part);
    int next = ::openat(dir.get(), name.c_str(), kFlags);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return fail(errno);
      next = ::openat(dir.get(), name.c_str(), kFlags);
    }
    if (next < 0) return fail(errno);
    dir = UniqueFd(next);
  }
  return dir.release();
}

}  // namespace vemo
