#include "fs/fs_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "native/os_text.h"
#include "support/system_text.h"

namespace vemo {
namespace {

struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

struct Entry {
  std::string name;
  bool is_dir;
};

// Whether the entry is a directory, following links; the kernel's type saves a stat for
// everything that is not a link.
bool entry_is_dir(int dir_fd, const dirent* d) {
  if (d->d_type == DT_DIR) return true;
  if (d->d_type != DT_LNK && d->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::fstatat(dir_fd, d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The entries of the open directory, sorted by name; takes the descriptor.
std::vector<Entry> read_sorted(int fd) {
  std::vector<Entry> entries;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return entries;
  }
  while (const dirent* d = ::readdir(dir)) {
    std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    entries.push_back(Entry{std::string(name), entry_is_dir(fd, d)});
  }
  ::closedir(dir);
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

// Walks the directory open at `fd` (taken) whose path is `dir`; `ancestors` holds the
// directories open on the way down, this one last.
void walk_open(const std::string& dir, int fd, std::vector<DirId>& ancestors, std::vector<Value>& out,
               WalkFence fence) {
  // The listing is read whole and the descriptor closed before going down, so a deep
  // tree holds no descriptor per level.
  std::vector<Entry> entries = read_sorted(fd);
  std::string path;
  for (const Entry& e : entries) {
    path.assign(dir);
    append_path_part(path, e.name);
    out.push_back(walk_entry(path, e.is_dir));
    if (!e.is_dir) continue;
    int sub = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sub < 0) continue;
    struct stat st;
    if (::fstat(sub, &st) != 0 ||
        std::find(ancestors.begin(), ancestors.end(), DirId{st.st_dev, st.st_ino}) != ancestors.end() ||
        (fence != nullptr && !fence(sub, path))) {
      ::close(sub);
      continue;
    }
    ancestors.push_back(DirId{st.st_dev, st.st_ino});
    walk_open(path, sub, ancestors, out, fence);
    ancestors.pop_back();
  }
}

}  // namespace

void walk_tree(const std::string& dir, std::vector<Value>& out, WalkFence fence) {
  auto name = system_path(dir);
  if (!name) return;
  int fd = ::open(*name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || (fence != nullptr && !fence(fd, dir))) {
    ::close(fd);
    return;
  }
  std::vector<DirId> ancestors{DirId{st.st_dev, st.st_ino}};
  walk_open(dir, fd, ancestors, out, fence);
}

std::string glob_base_dir(std::string_view pattern) {
  size_t k = pattern.find_first_of("*?[");
  if (k == std::string_view::npos) k = pattern.size();
  size_t slash = pattern.substr(0, k).rfind('/');
  if (slash == std::string_view::npos || slash == 0) return ".";
  return std::string(pattern.substr(0, slash));
}

}  // namespace vemo
