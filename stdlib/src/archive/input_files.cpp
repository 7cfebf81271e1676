#include "archive/input_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "archive/archive_rules.h"
#include "native/confined_files.h"
#include "support/path_parts.h"
#include "support/system_text.h"
#include "support/utf8.h"

namespace vemo::archive {
namespace {

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && !out.ends_with('/')) out += '/';
  out += name;
  return out;
}

struct Pending {
  std::string path;      // to list
  std::string relative;  // below the input, bytes as the system gave them
};

}  // namespace

Expected<std::vector<ArchiveInput>> collect_input_files(const NativeCall& call, const std::string& path) {
  if (path.find('\0') != std::string::npos) return archive_error(cant_text("read", path, kNulInPathText));
  auto top = open_confined(call, "fs:read", path, O_PATH);
  if (!top) return ErrorText{std::move(top).error()};
  UniqueFd examined(*top);
  struct stat st {};
  if (!examined.ok() || ::fstat(examined.get(), &st) != 0) return archive_error("'" + path + "' does not exist");
  examined.close();
  std::optional<std::string> name;
  if (auto last = last_path_name(path)) name = lossy_text(*last);
  std::vector<ArchiveInput> inputs;
  if (S_ISREG(st.st_mode)) {
    if (!name) return archive_error("'" + path + "' has no file name");
    inputs.push_back({path, *name});
    return inputs;
  }
  std::vector<Pending> stack{{path, ""}};
  while (!stack.empty()) {
    Pending dir = std::move(stack.back());
    stack.pop_back();
    auto opened = open_confined(call, "fs:read", dir.path, O_RDONLY | O_DIRECTORY);
    if (!opened) return ErrorText{std::move(opened).error()};
    DIR* listing = *opened < 0 ? nullptr : ::fdopendir(*opened);
    if (!listing) {
      const int err = errno;
      if (*opened >= 0) ::close(*opened);
      return archive_error(cant_text("read", dir.path, io_text(err)));
    }
    while (dirent* item = ::readdir(listing)) {
      std::string_view item_name(item->d_name);
      if (item_name == "." || item_name == "..") continue;
      Pending next{join(dir.path, item_name), dir.relative.empty() ? std::string(item_name)
                                                                   : dir.relative + "/" + std::string(item_name)};
      struct stat entry {};
      // A dangling link, a vanished item. What a file is read from is judged when it is.
      if (::fstatat(::dirfd(listing), item->d_name, &entry, 0) != 0) continue;
      if (S_ISDIR(entry.st_mode)) {
        stack.push_back(std::move(next));
      } else if (S_ISREG(entry.st_mode)) {
        std::string stored = lossy_text(next.relative);
        std::replace(stored.begin(), stored.end(), '\\', '/');
        if (name) stored = *name + "/" + stored;
        inputs.push_back({std::move(next.path), std::move(stored)});
      }
    }
    ::closedir(listing);
  }
  std::stable_sort(inputs.begin(), inputs.end(),
                   [](const ArchiveInput& a, const ArchiveInput& b) { return a.name < b.name; });
  return inputs;
}

}  // namespace vemo::archive
