/*
 * Reads whole files, makes directories and turns errno values into messages. The readers build on
 * each other: read_script_file calls read_text_file, which checks the encoding of what
 * read_regular_file returns, and that opens the path and leaves the type check and the reading to
 * read_regular_fd. read_file_bytes goes its own way, without a check of the file's type.
 * Descriptors opened here sit in a UniqueFd, so they are closed on the early returns as well.
 */
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/fd_io.h"
#include "support/huge_pages.h"
#include "support/path_parts.h"
#include "support/system_text.h"
#include "support/utf8.h"

namespace vemo {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string path_error_text(std::string_view path, int err) {
  if (path.find('\0') != std::string_view::npos) return std::string(kNulInPathText);
  return os_error_text(err);
}

std::string read_failure_text(std::string_view path, std::string_view why) {
  std::string out = "Couldn't read file '";
  out += show_nul(path);
  out += "': ";
  out += why;
  return out;
}

int read_whole_fd(int fd, std::string& out) {
  struct stat st {};
  // The size is only a hint for the buffer. Files under /proc report 0 and a file may grow
  // meanwhile, so read_to_end decides where the bytes end.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const size_t had = out.capacity();
    out.reserve(out.size() + static_cast<size_t>(st.st_size) + 1);
    // Only a fresh allocation is advised, and a block of twice the huge page size is sure to hold
    // one whole aligned huge page.
    if (out.capacity() != had && out.capacity() >= 2 * kHugePageBytes) advise_huge_pages(out.data(), out.capacity());
  }
  return read_to_end(fd, out);
}

Expected<std::string> read_file_bytes(const std::string& path) {
  auto name = system_path(path);
  if (!name) return error_text(std::move(name).error());
  UniqueFd fd(::open(*name, O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return error_text(os_error_text(errno));
  std::string bytes;
  if (int err = read_whole_fd(fd.get(), bytes); err != 0) return error_text(os_error_text(err));
  return bytes;
}

Expected<std::string> read_regular_fd(int fd) {
  struct stat st {};
  if (int err = settle_nonblocking_open(fd, st); err != 0) return error_text(os_error_text(err));
  if (S_ISDIR(st.st_mode)) return error_text(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return error_text(std::string(kNotRegularFileText));
  std::string bytes;
  if (int err = read_whole_fd(fd, bytes); err != 0) return error_text(os_error_text(err));
  return bytes;
}

Expected<std::string> read_regular_file(const std::string& path) {
  auto name = system_path(path);
  if (!name) return error_text(std::move(name).error());
  // Without O_NONBLOCK the open of a pipe would wait for a writer.
  UniqueFd fd(::open(*name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) return error_text(os_error_text(errno));
  return read_regular_fd(fd.get());
}

Expected<std::string> read_text_file(const std::string& path) {
  auto bytes = read_regular_file(path);
  if (bytes && !utf8_valid(*bytes)) return error_text(std::string(kNotUtf8Text));
  return bytes;
}

Expected<std::string> read_script_file(const std::string& path) {
  auto text = read_text_file(path);
  if (!text) return error_text(read_failure_text(path, text.error()));
  return text;
}

namespace {

bool is_directory(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int make_directories(const std::string& path, mode_t mode) {
  if (path.empty()) return ENOENT;
  if (path.find('\0') != std::string::npos) return EINVAL;
  if (::mkdir(path.c_str(), mode) == 0) return 0;
  int err = errno;
  // An existing directory counts as success whatever mkdir said. The errno was saved first, since
  // stat may overwrite it.
  if (is_directory(path.c_str())) return 0;
  if (err != ENOENT) return err;
  // For "a/b//" the trailing slashes go first, leaving "a/b" and so the parent "a". Cut at the raw
  // last slash, it would be "a/b/", the same directory again.
  std::string_view parent(path);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  size_t slash = parent.rfind('/');
  if (slash == std::string_view::npos) return err;
  parent = parent.substr(0, slash);
  if (!parent.empty()) {
    if (int up = make_directories(std::string(parent), mode); up != 0) return up;
  }
  // Tried again now that the parent exists; another process may have made the directory in
  // between, which counts as success too.
  if (::mkdir(path.c_str(), mode) == 0 || is_directory(path.c_str())) return 0;
  return errno;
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
    // Looked up from the held descriptor, so renaming a directory already passed doesn't change
    // where the walk goes on.
    int next = ::openat(dir.get(), name.c_str(), kFlags);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST means the name was made since the first openat; the second openat then settles
      // whether it is a real directory.
      if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return fail(errno);
      next = ::openat(dir.get(), name.c_str(), kFlags);
    }
    if (next < 0) return fail(errno);
    dir = UniqueFd(next);
  }
  return dir.release();
}

}  // namespace vemo
