#include "fs/fs_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "native/confined_files.h"
#include "native/os_text.h"
#include "runtime/caps.h"
#include "support/fd_io.h"
#include "support/files.h"

namespace vemo {
namespace {

struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

struct Entry {
  std::string name;
  bool is_dir;  // links followed
  bool link;
};

// What the entry is; the kernel's type saves a stat for everything that is not a link.
Entry read_entry(int dir_fd, const dirent* d) {
  Entry e{d->d_name, d->d_type == DT_DIR, d->d_type == DT_LNK};
  struct stat st;
  if (d->d_type == DT_UNKNOWN && ::fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    e.is_dir = S_ISDIR(st.st_mode);
    e.link = S_ISLNK(st.st_mode);
  }
  if (e.link) e.is_dir = ::fstatat(dir_fd, d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
  return e;
}

using DirStream = std::unique_ptr<DIR, int (*)(DIR*)>;

// The entries of the open directory, sorted by name.
std::vector<Entry> read_sorted(DIR* dir) {
  std::vector<Entry> entries;
  while (const dirent* d = ::readdir(dir)) {
    std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    entries.push_back(read_entry(::dirfd(dir), d));
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

Value walk_entry(const std::string& path, bool is_dir) {
  ValueMap m;
  m.reserve(2);
  m.set("path", Value::string(lossy_text(path)));
  m.set("is_dir", Value::boolean(is_dir));
  return Value::map(std::move(m));
}

// What the confined road opened at `path`: the directory, open for listing, or nothing;
// and whether a link stood at its last name, which it never follows under a scoped grant.
struct Reached {
  UniqueFd dir;
  bool link = false;
};

Expected<Reached> reach_dir(const NativeCall& call, const std::string& path, bool confined) {
  // Trailing slashes would ask the open for a directory, and a link would then fail it
  // as a file does; the walk takes the path for a directory anyway.
  const size_t end = path.find_last_not_of('/');
  const std::string name = end == std::string::npos ? path.substr(0, 1) : path.substr(0, end + 1);
  // Under a scoped grant the entry itself is opened first, so that a link is told apart
  // from a file.
  auto opened = open_confined(call, "fs:read", name, confined ? O_PATH : O_RDONLY | O_DIRECTORY);
  if (!opened) return ErrorText{std::move(opened).error()};
  UniqueFd fd(*opened);
  Reached reached;
  if (!confined || !fd.ok()) {
    reached.dir = std::move(fd);
    return reached;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return reached;
  reached.link = S_ISLNK(st.st_mode);
  if (S_ISDIR(st.st_mode)) reached.dir = UniqueFd(::openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return reached;
}

// The directory an entry of the open directory `at` leads to, open for listing, or none
// when the walk does not go in.
UniqueFd open_below(const NativeCall& call, bool confined, int at, const Entry& e, const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (!confined) return UniqueFd(::openat(at, e.name.c_str(), kFlags));
  if (!e.link) return UniqueFd(::openat(at, e.name.c_str(), kFlags | O_NOFOLLOW));
  // Judged by where it leads; a refusal only keeps the walk out.
  auto reached = reach_dir(call, path, true);
  return reached ? std::move(reached->dir) : UniqueFd();
}

// A directory on the way down: open, its entries, the next one to list.
struct Level {
  DirStream dir;
  DirId id;
  std::string path;
  std::vector<Entry> entries;
  size_t next = 0;
};

}  // namespace

Expected<bool> walk_tree(const NativeCall& call, const std::string& dir, std::vector<Value>& out) {
  const bool confined = capability_is_scoped("fs:read");
  auto top = reach_dir(call, dir, confined);
  if (!top) return ErrorText{std::move(top).error()};
  if (top->link) return call.fail(cant_text("read", dir, os_error_text(ENOTDIR)));
  // The way down, one open directory per level, so that each opens from its parent.
  std::vector<Level> down;
  auto go_in = [&down](std::string path, UniqueFd fd) {
    struct stat st;
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0) return;
    const DirId id{st.st_dev, st.st_ino};
    if (std::any_of(down.begin(), down.end(), [&](const Level& l) { return l.id == id; })) return;
    DirStream stream(::fdopendir(fd.get()), ::closedir);
    if (!stream) return;
    fd.release();
    std::vector<Entry> entries = read_sorted(stream.get());
    down.push_back(Level{std::move(stream), id, std::move(path), std::move(entries)});
  };
  go_in(dir, std::move(top->dir));
  while (!down.empty()) {
    Level& level = down.back();
    if (level.next == level.entries.size()) {
      down.pop_back();
      continue;
    }
    const Entry& e = level.entries[level.next++];
    std::string path = level.path;
    append_path_part(path, e.name);
    out.push_back(walk_entry(path, e.is_dir));
    if (!e.is_dir) continue;
    UniqueFd sub = open_below(call, confined, ::dirfd(level.dir.get()), e, path);
    go_in(std::move(path), std::move(sub));
  }
  return true;
}

std::string glob_base_dir(std::string_view pattern) {
  size_t k = pattern.find_first_of("*?[");
  if (k == std::string_view::npos) k = pattern.size();
  size_t slash = pattern.substr(0, k).rfind('/');
  if (slash == std::string_view::npos || slash == 0) return ".";
  return std::string(pattern.substr(0, slash));
}

}  // namespace vemo
