/*
 * Finds a program appended to an executable, unpacks it and runs it, and also lays out the bytes
 * to append. run_bundle_if_present reads the trailer and hands the payload to run_bundle, which
 * must load the archive into the bundle file table before it can look up the entry's source there.
 * bundle_tail writes what read_trailer_from parses back from the end of the file, so the two must
 * agree on field order and widths. No bundle is an empty optional and a damaged one is an error;
 * the start-up code goes on after the first and exits after the second.
 */
#include "bundle.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "runtime/builtins/stdout.h"
#include "lib/std_modules.h"
#include "native/script_state.h"
#include "project/unpack_limit.h"
#include "project/zip_reader.h"
#include "report.h"
#include "run_command.h"
#include "support/bundle_files.h"
#include "support/files.h"
#include "support/path_parts.h"
#include "support/process_exit.h"
#include "support/system_text.h"
#include "support/utf8.h"
#include "driver/runner.h"

namespace vemo {
namespace {

// Works from the last byte down, so the first byte ends up lowest: 2C 01 00 00 gives 0x012C, which
// is 300. Without the unsigned cast a byte of 0x80 or more could sign-extend over the bits
// gathered so far.
uint64_t read_le(const char* bytes, int count) {
  uint64_t v = 0;
  for (int i = count - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

// The entry a link stored as `name` leads to, from the link's directory: none for a target
// that is absolute or climbs out of the archive.
std::optional<std::string> link_target(std::string_view name, std::string_view target) {
  // Judged alone first: after the link's directory an absolute target would pass for a relative one.
  if (zip_absolute_name(target)) return std::nullopt;
  // The directory keeps its slash: a link a/b/l with target ../c is judged as a/b/../c, so
  // climbing is measured from where the link lies. A link at the top level has an empty directory.
  const size_t slash = name.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
  return zip_enclosed_name(std::string(dir) + std::string(target));
}

// The inverse of read_le: 300 in 4 bytes becomes 2C 01 00 00. Bits above the given width are
// dropped.
void append_le(std::string& out, uint64_t v, int count) {
  for (int i = 0; i < count; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Loops because pread may return fewer bytes than asked. Reaching the end of the file early is a
// failure, while a size of 0 succeeds without reading, as for an empty entry name.
bool read_exactly(int fd, char* into, uint64_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = ::pread(fd, into, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    size -= static_cast<uint64_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Once the magic is there the file claims to be a bundle: whatever then fails is damage.
Expected<std::optional<BundlePayload>> read_trailer_from(int fd) {
  const std::optional<BundlePayload> plain;
  struct stat info{};
  // Also keeps the subtraction of the trailer size below from wrapping on a short file.
  if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(kBundleTrailerSize)) return plain;
  const auto size = static_cast<uint64_t>(info.st_size);
  char trailer[kBundleTrailerSize];
  if (!read_exactly(fd, trailer, kBundleTrailerSize, size - kBundleTrailerSize)) return plain;
  // Bytes 0 to 3 hold the name length, 4 to 11 the archive length and 12 to 19 the magic.
  if (std::string_view(trailer + 12, 8) != kBundleMagic) return plain;
  const uint64_t name_len = read_le(trailer, 4);
  const uint64_t archive_len = read_le(trailer + 4, 8);
  // Compared without a sum that could wrap.
  const uint64_t room = size - kBundleTrailerSize;
  // With 1000 bytes of room and a 100-byte name, an archive of 901 bytes is refused because 900
  // are left. The name must be tested first, or the subtraction could wrap.
  if (name_len > room || archive_len > room - name_len) {
    return error_text("its trailer claims a " + std::to_string(name_len) + "-byte entry name and a " +
                      std::to_string(archive_len) + "-byte archive, more than the file's " + std::to_string(room) +
                      " bytes before it");
  }
  BundlePayload payload;
  // Both lengths are known to fit the file by now, so a damaged trailer can't ask for more memory
  // than the file's own size.
  payload.entry.resize(name_len);
  payload.archive.resize(archive_len);
  // Offsets count back from the trailer: with 1000 bytes of room, an 8-byte name starts at 992 and
  // a 500-byte archive at 492.
  if (!read_exactly(fd, payload.entry.data(), name_len, room - name_len) ||
      !read_exactly(fd, payload.archive.data(), archive_len, room - name_len - archive_len)) {
    return error_text("its entry name and archive can't be read");
  }
  if (!utf8_valid(payload.entry)) return error_text("its entry name is not valid UTF-8 text");
  return std::optional<BundlePayload>(std::move(payload));
}

}  // namespace

Expected<std::string> current_executable_path() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(kSelfExe, buffer, sizeof buffer);
  if (n < 0) return error_text(os_error_text(errno));
  // readlink cuts a long path without an error and adds no terminator. A result that fills the
  // buffer may be cut, so it is refused, and the length is passed on explicitly.
  if (static_cast<size_t>(n) >= sizeof buffer) return error_text(os_error_text(ENAMETOOLONG));
  return std::string(buffer, static_cast<size_t>(n));
}

Expected<std::optional<BundlePayload>> read_bundle_trailer() { return read_bundle_trailer_of(kSelfExe); }

Expected<std::optional<BundlePayload>> read_bundle_trailer_of(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::optional<BundlePayload>();
  auto payload = read_trailer_from(fd);
  ::close(fd);
  return payload;
}

std::string bundle_tail(std::string_view archive, std::string_view entry) {
  std::string out;
  out.reserve(archive.size() + entry.size() + kBundleTrailerSize);
  out += archive;
  out += entry;
  append_le(out, entry.size(), 4);
  append_le(out, archive.size(), 8);
  out += kBundleMagic;
  return out;
}

Expected<BundleContents> unpack_bundle(std::string_view archive, uint64_t limit) {
  auto reader = ZipReader::open(archive);
  if (!reader) return error_text("bundle is not a valid archive: " + std::move(reader).error());
  struct Unpacked {
    std::string name, data;
    bool link;
  };
  // Gives each name its slot in the list, so a repeated name overwrites that slot, even when a
  // link replaces a file or the reverse.
  std::map<std::string, size_t> index;
  std::vector<Unpacked> unpacked;
  uint64_t total = 0;
  for (const ZipEntryInfo& entry : reader->entries()) {
    auto usable = reader->check(entry);
    if (!usable) return error_text("bundle: " + std::move(usable).error());
    auto name = zip_enclosed_name(entry.name);
    if (!name) return error_text("bundle: unsafe path '" + show_nul(entry.name) + "'");
    // Directory entries are skipped only after their names were judged, so an unsafe one still
    // refuses the whole archive.
    if (entry.name.ends_with("/") || entry.name.ends_with("\\")) continue;
    // Declared sizes are summed before anything is inflated.
    total += entry.size;
    // With a limit of 100, entries of 60 and 50 stop at the second, which is never read. Entries
    // that a later one replaces count too.
    if (total > limit) return error_text("bundle: archive exceeds uncompressed size limit");
    auto contents = reader->read(entry);
    if (!contents) return error_text("bundle: " + std::move(contents).error());
    const bool link = zip_entry_is_link(entry);
    if (link) {
      auto target = link_target(*name, *contents);
      if (!target) return error_text("bundle: link '" + show_nul(entry.name) + "' leads outside the bundle");
      // The stored text is relative to the link's directory. From here on the target is a name
      // from the archive's root, which lets load_bundle prefix it just like a file name.
      contents = std::move(*target);
    }
    auto [it, fresh] = index.emplace(*name, unpacked.size());
    if (fresh)
      unpacked.push_back({std::move(*name), std::move(*contents), link});
    else
      unpacked[it->second] = {std::move(*name), std::move(*contents), link};
  }
  BundleContents out;
  for (Unpacked& u : unpacked) (u.link ? out.links : out.files).emplace_back(std::move(u.name), std::move(u.data));
  return out;
}

Expected<bool> load_bundle(std::string_view archive) {
  auto contents = unpack_bundle(archive, pkg_max_unpacked());
  if (!contents) return error_text(std::move(contents).error());
  const std::string root = std::string(kBundleRoot) + "/";
  for (auto& [name, bytes] : contents->files) name = root + name;
  // Targets get the same root as names; otherwise a link would lead to a path the table doesn't
  // hold.
  for (auto& [name, target] : contents->links) {
    name = root + name;
    target = root + target;
  }
  install_bundle_files(std::move(contents->files), std::move(contents->links));
  return true;
}

void run_bundle_if_present(std::vector<std::string> args) {
  auto trailer = read_bundle_trailer();
  if (!trailer) {
    // The arguments are not read as commands or scripts: a damaged program runs nothing.
    auto exe = current_executable_path();
    report_error("error: damaged bundle in '" + (exe ? *exe : std::string("this executable")) + "': " + trailer.error());
    exit_process(1);
  }
  if (*trailer) exit_process(run_bundle(**trailer, std::move(args)));
}

int run_bundle(const BundlePayload& payload, std::vector<std::string> args) {
  auto loaded = load_bundle(payload.archive);
  if (!loaded) {
    report_error("error: " + loaded.error());
    return 1;
  }
  std::string script_name;
  // The script sees the executable's current file name, so renaming /opt/app to /opt/tool changes
  // it to tool. The entry name serves when no file name can be had.
  if (auto exe = current_executable_path()) script_name = lossy_text(last_path_name(*exe).value_or(std::string_view()));
  if (script_name.empty()) script_name = payload.entry;
  set_script_args(script_name, std::move(args));

  // An absolute entry name stands alone, outside the bundle, and is then not found.
  const std::string entry_path =
      payload.entry.starts_with("/") ? payload.entry : std::string(kBundleRoot) + "/" + payload.entry;
  auto source = read_bundled_source(entry_path);
  if (!source) {
    report_error("error: bundle is missing its entry file '" + payload.entry + "'");
    return 1;
  }
  // Relative imports resolve against the entry's directory inside the bundle.
  return run_source_for_status(std::move(*source), entry_path, payload.entry,
                               "program not started - fix the error(s) above");
}

}  // namespace vemo
