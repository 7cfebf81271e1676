/*
 * Walks a directory tree by recursion: each level opens one directory, asks the callback about its
 * entries one by one and goes down at once when the answer for a directory is Enter. The device
 * and inode pairs of the directories now being walked sit in one set shared by the levels, which
 * is what breaks link cycles. A nonzero result from a deeper level ends the levels above it too.
 */
#include "support/dir_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <set>
#include <utility>

namespace vemo {
namespace {

using Ancestors = std::set<std::pair<dev_t, ino_t>>;
using Visit = std::function<WalkStep(const std::string&, std::string_view, bool)>;

// 0, the error of a directory that could not be listed, or -1 once `visit` stopped.
int walk(const std::string& dir, bool skip_unlistable, const Visit& visit, Ancestors& ancestors) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return skip_unlistable ? 0 : errno;
  struct stat self{};
  if (::fstat(::dirfd(listing.get()), &self) != 0) return skip_unlistable ? 0 : errno;
  // A link back to a directory being walked would never end.
  if (!ancestors.insert({self.st_dev, self.st_ino}).second) return 0;
  int result = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
    struct stat info{};
    const bool is_dir = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    const WalkStep step = visit(path, name, is_dir);
    if (step == WalkStep::Stop) {
      result = -1;
      break;
    }
    if (step == WalkStep::Enter && is_dir) {
      result = walk(path, skip_unlistable, visit, ancestors);
      if (result != 0) break;
    }
  }
  // Taken out again, so a directory reached by two separate links is walked both times; only a
  // loop is cut.
  ancestors.erase({self.st_dev, self.st_ino});
  return result;
}

}  // namespace

int walk_tree(const std::string& dir, bool skip_unlistable, const Visit& visit) {
  Ancestors ancestors;
  const int result = walk(dir, skip_unlistable, visit, ancestors);
  return result < 0 ? 0 : result;
}

}  // namespace vemo
