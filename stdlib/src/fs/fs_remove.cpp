#include "fs/fs_remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <cerrno>
#include <vector>

#include "support/files.h"
#include "support/system_text.h"

namespace vemo {
namespace {

std::atomic<RemoveOpenHook> g_open_hook{nullptr};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Empties the directory open at `fd` (taken). Returns 0 or the first error number.
int empty_dir(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    return err;
  }
  std::vector<std::pair<std::string, unsigned char>> names;
  while (const dirent* d = ::readdir(dir)) {
    std::string_view name(d->d_name);
    if (name != "." && name != "..") names.emplace_back(name, d->d_type);
  }
  int err = 0;
  for (const auto& [name, type] : names) {
    // What was not a directory when listed is unlinked straight away; should it have
    // become one since, the unlink refuses and it goes the directory's way.
    if (type != DT_DIR && type != DT_UNKNOWN) {
      if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
      if (errno != EISDIR) {
        err = errno;
        break;
      }
    }
    if (RemoveOpenHook hook = g_open_hook.load(std::memory_order_relaxed)) hook(fd, name.c_str());
    int sub = ::openat(fd, name.c_str(), kDirFlags);
    if (sub >= 0) {
      err = empty_dir(sub);
      if (err == 0 && ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) err = errno;
    } else if (errno == ENOTDIR || errno == ELOOP) {
      // A file or a link, whatever it points at: the link goes, never its target.
      if (::unlinkat(fd, name.c_str(), 0) != 0) err = errno;
    } else if (errno != ENOENT) {
      err = errno;
    }
    if (err != 0) break;
  }
  ::closedir(dir);
  return err;
}

}  // namespace

void set_remove_open_hook(RemoveOpenHook hook) { g_open_hook.store(hook, std::memory_order_relaxed); }

Expected<bool> remove_at(int dir_fd, std::string_view path) {
  // Trailing slashes are taken off before anything is opened: the system follows a link
  // at a name that ends in one, even where it is told not to.
  const size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return error_text(os_error_text(path.empty() ? ENOENT : EBUSY));
  const std::string bare(path.substr(0, end + 1));
  const bool names_a_dir = end + 1 < path.size();
  // A removal whose last step must fail ("x/.", "..") is refused before the first.
  const std::string_view last = std::string_view(bare).substr(bare.rfind('/') + 1);
  if (last == "." || last == "..") return error_text(os_error_text(EINVAL));
  struct stat st;
  if (::fstatat(dir_fd, bare.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return error_text(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) {
    if (names_a_dir) {
      // "name/" names a directory: a link to one goes as a link, anything else is none.
      struct stat to;
      if (!S_ISLNK(st.st_mode) || ::fstatat(dir_fd, bare.c_str(), &to, 0) != 0 || !S_ISDIR(to.st_mode))
        return error_text(os_error_text(ENOTDIR));
    }
    if (::unlinkat(dir_fd, bare.c_str(), 0) != 0) return error_text(os_error_text(errno));
    return true;
  }
  int fd = ::openat(dir_fd, bare.c_str(), kDirFlags);
  if (fd < 0) {
    // Swapped for a link since it was looked at: only the link goes.
    if (errno == ELOOP || errno == ENOTDIR) {
      if (::unlinkat(dir_fd, bare.c_str(), 0) != 0) return error_text(os_error_text(errno));
      return true;
    }
    return error_text(os_error_text(errno));
  }
  if (int err = empty_dir(fd); err != 0) return error_text(os_error_text(err));
  if (::unlinkat(dir_fd, bare.c_str(), AT_REMOVEDIR) != 0) return error_text(os_error_text(errno));
  return true;
}

Expected<bool> remove_path(const std::string& path) {
  auto name = system_path(path);
  if (!name) return error_text(std::move(name).error());
  return remove_at(AT_FDCWD, path);
}

}  // namespace vemo
