/*
 * Opens, replaces or creates what a path names once scoped_target has judged it against the
 * running package's grants. Each entry point first turns away a path with a NUL, then takes one of
 * three ways: hand back the refusal, use the path as given when it is not confined, or act on a
 * single name relative to the directory descriptor in the target. That descriptor closes with the
 * target, so the target has to live until the last call that uses it.
 */
#include "runtime/confined_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "runtime/caps.h"
#include "support/files.h"
#include "support/replace_file.h"

namespace vemo {
namespace {

std::atomic<ConfinedOpenHook> g_open_hook{nullptr};

void run_hook(const ScopedTarget& target, const std::string& name) {
  if (ConfinedOpenHook hook = g_open_hook.load(std::memory_order_relaxed)) hook(target.dir.get(), name.c_str());
}

// Trailing slashes say the entry must be a directory; the system would follow a link to
// one for them even with O_NOFOLLOW, so they go and O_DIRECTORY says it instead. False
// when they ask to create a file, which the system refuses with EISDIR.
bool directory_by_slashes(std::string& name, int& flags) {
  // For "logs//", `end` is 3, so the name becomes "logs" and O_DIRECTORY is added. A name that is
  // empty or all slashes has nothing to keep and stays as it is.
  const size_t end = name.find_last_not_of('/');
  if (end == std::string::npos || end + 1 == name.size()) return true;
  if (flags & O_CREAT) {
    errno = EISDIR;
    return false;
  }
  name.erase(end + 1);
  flags |= O_DIRECTORY;
  return true;
}

}  // namespace

void set_confined_open_hook(ConfinedOpenHook hook) { g_open_hook.store(hook, std::memory_order_relaxed); }

Expected<int> open_within_grants(std::string_view capability, std::string_view operation, const std::string& path,
                                 int flags, mode_t mode) {
  // c_str() ends at the first NUL, so the system would open a shorter path than the one the grants
  // were asked about.
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  auto target = scoped_target(capability, operation, path, LastLink::Followed);
  if (!target) return ErrorText{std::move(target).error()};
  if (!target->confined) return ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (target->error != 0) {
    errno = target->error;
    return -1;
  }
  std::string name = std::move(target->name);
  if (!directory_by_slashes(name, flags)) return -1;
  run_hook(*target, name);
  // O_NOFOLLOW guards only the last component, which is enough because `name` is a single entry
  // and the descriptor already fixes the directory.
  return ::openat(target->dir.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

Expected<int> replace_within_grants(std::string_view capability, std::string_view operation, const std::string& path,
                                    std::string_view bytes) {
  // Errors come back here as the number itself, not as -1 with errno as in the two functions that
  // return descriptors.
  if (path.find('\0') != std::string::npos) return EINVAL;
  auto target = scoped_target(capability, operation, path, LastLink::Followed);
  if (!target) return ErrorText{std::move(target).error()};
  if (!target->confined) return replace_file_by_path(path, bytes);
  if (target->error != 0) return target->error;
  run_hook(*target, target->name);
  return replace_file_at(target->dir.get(), target->name, bytes);
}

Expected<int> make_dirs_within_grants(std::string_view capability, std::string_view operation,
                                      const std::string& path, mode_t mode) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  // This makes only the missing parents; the last directory is made by mkdirat below.
  auto target = scoped_target(capability, operation, path, LastLink::Followed, true, mode);
  if (!target) return ErrorText{std::move(target).error()};
  if (!target->confined) {
    // Something other than a directory in the way is the open's to report, as below.
    if (int err = make_directories(path, mode); err != 0 && err != EEXIST) {
      errno = err;
      return -1;
    }
    return ::open(path.c_str(), kFlags);
  }
  if (target->error != 0) {
    errno = target->error;
    return -1;
  }
  std::string name = std::move(target->name);
  int flags = kFlags;
  // kFlags has no O_CREAT, so this cannot fail; it is called to strip the slashes.
  directory_by_slashes(name, flags);
  // EEXIST also comes for a file or a link of that name, so the open below decides whether the
  // entry is a directory.
  if (::mkdirat(target->dir.get(), name.c_str(), mode) != 0 && errno != EEXIST) return -1;
  run_hook(*target, name);
  // With O_PATH, O_NOFOLLOW alone would yield a descriptor for the link itself; O_DIRECTORY turns
  // that into an error.
  return ::openat(target->dir.get(), name.c_str(), flags | O_NOFOLLOW);
}

}  // namespace vemo
