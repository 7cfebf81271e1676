/*
 * Unpacks a package archive into a staging directory inside vendor/, lets the caller's check look
 * at it, then renames it into place. install_package_archive drives the sequence: extraction maps
 * each entry name to a relative path, strips a shared top directory and streams the data under one
 * byte budget, and the manifest it reads back names the module that decides the destination. An
 * earlier copy survives under another name until the returned InstalledPackage is settled by keep,
 * undo or its destructor. The order matters: everything that can reject the package runs before
 * the destination itself is touched.
 */
#include "project/package_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <vector>

#include "project/module_path.h"
#include "project/unpack_limit.h"
#include "project/zip_reader.h"
#include "support/fd_io.h"
#include "support/files.h"
#include "support/path_parts.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;

bool is_sep(char c) { return c == '/' || c == '\\'; }

// The length of a leading Windows prefix (drive, share, device or verbatim form), 0 if
// there is none.
size_t windows_prefix_length(std::string_view name) {
  // Index of the first separator at or after `from`, or the end of the name. An empty component
  // gives back `from` itself.
  auto component_end = [&](size_t from) {
    size_t i = from;
    while (i < name.size() && !is_sep(name[i])) ++i;
    return i;
  };
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // The separator after the colon is not needed: "C:a" and "C:\a" both give 2.
  if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':') return 2;
  if (name.size() < 3 || !is_sep(name[0]) || !is_sep(name[1])) return 0;
  // Device and verbatim forms reach through the component after the marker: "\\?\C:\x" gives 6.
  // Verbatim UNC takes server and share as well: "\\?\UNC\srv\share\x" gives 17.
  if ((name[2] == '?' || name[2] == '.') && (name.size() == 3 || is_sep(name[3]))) {
    if (name.size() <= 4) return name.size();
    size_t first = component_end(4);
    std::string_view word = name.substr(4, first - 4);
    if (name[2] == '?' && word == "UNC") {
      // The clamp keeps a name that ends right after "UNC" from pushing the index past its end;
      // callers cut the name at this length.
      size_t server = component_end(first + 1 <= name.size() ? first + 1 : name.size());
      return server < name.size() ? component_end(server + 1) : server;
    }
    return first;
  }
  // A plain share covers server and share name: "\\srv\share\x" gives 11, leaving "\x".
  size_t server = component_end(2);
  if (server == 2) return 0;  // three separators: a root, not a share
  return server < name.size() ? component_end(server + 1) : server;
}

std::string system_error(std::error_code ec) { return os_error_text(ec.value()); }

// lstat: whether the path exists, and whether it is a link.
struct Status {
  bool exists = false;
  bool link = false;
  bool dir = false;
};

// An lstat that fails for whatever reason gives the all-false Status, the same as a missing path.
Status status_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, S_ISLNK(st.st_mode), S_ISDIR(st.st_mode)};
}

// Errors are dropped here. When a leftover staging directory could not be cleared, the mkdir that
// follows reports it.
void remove_tree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);  // removes a link itself, never what it points to
}

// Creates base/rel and the missing directories between, none of them through a link.
// `base` itself (the project, or vendor/) is taken as it is.
Expected<bool> make_dirs_below(const std::string& base, std::string_view rel) {
  // A bare "vendor" has an empty parent path, and without the "." the first component would be
  // created at "/".
  std::string so_far = base.empty() ? std::string(".") : base;
  for (std::string_view part : path_components(rel)) {
    if (part == ".") continue;
    so_far += "/";
    so_far += part;
    // mkdir answers EEXIST for a link or a plain file too, so the lstat after it has to decide
    // whether this component may be used.
    if (::mkdir(so_far.c_str(), 0777) != 0 && errno != EEXIST) return error_text(os_error_text(errno));
    Status s = status_of(so_far);
    if (s.link) return error_text("'" + so_far + "' is a symbolic link");
    if (!s.dir) return error_text(os_error_text(ENOTDIR));
  }
  return true;
}

// Whether every entry shares one top directory, and which (Part of the stripping rule:
// macOS metadata and desktop litter take no part).
std::optional<std::string> top_directory(const std::vector<ZipEntryInfo>& entries) {
  std::optional<std::string> top;
  for (const ZipEntryInfo& e : entries) {
    auto p = package_entry_path(e.name);
    // An unusable name only stops the stripping here; extract_package_zip reports it as an error
    // when it reaches the entry.
    if (!p) return std::nullopt;
    const std::vector<std::string_view> parts = path_components(*p);
    if (!parts.empty() && parts[0] == "__MACOSX") continue;
    if (parts.size() == 1 && (parts[0] == ".DS_Store" || parts[0] == "Thumbs.db")) continue;
    // Stays empty for an entry that folds to nothing, such as "./". That matches no named
    // directory, so such an entry beside "pkg/a" turns stripping off.
    std::string candidate;
    if (parts.size() == 1) {
      // A single component counts only as a directory entry: "pkg/" may be the shared top, while a
      // file "vemo.json" at the top shows there is none.
      if (e.name.empty() || !is_sep(e.name.back())) return std::nullopt;
      candidate = std::string(parts[0]);
    } else if (parts.size() >= 2) {
      candidate = std::string(parts[0]);
    }
    if (!top) top = candidate;
    else if (*top != candidate) return std::nullopt;
  }
  return top;
}

// Streams one entry to `out`, adding to the `inflated` total that all entries of the archive
// share. When two entries lead to the same path, O_TRUNC lets the later one win.
Expected<bool> write_entry(const ZipReader& zip, const ZipEntryInfo& entry, const std::string& out,
                           uint64_t& inflated, uint64_t limit) {
  std::error_code ec;
  // Archives need not list their directories, so parents are made on demand.
  fs::create_directories(fs::path(out).parent_path(), ec);
  if (ec) return error_text("extract: " + system_error(ec));
  // Nothing in the staging tree is a link, and nothing written here may become one.
  UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.ok()) return error_text("extract: " + os_error_text(errno));
  // Tells the limit apart from other read failures, so that its message goes out without the
  // "extract: " prefix.
  bool over = false;
  auto copied = zip.read_to(entry, [&](std::string_view piece) -> Expected<bool> {
    // Counted before the write: the piece that crosses the limit never reaches the disk.
    inflated += piece.size();
    if (inflated > limit) {
      over = true;
      return error_text("over");
    }
    if (int err = write_all(fd.get(), piece); err != 0) return error_text(write_error_text(err));
    return true;
  });
  if (over) return error_text("package exceeds uncompressed size limit");
  if (!copied) return error_text("extract: " + copied.error());
  // Closed by hand because some write errors surface only at close, and a destructor could not
  // report them.
  if (int err = fd.close(); err != 0) return error_text("extract: " + os_error_text(err));
  return true;
}

}  // namespace

std::optional<std::string> package_entry_path(std::string_view name) {
  // System calls take C strings, which would end at the NUL and name a different path from the one
  // checked.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  return zip_folded_components(name, windows_prefix_length(name));
}

Expected<Manifest> extract_package_zip(std::string_view archive, const std::string& dest) {
  auto zip = ZipReader::open(archive);
  if (!zip) return error_text("not a valid zip: " + zip.error());
  const std::optional<std::string> top = top_directory(zip->entries());
  const uint64_t limit = pkg_max_unpacked();
  uint64_t declared = 0, inflated = 0;
  for (const ZipEntryInfo& entry : zip->entries()) {
    // Encryption, method and data range are checked before anything is created for this entry.
    if (auto usable = zip->check(entry); !usable) return error_text("zip: " + usable.error());
    auto p = package_entry_path(entry.name);
    if (!p) return error_text("zip: unsafe path '" + entry.name + "'");
    // Saturates instead of wrapping, since a wrapped sum could fall back below the limit.
    declared = entry.size > std::numeric_limits<uint64_t>::max() - declared ? std::numeric_limits<uint64_t>::max()
                                                                            : declared + entry.size;
    if (declared > limit) return error_text("package exceeds uncompressed size limit");
    std::string rel = *p;
    // With top "pkg", "pkg/src/a.vemo" becomes "src/a.vemo" and "pkg/" becomes empty, meaning
    // `dest` itself. Entries that took no part in the choice, such as "__MACOSX/x", keep their
    // path.
    if (top && (rel == *top || rel.starts_with(*top + "/"))) rel = rel.size() == top->size() ? "" : rel.substr(top->size() + 1);
    const std::string out = rel.empty() ? dest : dest + "/" + rel;
    if (!entry.name.empty() && is_sep(entry.name.back())) {
      std::error_code ec;
      fs::create_directories(out, ec);
      if (ec) return error_text("extract: " + system_error(ec));
      continue;
    }
    // A file entry that resolves to `dest` itself cannot be written, since a directory is already
    // there.
    if (rel.empty()) return error_text("extract: " + os_error_text(EISDIR));
    if (auto written = write_entry(*zip, entry, out, inflated, limit); !written) return error_text(std::move(written).error());
  }
  auto text = read_text_file(dest + "/vemo.json");
  if (!text) return error_text("package has no vemo.json at its root: " + text.error());
  return read_manifest(*text);
}

// A component that does not exist is no link and passes, so the path comes back for packages not
// yet installed too.
Expected<std::string> vendor_package_dir(const std::string& vendor_dir, std::string_view module) {
  if (!validate_module_path(module)) return error_text("vendor: " + invalid_module_path_text(module));
  std::string path = vendor_dir;
  if (status_of(path).link) return error_text("vendor: '" + path + "' is a symbolic link");
  for (std::string_view part : path_components(module)) {
    path += "/";
    path += part;
    if (status_of(path).link) return error_text("vendor: '" + path + "' is a symbolic link");
  }
  return path;
}

void remove_vendor_package(const std::string& vendor_dir, std::string_view module) {
  auto dir = vendor_package_dir(vendor_dir, module);
  // An invalid module path or a link on the way means nothing is removed, and nothing is reported.
  if (dir) remove_tree(*dir);
}

InstalledPackage::InstalledPackage(Manifest manifest, std::string dest, std::string aside, bool had_copy)
    : manifest_(std::move(manifest)), dest_(std::move(dest)), aside_(std::move(aside)), had_copy_(had_copy) {}

InstalledPackage::InstalledPackage(InstalledPackage&& other) noexcept
    : manifest_(std::move(other.manifest_)),
      dest_(std::move(other.dest_)),
      aside_(std::move(other.aside_)),
      had_copy_(other.had_copy_),
      settled_(other.settled_) {
  // Keeps the destructor of the moved-from object from deleting the earlier copy that the new
  // object now answers for.
  other.settled_ = true;
}

InstalledPackage::~InstalledPackage() { keep(); }

void InstalledPackage::keep() {
  // The first of keep and undo decides; later calls, the destructor's included, do nothing.
  if (settled_) return;
  settled_ = true;
  if (had_copy_) remove_tree(aside_);
}

void InstalledPackage::undo() {
  if (settled_) return;
  settled_ = true;
  if (!had_copy_) {
    remove_tree(dest_);
    return;
  }
  // After the exchange the rejected package sits at `aside_`, so that is the path to delete.
  if (::renameat2(AT_FDCWD, aside_.c_str(), AT_FDCWD, dest_.c_str(), RENAME_EXCHANGE) == 0) {
    remove_tree(aside_);
    return;
  }
  // Without an exchange the new tree must go first, because rename cannot replace a directory that
  // has contents.
  remove_tree(dest_);
  (void)::rename(aside_.c_str(), dest_.c_str());
}

Expected<InstalledPackage> install_package_archive(std::string_view archive, const std::string& vendor_dir,
                                                   std::string_view digest, const StagedCheck& check) {
  if (status_of(vendor_dir).link) return error_text("vendor: '" + vendor_dir + "' is a symbolic link");
  const fs::path vendor_path(vendor_dir);
  if (auto made = make_dirs_below(vendor_path.parent_path().string(), vendor_path.filename().string()); !made)
    return error_text("vendor: " + made.error());
  // The same digest gives the same staging name, so a leftover of an interrupted install is
  // cleared before the mkdir below, which accepts no existing directory.
  const std::string tag(digest.substr(0, 16));
  const std::string staging = vendor_dir + "/.staging-" + tag;
  remove_tree(staging);
  auto fail = [&](std::string text) -> Expected<InstalledPackage> {
    remove_tree(staging);
    return error_text(std::move(text));
  };
  if (::mkdir(staging.c_str(), 0777) != 0) return fail("vendor: " + os_error_text(errno));
  auto manifest = extract_package_zip(archive, staging);
  if (!manifest) return fail(std::move(manifest).error());
  if (!manifest->module) return fail("fetched package has no `module` in its vemo.json");
  const std::string& module = *manifest->module;
  auto dest = vendor_package_dir(vendor_dir, module);
  if (!dest) return fail(std::move(dest).error());
  if (check) {
    if (auto fine = check(*manifest, staging); !fine) return fail(std::move(fine).error());
  }
  // rename does not create parents: for a module "a/b/c" this makes "a/b" below vendor/.
  if (auto made = make_dirs_below(vendor_dir, fs::path(module).parent_path().string()); !made)
    return fail("vendor '" + module + "': " + made.error());
  Status now = status_of(*dest);
  if (now.exists && !now.dir) {
    // A link or a file where the package goes is taken away, never followed.
    if (::unlink(dest->c_str()) != 0) return fail("vendor '" + module + "': " + os_error_text(errno));
    // Now counts as absent, so the plain rename below applies and undo has no earlier copy to
    // restore.
    now = {};
  }
  if (!now.exists) {
    if (::rename(staging.c_str(), dest->c_str()) != 0) return fail("vendor '" + module + "': " + os_error_text(errno));
    return InstalledPackage(std::move(*manifest), *dest, std::string(), false);
  }
  // One exchange: at every moment the package's directory holds a whole copy.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, dest->c_str(), RENAME_EXCHANGE) == 0)
    return InstalledPackage(std::move(*manifest), *dest, staging, true);
  // These two codes mean the file system or the kernel has no exchange; two renames stand in for
  // it. Other errors are final.
  if (errno != EINVAL && errno != ENOSYS) return fail("vendor '" + module + "': " + os_error_text(errno));
  const std::string aside = vendor_dir + "/.previous-" + tag;
  remove_tree(aside);
  if (::rename(dest->c_str(), aside.c_str()) != 0) return fail("vendor '" + module + "': " + os_error_text(errno));
  if (::rename(staging.c_str(), dest->c_str()) != 0) {
    // Saved first, because the rename that restores the earlier copy may overwrite errno.
    int err = errno;
    (void)::rename(aside.c_str(), dest->c_str());
    return fail("vendor '" + module + "': " + os_error_text(err));
  }
  return InstalledPackage(std::move(*manifest), *dest, aside, true);
}

}  // namespace vemo
