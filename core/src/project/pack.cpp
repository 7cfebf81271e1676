#include "project/pack.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <utility>

#include "support/files.h"
#include "support/replace_file.h"
#include "support/system_text.h"
#include "support/utf8.h"

namespace vemo {
namespace {

ErrorText pack_error(int err) { return error_text("pack: " + os_error_text(err)); }

bool skipped_name(std::string_view name) {
  return name.starts_with(".") || name.ends_with(".zip") || name == "vemo.lock";
}

// The extension counts only after a "." that is not the name's first character.
bool taken_file(std::string_view name) {
  if (name == "vemo.json") return true;
  size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "vemo";
}

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty() || dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

using Ancestors = std::set<std::pair<dev_t, ino_t>>;

Expected<bool> walk(const std::string& root, const std::string& dir, std::vector<ZipEntry>& entries,
                    Ancestors& ancestors) {
  auto c_dir = system_path(dir);
  if (!c_dir) return error_text("pack: " + std::move(c_dir).error());
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(*c_dir), ::closedir);
  if (!listing) return pack_error(errno);
  struct stat self{};
  if (::fstat(::dirfd(listing.get()), &self) == 0) ancestors.insert({self.st_dev, self.st_ino});
  while (dirent* entry = ::readdir(listing.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A name that is not text is exempt from the skip rules.
    if (utf8_valid(name) && skipped_name(name)) continue;
    const std::string path = join(dir, name);
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      // A link back to a directory being walked would never end.
      if (ancestors.count({info.st_dev, info.st_ino})) continue;
      auto sub = walk(root, path, entries, ancestors);
      if (!sub) return sub;
      continue;
    }
    if (!taken_file(name)) continue;
    std::string rel = path.substr(std::min(path.size(), root.size()));
    while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    rel = lossy_text(rel);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    auto bytes = read_file_bytes(path);
    if (!bytes) return error_text("pack: " + std::move(bytes).error());
    entries.push_back({std::move(rel), std::move(*bytes)});
  }
  ancestors.erase({self.st_dev, self.st_ino});
  return true;
}

}  // namespace

Expected<bool> collect_pack_files(const std::string& root, const std::string& dir, std::vector<ZipEntry>& entries) {
  Ancestors ancestors;
  return walk(root, dir, entries, ancestors);
}

Expected<std::string> pack_project_archive(const std::string& root) {
  std::vector<ZipEntry> entries;
  auto walked = collect_pack_files(root, root, entries);
  if (!walked) return error_text(std::move(walked).error());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
  return build_zip(entries);
}

Expected<bool> pack_project(const std::string& root, const std::string& output) {
  auto archive = pack_project_archive(root);
  if (!archive) return error_text(std::move(archive).error());
  auto written = replace_file(output, *archive);
  if (!written) return error_text("pack: can't write '" + output + "': " + std::move(written).error());
  return true;
}

}  // namespace vemo
