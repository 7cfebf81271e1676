/*
 * Joins the running interpreter's bytes, a zip of the program and a trailer into one executable.
 * cmd_build collects the script with its imports, adds the packed project files when the current
 * directory holds a vemo.json, and zips both. The tail is laid out before read_interpreter runs,
 * because its size decides how much room that buffer reserves. The output is first written whole
 * and only then given its permission bits.
 */
#include "build_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "bundle.h"
#include "bundle_sources.h"
#include "runtime/builtins/stdout.h"
#include "project/pack.h"
#include "project/zip_writer.h"
#include "report.h"
#include "support/files.h"
#include "support/path_parts.h"
#include "support/replace_file.h"
#include "support/system_text.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// The running executable whole, in a buffer with room for what follows it: the
// interpreter is large and is copied once.
Expected<std::string> read_interpreter(size_t room_after) {
  int fd = ::open(kSelfExe, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error_text(os_error_text(errno));
  struct stat info{};
  if (::fstat(fd, &info) != 0) {
    // Saved before close, which may set errno itself.
    int err = errno;
    ::close(fd);
    return error_text(os_error_text(err));
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(info.st_size) + room_after);
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A read of 0 bytes means the file ended before the size fstat gave. That sets no errno, so
      // EIO stands in for it.
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return error_text(os_error_text(err));
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return bytes;
}

int fail(const std::string& message) {
  report_error("build: " + message);
  return 1;
}

}  // namespace

std::string default_output_name(const std::string& path) {
  const std::optional<std::string_view> name = last_path_name(path);
  if (!name) return "app";
  return lossy_text(file_stem(*name));
}

Expected<bool> make_executable(const std::string& path) {
  auto c_path = system_path(path);
  if (!c_path) return error_text(std::move(c_path).error());
  struct stat info{};
  if (::stat(*c_path, &info) != 0) return error_text(os_error_text(errno));
  while (::chmod(*c_path, 0755) != 0) {
    if (errno != EINTR) return error_text(os_error_text(errno));
  }
  return true;
}

int cmd_build(const std::vector<std::string>& args) {
  std::optional<std::string> file, output;
  // The first argument that is not an output option names the script and later ones are passed
  // over. A repeated -o replaces the earlier value.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" || args[i] == "--output") {
      if (++i < args.size()) output = args[i];
    } else if (!file) {
      file = args[i];
    }
  }
  if (!file) {
    report_error("usage: vemo build <file.vemo> [-o <output>]");
    return 1;
  }
  std::error_code ec;
  auto c_file = system_path(*file);
  struct stat file_info{};
  if (!c_file || ::stat(*c_file, &file_info) != 0) return fail("no such file: " + *file);
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return fail(os_error_text(ec.value()));

  // Only the current directory is looked at, not the script's own or a parent. An error in the
  // lookup counts as no project.
  const bool project = std::filesystem::is_regular_file(cwd / "vemo.json", ec);
  auto program = collect_program_files(cwd.string(), *file, project);
  if (!program) return fail(program.error());
  std::vector<ZipEntry> entries;
  if (project) {
    // Packed in memory: no temporary archive for another user to read or swap.
    auto packed = collect_pack_files(cwd.string(), cwd.string(), entries);
    if (!packed) return fail(packed.error());
    // What the program imports is carried as it was read, whatever the packer takes; the
    // packer reads through links, which the program's carry as links.
    auto through_link = [&](const std::string& name) {
      // For a/b/c.txt this looks up a, then a/b, and after the loop the full name. A file packed
      // from beneath a linked directory is thus found as well as one packed at the link itself.
      for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        if (program->links.contains(name.substr(0, slash))) return true;
      return program->links.contains(name);
    };
    // Has to come before the program's own entries are added: otherwise the archive could hold one
    // name twice, or a file beneath a name that is also a link.
    std::erase_if(entries, [&](const ZipEntry& e) { return program->files.contains(e.name) || through_link(e.name); });
  }
  for (auto& [name, bytes] : program->files) entries.push_back({name, std::move(bytes)});
  // The third field marks a link, whose data is the target path and not file contents.
  for (auto& [name, target] : program->links) entries.push_back({name, target, true});
  // Puts packed files, program files and links into one order by name, whichever list they came
  // from.
  std::stable_sort(entries.begin(), entries.end(), [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
  auto archive = build_zip(entries);
  if (!archive) return fail(archive.error());
  const std::string& entry = program->entry;
  auto trailer = read_bundle_trailer();
  // An unset trailer is a damaged bundle and a filled one an intact bundle. Both are refused,
  // since the copy below takes the whole executable, old payload included.
  if (!trailer || *trailer) return fail("cannot build from a bundled executable; use the `vemo` interpreter");
  auto exe = current_executable_path();
  if (!exe) return fail(exe.error());
  const std::string tail = bundle_tail(*archive, entry);
  auto bytes = read_interpreter(tail.size());
  if (!bytes) return fail("can't read the interpreter: " + bytes.error());
  *bytes += tail;
  const std::string out_path = output ? *output : default_output_name(*file);
  auto written = replace_file(out_path, *bytes);
  if (!written) return fail("can't write '" + out_path + "': " + written.error());
  auto made = make_executable(out_path);
  if (!made) return fail(made.error());
  // "./" before the path as given, but not before an absolute one: it would name another file.
  const std::string run_as = out_path.starts_with('/') ? out_path : "./" + out_path;
  (void)write_stdout("Built " + out_path + " (" + std::to_string(bytes->size() / 1024) + " KB). Run it with " + run_as +
                     "\n");
  (void)flush_stdout();
  return 0;
}

}  // namespace vemo
