#include "fs/fs_remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <cerrno>
#include <vector>

#include "native/os_text.h"
#include "support/files.h"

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

Expected<bool> remove_path(const std::string& path) {
  auto name = os_path(path);
  if (!name) return error_text(std::move(name).error());
  struct stat st;
  if (::stat(*name, &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (::unlink(*name) != 0) return error_text(os_error_text(errno));
    return true;
  }
  int fd = ::open(*name, kDirFlags);
  if (fd < 0) {
    // A link to a directory: only the link goes.
    if (errno == ELOOP || errno == ENOTDIR) {
      if (::unlink(*name) != 0) return error_text(os_error_text(errno));
      return true;
    }
    return error_text(os_error_text(errno));
  }
  if (int err = empty_dir(fd); err != 0) return error_text(os_error_text(err));
  if (::rmdir(*name) != 0) return error_text(os_error_text(errno));
  return true;
}

}  // namespace vemo
