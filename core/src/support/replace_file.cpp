#include "support/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <climits>

#include "support/fd_io.h"
#include "support/system_text.h"
#include "support/utf8.h"

namespace vemo {
namespace {

std::atomic<uint64_t> g_temp_serial{0};

// A name that no other replacement, of this process or another, takes at the same time:
// the process id and a serial make a clash rare and O_EXCL refuses one. The target's name
// is cut so that the temporary one stays within the longest a directory holds.
std::string temp_name(std::string_view name) {
  constexpr size_t kKept = 200;
  std::string_view kept = name.size() > kKept ? name.substr(0, utf8_char_start(name, kKept)) : name;
  std::string out = ".";
  out += kept;
  out += '.';
  out += std::to_string(::getpid());
  out += '-';
  out += std::to_string(g_temp_serial.fetch_add(1, std::memory_order_relaxed));
  out += ".tmp";
  return out;
}

// A device or a pipe cannot be renamed over: what is written goes to it as to any writer.
int write_in_place(int dir, const char* name, std::string_view bytes, int follow) {
  UniqueFd fd(::openat(dir, name, O_WRONLY | O_TRUNC | O_CLOEXEC | follow));
  if (!fd.ok()) return errno;
  int err = write_all(fd.get(), bytes);
  if (err == 0) err = fd.close();
  return err;
}

// Follows the links at the end of `path` to the file they name, so that the link itself is
// never replaced, which would cut it from its target. A link to nothing yet leads to where
// that file is to be. 0, or ELOOP for a chain that does not end.
int follow_final_links(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return 0;
    const std::string_view link(target, static_cast<size_t>(n));
    if (link.front() == '/') {
      path.assign(link);
    } else {
      path.erase(path.rfind('/') + 1);  // npos + 1: the whole path goes
      path.append(link);
    }
  }
  return ELOOP;
}

}  // namespace

int replace_file_at(int dir, std::string_view name_text, std::string_view bytes, mode_t new_mode) {
  if (name_text.empty() || name_text == "." || name_text == "..") return EISDIR;
  if (name_text.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return EINVAL;
  const std::string name(name_text);
  struct stat old {};
  const bool exists = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return errno;
  const bool regular = exists && S_ISREG(old.st_mode);
  if (exists && S_ISDIR(old.st_mode)) return EISDIR;
  if (exists && !regular && !S_ISLNK(old.st_mode)) return write_in_place(dir, name.c_str(), bytes, O_NOFOLLOW);
  if (regular && ::faccessat(dir, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return errno;

  // Created no more open than the old file, so its bytes are never readable by more
  // users than they were.
  const mode_t mode = regular ? (old.st_mode & 0777) : new_mode;
  std::string temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd.ok(); ++attempt) {
    temp = temp_name(name);
    fd = UniqueFd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.ok() && errno != EEXIST) return errno;
  }
  if (!fd.ok()) return EEXIST;
  int err = write_all(fd.get(), bytes);
  if (err == 0 && regular) {
    // A change of owner may clear the set-id bits, so the mode is set after it. Only the
    // superuser can give a file away; anyone else keeps it as theirs.
    (void)::fchown(fd.get(), old.st_uid, old.st_gid);
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) err = errno;
  }
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (int closed = fd.close(); err == 0) err = closed;
  if (err == 0 && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) err = errno;
  if (err != 0) {
    (void)::unlinkat(dir, temp.c_str(), 0);
    return err;
  }
  // The new name lasts a crash once the directory is synced. The file is in place either
  // way, so a directory the file system will not sync is no failure of the replacement.
  UniqueFd synced(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (synced.ok()) (void)::fsync(synced.get());
  return 0;
}

int replace_file_by_path(const std::string& path, std::string_view bytes, mode_t new_mode) {
  if (path.find('\0') != std::string::npos) return EINVAL;
  struct stat seen {};
  if (::stat(path.c_str(), &seen) == 0 && !S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode))
    return write_in_place(AT_FDCWD, path.c_str(), bytes, 0);
  std::string target = path;
  if (int err = follow_final_links(target); err != 0) return err;
  const size_t slash = target.rfind('/');
  const std::string dir_path = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  UniqueFd dir(::open(dir_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return errno;
  const std::string_view name = std::string_view(target).substr(slash == std::string::npos ? 0 : slash + 1);
  return replace_file_at(dir.get(), name, bytes, new_mode);
}

Expected<bool> replace_file(const std::string& path, std::string_view bytes, mode_t new_mode) {
  auto name = system_path(path);
  if (!name) return ErrorText{std::move(name).error()};
  if (int err = replace_file_by_path(path, bytes, new_mode); err != 0) return error_text(write_error_text(err));
  return true;
}

}  // namespace vemo
