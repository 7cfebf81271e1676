/*
 * Turns one input path into a sorted list of regular files and later opens each of them on
 * request. The walk records the directories it enters in dirs_, tied to their parents by index,
 * and a file found there keeps the index of the directory that held it. The walk and the later
 * opens move one shared cursor, at_ with at_fd_, through go_to, which climbs and descends a level
 * at a time. Indices into dirs_ stay valid because entries are only appended.
 */
#include "archive/input_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "archive/archive_rules.h"
#include "native/confined_files.h"
#include "runtime/caps.h"
#include "support/path_parts.h"
#include "support/system_text.h"
#include "support/utf8.h"

namespace vemo::archive {
namespace {

// The slash is added only where it is missing: "src" and "a" give "src/a", "/" and "a" give "/a",
// and an empty dir leaves the name alone.
std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && !out.ends_with('/')) out += '/';
  out += name;
  return out;
}

using DirStream = std::unique_ptr<DIR, int (*)(DIR*)>;

}  // namespace

std::string InputFiles::path_of(const Dir& dir) const {
  return dir.parent == kNoDir ? input_ : join(input_, dir.relative);
}

bool InputFiles::climb() {
  // The system's ".." of a directory reached through a link is the link target's parent;
  // and one moved meanwhile has another: the climb then starts again from the top.
  const Dir& here = dirs_[at_];
  if (here.link || here.parent == kNoDir) return false;
  const Dir& up = dirs_[here.parent];
  UniqueFd fd(::openat(at_fd_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  // The parent counts only if its device and inode are those the walk recorded. On failure the
  // cursor stays where it was, and go_to restarts with from_top.
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || st.st_dev != up.dev || st.st_ino != up.ino) return false;
  at_fd_ = std::move(fd);
  at_ = here.parent;
  return true;
}

// The cursor must already stand on the parent of `child`, since the name is resolved against
// at_fd_.
Expected<bool> InputFiles::descend(const NativeCall& call, size_t child) {
  const Dir& dir = dirs_[child];
  int fd;
  if (confined_ && dir.link) {
    auto opened = open_confined(call, "fs:read", path_of(dir), O_PATH | O_DIRECTORY);
    if (!opened) return ErrorText{std::move(opened).error()};
    fd = *opened;
  } else {
    fd = ::openat(at_fd_.get(), dir.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (confined_ ? O_NOFOLLOW : 0));
  }
  if (fd < 0) {
    // Closing may overwrite errno, which callers report, so it is carried across. With at_ at
    // kNoDir the next go_to starts from the top.
    const int err = errno;
    at_fd_.close();
    at_ = kNoDir;
    errno = err;
    return false;
  }
  at_fd_ = UniqueFd(fd);
  at_ = child;
  return true;
}

// Levels the target and the cursor to the same depth, then moves both up until they meet. With the
// cursor on a/b and the target c, it climbs to a, notes c, climbs to the input and descends into
// c.
Expected<bool> InputFiles::go_to(const NativeCall& call, size_t target) {
  if (at_ == target) return true;
  // The directories to descend through, the deepest first.
  std::vector<size_t> down;
  size_t to = target;
  auto from_top = [&]() -> Expected<bool> {
    down.clear();
    for (size_t d = target; d != 0; d = dirs_[d].parent) down.push_back(d);
    // The cursor gets a duplicate, because its descriptor is closed as it moves on while top_ has
    // to remain for later restarts.
    at_fd_ = UniqueFd(::fcntl(top_.get(), F_DUPFD_CLOEXEC, 0));
    if (!at_fd_.ok()) return false;
    at_ = 0;
    return true;
  };
  if (at_ == kNoDir) {
    auto started = from_top();
    if (!started || !*started) return started;
  } else {
    while (dirs_[to].depth > dirs_[at_].depth) {
      down.push_back(to);
      to = dirs_[to].parent;
    }
    bool climbed = true;
    while (climbed && dirs_[at_].depth > dirs_[to].depth) climbed = climb();
    while (climbed && at_ != to) {
      down.push_back(to);
      to = dirs_[to].parent;
      climbed = climb();
    }
    if (!climbed) {
      auto started = from_top();
      if (!started || !*started) return started;
    }
  }
  for (auto it = down.rbegin(); it != down.rend(); ++it) {
    auto went = descend(call, *it);
    if (!went || !*went) return went;
  }
  return true;
}

Expected<int> InputFiles::open(const NativeCall& call, const ArchiveInput& file, int flags) {
  // A link is judged by where it leads, on the confined road of its whole path.
  if (file.dir == kNoDir || (confined_ && file.link)) return open_confined(call, "fs:read", file.source, flags);
  auto there = go_to(call, file.dir);
  if (!there) return ErrorText{std::move(there).error()};
  if (!*there) return -1;
  // Under a scoped grant, O_NOFOLLOW makes this fail if the entry has been replaced by a link
  // since the walk.
  return ::openat(at_fd_.get(), file.entry.c_str(), flags | O_CLOEXEC | (confined_ ? O_NOFOLLOW : 0));
}

Expected<InputFiles> collect_input_files(const NativeCall& call, const std::string& path) {
  auto top = open_confined(call, "fs:read", path, O_PATH);
  if (!top) return ErrorText{std::move(top).error()};
  UniqueFd examined(*top);
  struct stat st {};
  if (!examined.ok() || ::fstat(examined.get(), &st) != 0)
    return archive_error("'" + show_nul(path) + "' does not exist");
  // Without a last name a directory's files are stored by their relative paths alone, while an
  // input that is a file is refused.
  std::optional<std::string> name;
  if (auto last = last_path_name(path)) name = lossy_text(*last);
  InputFiles out;
  out.input_ = path;
  if (S_ISREG(st.st_mode)) {
    if (!name) return archive_error("'" + path + "' has no file name");
    out.files.push_back({path, *name, kNoDir, "", false});
    return out;
  }
  out.confined_ = capability_is_scoped("fs:read");
  out.dirs_.push_back({kNoDir, 0, "", "", st.st_dev, st.st_ino, false});
  out.top_ = std::move(examined);
  std::vector<size_t> stack{0};
  while (!stack.empty()) {
    const size_t at = stack.back();
    stack.pop_back();
    auto there = out.go_to(call, at);
    if (!there) return ErrorText{std::move(there).error()};
    // An O_PATH descriptor cannot be listed, so the directory is opened again through "." for
    // reading.
    const int listed = *there ? ::openat(out.at_fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DirStream listing(listed < 0 ? nullptr : ::fdopendir(listed), ::closedir);
    if (!listing) {
      const int err = errno;
      // Only a successful fdopendir takes over the descriptor; after a failure it is still ours to
      // close.
      if (listed >= 0) ::close(listed);
      return archive_error(cant_text("read", out.path_of(out.dirs_[at]), io_text(err)));
    }
    while (dirent* item = ::readdir(listing.get())) {
      std::string_view item_name(item->d_name);
      if (item_name == "." || item_name == "..") continue;
      // Taken afresh for each item, because the push_back below may move the elements of dirs_.
      const InputFiles::Dir& dir = out.dirs_[at];
      std::string relative = dir.relative.empty() ? std::string(item_name) : dir.relative + "/" + std::string(item_name);
      struct stat entry {};
      // A dangling link, a vanished item. What a file is read from is judged when it is.
      if (::fstatat(::dirfd(listing.get()), item->d_name, &entry, 0) != 0) continue;
      struct stat own {};
      // Some file systems leave d_type unknown; a second stat that does not follow links then
      // decides.
      const bool link = item->d_type == DT_LNK ||
                        (item->d_type == DT_UNKNOWN &&
                         ::fstatat(::dirfd(listing.get()), item->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISLNK(own.st_mode));
      if (S_ISDIR(entry.st_mode)) {
        // A link back to a directory on the way down would be walked for ever.
        for (size_t up = at; link && up != kNoDir; up = out.dirs_[up].parent) {
          // Only ancestors are compared, so a link to a sibling directory is walked too and its
          // files are stored under both names.
          if (out.dirs_[up].dev == entry.st_dev && out.dirs_[up].ino == entry.st_ino)
            return archive_error(cant_text("read", join(out.path_of(dir), item_name), io_text(ELOOP)));
        }
        out.dirs_.push_back({at, dir.depth + 1, std::move(relative), std::string(item_name), entry.st_dev,
                             entry.st_ino, link});
        stack.push_back(out.dirs_.size() - 1);
      } else if (S_ISREG(entry.st_mode)) {
        std::string stored = lossy_text(relative);
        // For the input "docs", a file called "a\b.txt" is stored as "docs/a/b.txt"; source and
        // entry keep the system's bytes for opening it.
        std::replace(stored.begin(), stored.end(), '\\', '/');
        if (name) stored = *name + "/" + stored;
        out.files.push_back({join(out.path_of(dir), item_name), std::move(stored), at, std::string(item_name), link});
      }
    }
  }
  // readdir promises no order, so sorting makes the archive's order depend on names. Replaced
  // bytes can make two names equal, and those keep the order of the walk.
  std::stable_sort(out.files.begin(), out.files.end(),
                   [](const ArchiveInput& a, const ArchiveInput& b) { return a.name < b.name; });
  return out;
}

}  // namespace vemo::archive
