/*
 * Packs the project in the current directory into an archive named by -o, or else after the
 * directory, and prints the outcome; pack_project does the packing.
 */
#include "pack_command.h"

#include <filesystem>
#include <optional>

#include "runtime/builtins/stdout.h"
#include "project/pack.h"
#include "report.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// "{name of the project directory}.zip", or package.zip when the directory has no name.
std::string default_archive_name(const std::filesystem::path& dir) {
  std::filesystem::path name = dir.filename();
  // A path with a trailing slash has an empty filename: `/srv/app/` has the parent path
  // `/srv/app`, which yields `app.zip`.
  if (name.empty() && dir.has_parent_path() && dir != dir.root_path()) name = dir.parent_path().filename();
  std::string text = name.string();
  if (text.empty() || text == "." || text == ".." || text == "/") return "package.zip";
  // A directory name on POSIX may hold bytes that are not UTF-8, so such a name goes through
  // lossy_text first.
  if (!utf8_valid(text)) text = lossy_text(text);
  return text + ".zip";
}

}  // namespace

int cmd_pack(const std::vector<std::string>& args) {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::current_path(ec);
  // With "." as the root, the default archive name becomes package.zip.
  if (ec) root = ".";
  std::optional<std::string> output;
  for (size_t i = 0; i < args.size(); ++i) {
    // ++i steps over the value so it is not read as an option itself; a later -o replaces an
    // earlier one.
    if (args[i] == "-o" && i + 1 < args.size()) output = args[++i];
  }
  const std::string out_path = output ? *output : default_archive_name(root);
  auto packed = pack_project(root.string(), out_path);
  if (!packed) {
    report_error("Couldn't pack the project: " + packed.error());
    return 1;
  }
  (void)write_stdout("Packed " + out_path + " - ready to share.\n");
  (void)flush_stdout();
  return 0;
}

}  // namespace vemo
