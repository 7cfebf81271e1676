/*
 * Packs a project's source into a zip held in memory. `collect_pack_files` walks the tree and adds
 * the name and bytes of the files to take, `pack_project_archive` sorts them and builds the
 * archive, and `pack_project` writes it out, touching the output only once the whole archive
 * exists.
 */
#include "project/pack.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "support/dir_walk.h"
#include "support/files.h"
#include "support/replace_file.h"
#include "support/system_text.h"
#include "support/utf8.h"

namespace vemo {
namespace {

ErrorText pack_error(int err) { return error_text("pack: " + os_error_text(err)); }

// Asked about directories too, so `.git` or a folder named `old.zip` is passed over with all it
// holds.
bool skipped_name(std::string_view name) {
  return name.starts_with(".") || name.ends_with(".zip") || name == "vemo.lock";
}

// The extension counts only after a "." that is not the name's first character.
bool taken_file(std::string_view name) {
  if (name == "vemo.json") return true;
  size_t dot = name.rfind('.');
  // `a.vemo` has its dot at 1 and is taken; `.vemo` has it at 0 and is not.
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "vemo";
}

}  // namespace

Expected<bool> collect_pack_files(const std::string& root, const std::string& dir, std::vector<ZipEntry>& entries) {
  auto c_dir = system_path(dir);
  if (!c_dir) return error_text("pack: " + std::move(c_dir).error());
  // The walk's callback can only say stop, so the error text is kept here and returned after the
  // walk.
  std::optional<ErrorText> failed;
  const int err = walk_tree(dir, false, [&](const std::string& path, std::string_view name, bool is_dir) {
    // A name that is not text is exempt from the skip rules.
    if (utf8_valid(name) && skipped_name(name)) return WalkStep::Next;
    if (is_dir) return WalkStep::Enter;
    if (!taken_file(name)) return WalkStep::Next;
    // With root `p`, `p/src/a.vemo` becomes `/src/a.vemo`, and the loop below drops the leading
    // slash.
    std::string rel = path.substr(std::min(path.size(), root.size()));
    while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    rel = lossy_text(rel);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    auto bytes = read_regular_file(path);
    if (!bytes) {
      failed = error_text("pack: " + std::move(bytes).error());
      return WalkStep::Stop;
    }
    entries.push_back({std::move(rel), std::move(*bytes)});
    return WalkStep::Next;
  });
  if (failed) return std::move(*failed);
  if (err != 0) return pack_error(err);
  return true;
}

Expected<std::string> pack_project_archive(const std::string& root) {
  std::vector<ZipEntry> entries;
  auto walked = collect_pack_files(root, root, entries);
  if (!walked) return error_text(std::move(walked).error());
  // Makes the entry order independent of the order in which the walk meets differently named
  // files.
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
