/*
 * Creates a project's manifest and adds, installs and removes its packages, working on vemo.json,
 * vemo.lock, vemo.sum and the vendor folder together. Getting a package turns a spec into an
 * archive, checks it while staged, then writes the three files in turn and rolls back if a write
 * fails. Installing follows the lockfile and compares each package tree's hash with its pin in
 * vemo.sum. Both hand install_package_archive a callback that can refuse the staged tree, and then
 * keep or undo what it installed.
 */
#include "packages/package_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "runtime/builtins/stdout.h"
#include "packages/source.h"
#include "packages/tags.h"
#include "packages/transport.h"
#include "project/dep_spec.h"
#include "project/lockfile.h"
#include "project/manifest.h"
#include "project/module_path.h"
#include "project/package_install.h"
#include "project/pins.h"
#include "project/tree_hash.h"
#include "report.h"
#include "support/files.h"
#include "support/replace_file.h"
#include "support/utf8.h"

namespace vemo::packages {
namespace {

constexpr std::string_view kStarter =
    "{\n"
    "  \"version\": \"0.1.0\",\n"
    "  \"entrypoint\": \"main.vemo\",\n"
    "  \"capabilities\": [],\n"
    "  \"dependencies\": {}\n"
    "}\n";

std::string project_dir() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  return ec ? std::string(".") : dir.string();
}

void say(const std::string& text) {
  (void)write_stdout(text);
  (void)flush_stdout();
}

bool exists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link whose target is gone counts as absent.
  return ::stat(path.c_str(), &st) == 0;
}

// The file as UTF-8 text, or none when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_text(const std::string& path) {
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A project file as it was before a command touched it, to put back after a later step
// fails.
struct Saved {
  std::string path;
  std::optional<std::string> bytes;  // none: the file did not exist
  // The caller sets this once its new content is in place. Until then restore does nothing, so a
  // file the command never changed is neither rewritten nor deleted.
  bool written = false;

  explicit Saved(std::string p) : path(std::move(p)) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (auto b = read_regular_file(path)) bytes = std::move(*b);
    }
  }
  void restore() const {
    if (!written) return;
    if (bytes) (void)replace_file(path, *bytes);
    else ::unlink(path.c_str());
  }
};

// Holds the same version and entrypoint as kStarter, for a project that gets a package before it
// has a vemo.json. A change to one belongs in the other too.
Manifest default_manifest() {
  Manifest m;
  m.version = "0.1.0";
  m.entrypoint = "main.vemo";
  return m;
}

}  // namespace

// Takes the module's last segment and turns each character outside a-z, 0-9 and "_" into "-":
// `h/o/json.kit` gives `json-kit`. If the result does not start with a lowercase letter, the
// segment is returned unmapped: `h/o/My.lib` would map to `-y-lib`, so it stays `My.lib`.
std::string dependency_name(const std::string& module) {
  size_t slash = module.rfind('/');
  std::string last = slash == std::string::npos ? module : module.substr(slash + 1);
  std::string mapped;
  // Going by decoded characters makes a non-ASCII letter one dash, not one for each of its bytes.
  for (uint32_t c : decode_utf8(last)) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    mapped += keep ? static_cast<char>(c) : '-';
  }
  return !mapped.empty() && mapped[0] >= 'a' && mapped[0] <= 'z' ? mapped : last;
}

int cmd_init() {
  struct stat st {};
  // Checked before the write, since replace_file would put the starter text over an existing
  // manifest.
  if (::stat("vemo.json", &st) == 0) {
    report_error("There is already an vemo.json here - nothing to set up.");
    return 1;
  }
  if (auto written = replace_file("vemo.json", kStarter); !written) {
    report_error("Couldn't write vemo.json: " + written.error());
    return 1;
  }
  say("Created vemo.json - you are all set.\n");
  return 0;
}

// Works in three stages: fetch the archive, vet it through `check` while it is staged, then record
// it in the project files. Answers the name under which the manifest lists the dependency, which
// is not the full module path.
Expected<std::string> get_package(const std::string& spec, const std::string& dir) {
  const std::string vendor = dir + "/vendor";
  std::string archive, source;
  std::optional<std::string> requested;
  struct stat st {};
  // A spec with "://" or one that names an existing regular file is used as the source directly.
  // Everything else is read as a module path, so a local file wins over a module path spelled the
  // same.
  const bool explicit_source =
      spec.find("://") != std::string::npos || (::stat(spec.c_str(), &st) == 0 && S_ISREG(st.st_mode));
  if (explicit_source) {
    source = spec;
    auto bytes = fetch_package_source(spec);
    if (!bytes) return error_text(std::move(bytes).error());
    archive = std::move(*bytes);
  } else {
    size_t at = spec.find('@');
    std::string module = spec.substr(0, at);
    std::optional<std::string> asked;
    if (at != std::string::npos) asked = spec.substr(at + 1);
    // Settled before the path becomes part of a URL to fetch.
    if (!validate_module_path(module)) return error_text("invalid package path '" + module + "'");
    auto listing = http_fetch(tag_listing_url(module));
    if (!listing) return error_text(std::move(listing).error());
    auto tag = choose_tag(tags_from_refs(parse_ref_advertisement(*listing)), asked);
    if (!tag) return error_text(std::move(tag).error());
    auto url = tag_archive_url(module, *tag);
    if (!url) return error_text("no download adapter for host in '" + module + "' (use an explicit archive URL)");
    source = *url;
    // Set only for a module path. A direct source names no module to compare with, so whichever
    // one its manifest declares is accepted.
    requested = module;
    auto bytes = fetch_package_source(*url);
    if (!bytes) return error_text(std::move(bytes).error());
    archive = std::move(*bytes);
  }

  const std::string json_path = dir + "/vemo.json", lock_path = dir + "/vemo.lock", sum_path = dir + "/vemo.sum";
  // Everything that can refuse the package is settled while it sits in staging, so a
  // refusal leaves the earlier copy and the project files untouched.
  std::string pin, name, json_text;
  // Filled by `check` and written out only after the install has succeeded.
  Lockfile new_lock;
  SumFile new_sums;
  auto check = [&](const Manifest& fetched, const std::string& staged) -> Expected<bool> {
    const std::string& module = *fetched.module;
    if (requested && *requested != module)
      return error_text("package identity mismatch: requested '" + *requested + "' but the fetched package declares module '" +
                        module + "'");
    auto hash = package_tree_hash(staged);
    if (!hash) return error_text(std::move(hash).error());
    // The pin is taken from the unpacked tree, not from the archive's bytes, so installing can
    // later test a vendored copy without the archive.
    pin = "h1:" + *hash;
    std::optional<std::string> previous = read_text(json_path);
    Manifest project = default_manifest();
    if (previous) {
      auto read = read_manifest(*previous);
      if (!read) return error_text(std::move(read).error());
      project = std::move(*read);
    }
    name = dependency_name(module);
    SumFile sums = read_sum_file(sum_path);
    // The first pin recorded for a module and version stands: the same version with different
    // content is refused. With no earlier pin, the fetched tree's hash becomes the pin.
    if (auto earlier = lookup_pin(sums, module, fetched.version); earlier && *earlier != pin)
      return error_text("integrity: source for '" + module + "@" + fetched.version + "' changed - vemo.sum pins " + *earlier +
                        ", fetched " + pin);
    project.dependencies.set(name, DepSpec{DepSpec::Short{module + "@" + fetched.version}});
    if (previous) {
      auto text = rewrite_manifest(*previous, project);
      if (!text) return error_text(std::move(text).error());
      json_text = std::move(*text);
    } else {
      json_text = write_manifest(project);
    }
    auto lock = read_lockfile(lock_path);
    if (!lock) return error_text(std::move(lock).error());
    lock->version = 1;
    // Overwrites an earlier entry, so the lockfile holds one version per module. `source` is the
    // URL or path that installing fetches from later.
    lock->packages[module] = LockEntry{source, fetched.version, {}};
    new_lock = std::move(*lock);
    insert_pin(sums, module, fetched.version, pin);
    new_sums = std::move(sums);
    return true;
  };
  auto installed = install_package_archive(archive, vendor, sha256_hex(archive), check);
  if (!installed) return error_text(std::move(installed).error());

  // Both must be read before the first write below, because restore puts back these bytes.
  // vemo.sum needs no such copy: it is written last, and no later step can fail.
  Saved json(json_path), lock(lock_path);
  auto undo = [&](std::string text) -> Expected<std::string> {
    // Goes back in the reverse order of the writes. If the vemo.json write itself failed, neither
    // file is marked written, so only the vendored package is put back.
    lock.restore();
    json.restore();
    installed->undo();
    return error_text(std::move(text));
  };
  if (auto w = replace_file(json_path, json_text); !w) return undo("vemo.json: " + w.error());
  json.written = true;
  if (auto w = write_lockfile(new_lock, lock_path); !w) return undo(std::move(w).error());
  lock.written = true;
  if (auto w = write_sum_file(new_sums, sum_path); !w) return undo(std::move(w).error());
  // Comes last because every failure above still needs undo.
  installed->keep();
  return name;
}

int cmd_get(const std::optional<std::string>& spec) {
  if (!spec) {
    report_error("vemo get needs something to fetch: vemo get <host/owner/repo>[@version] (or a url/path)");
    return 1;
  }
  auto name = get_package(*spec, project_dir());
  if (!name) {
    report_error("Couldn't get that package: " + name.error());
    return 1;
  }
  say("Got " + *name + " - vendored and locked.\n");
  return 0;
}

namespace {

// Brings vendor/ in line with the lockfile, one package at a time. It stops at the first failure,
// and packages installed before that point stay in place.
Expected<bool> install_locked(const std::string& dir) {
  const std::string vendor = dir + "/vendor", lock_path = dir + "/vemo.lock", sum_path = dir + "/vemo.sum";
  auto lock = read_lockfile(lock_path);
  if (!lock) return error_text(std::move(lock).error());
  // A key names a directory below vendor/: one that is no module path could lead out of it.
  for (const auto& [key, entry] : lock->packages)
    if (!validate_module_path(key)) return error_text("vemo.lock: " + invalid_module_path_text(key));
  // Tells an absent vemo.sum from one that lacks an entry. Without the file, a package with no pin
  // is accepted; with it, the same package is refused.
  const bool have_sums = exists(sum_path);
  const SumFile sums = read_sum_file(sum_path);
  // A package that fails its pin leaves vendor/: the copy there, or whatever stood in
  // its place while a fetched one waited in staging.
  auto verdict = [&](const std::string& key, const LockEntry& entry, const std::string& tree) -> Expected<bool> {
    auto hash = package_tree_hash(tree);
    // A hashing error says nothing about the content, so this returns without removing the
    // package.
    if (!hash) return error_text(std::move(hash).error());
    const std::string tree_pin = "h1:" + *hash;
    auto pin = lookup_pin(sums, key, entry.version);
    std::string refusal;
    if (pin && *pin != tree_pin)
      refusal = "package '" + key + "' failed vemo.sum integrity check: pins " + *pin + ", tree " + tree_pin;
    else if (!pin && have_sums)
      refusal = "package '" + key + "' (" + key + "@" + entry.version + ") is not pinned in vemo.sum - run `vemo get` to pin it";
    if (refusal.empty()) return true;
    remove_vendor_package(vendor, key);
    return error_text(std::move(refusal));
  };
  for (const auto& [key, entry] : lock->packages) {
    auto pkg = vendor_package_dir(vendor, key);
    if (!pkg) return error_text(std::move(pkg).error());
    // A vemo.json in the folder marks the package as present; it is then verified where it stands
    // and not fetched again.
    if (exists(*pkg + "/vemo.json")) {
      if (auto fine = verdict(key, entry, *pkg); !fine) return fine;
      continue;
    }
    auto bytes = fetch_package_source(entry.source);
    if (!bytes) return error_text(std::move(bytes).error());
    auto check = [&](const Manifest& fetched, const std::string& staged) -> Expected<bool> {
      // The key chooses both the folder and the pin, so a source that now declares another module
      // must not be installed under it.
      if (*fetched.module != key)
        return error_text("package identity mismatch: source for '" + key + "' now serves module '" + *fetched.module + "'");
      return verdict(key, entry, staged);
    };
    auto installed = install_package_archive(*bytes, vendor, sha256_hex(*bytes), check);
    if (!installed) return error_text(std::move(installed).error());
    // No project file is written here, so there is no later step that could call for an undo.
    installed->keep();
  }
  return true;
}

}  // namespace

int cmd_install() {
  const std::string dir = project_dir();
  if (auto done = install_locked(dir); !done) {
    report_error("Couldn't install from vemo.lock: " + done.error());
    return 1;
  }
  // Read again for the count, as install_locked reports only success or an error.
  auto lock = read_lockfile(dir + "/vemo.lock");
  say("Installed " + std::to_string(lock ? lock->packages.size() : 0) + " package(s) from vemo.lock.\n");
  return 0;
}

namespace {

// Translates the dependency's name into its module path through the manifest, since the lockfile,
// vendor/ and vemo.sum are keyed by module and not by name.
Expected<bool> remove_dependency(const std::string& name, const std::string& dir) {
  const std::string json_path = dir + "/vemo.json", lock_path = dir + "/vemo.lock", sum_path = dir + "/vemo.sum";
  std::optional<std::string> module;
  if (auto previous = read_text(json_path)) {
    auto manifest = read_manifest(*previous);
    if (!manifest) return error_text(std::move(manifest).error());
    // The spec has to be read before the erase below, which removes the only link from name to
    // module.
    if (const DepSpec* spec = manifest->dependencies.find(name)) {
      if (auto parsed = parse_dep_spec(*spec)) module = parsed->path;
    }
    manifest->dependencies.erase(name);
    auto text = rewrite_manifest(*previous, *manifest);
    if (!text) return error_text(std::move(text).error());
    if (auto w = replace_file(json_path, *text); !w) return error_text("vemo.json: " + w.error());
  }
  auto lock = read_lockfile(lock_path);
  if (!lock) return error_text(std::move(lock).error());
  // With no module found, the lockfile's packages stay as they are, and vendor/ and vemo.sum are
  // not touched.
  if (module) lock->packages.erase(*module);
  if (auto w = write_lockfile(*lock, lock_path); !w) return error_text(std::move(w).error());
  if (module) {
    remove_vendor_package(dir + "/vendor", *module);
    SumFile sums = read_sum_file(sum_path);
    // A pin's key is a pair of module and version; comparing the module alone drops the pins of
    // all its versions, not just the locked one.
    std::erase_if(sums, [&](const auto& entry) { return entry.first.first == *module; });
    (void)write_sum_file(sums, sum_path);
  }
  return true;
}

}  // namespace

int cmd_remove(const std::optional<std::string>& name) {
  if (!name) {
    report_error("vemo remove needs a name: vemo remove <name>");
    return 1;
  }
  if (auto done = remove_dependency(*name, project_dir()); !done) {
    report_error("Couldn't remove that package: " + done.error());
    return 1;
  }
  say("Removed " + *name + " - unvendored and unlocked.\n");
  return 0;
}

// Changes nothing and answers 1 on every call, pointing to `vemo get` for a change of version.
int cmd_update(const std::vector<std::string>&) {
  report_error(
      "vemo update: re-resolution across the dependency graph needs MVS (a later phase); to change a version now, run "
      "`vemo get <path>@<version>`");
  return 1;
}

}  // namespace vemo::packages
