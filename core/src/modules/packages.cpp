/*
 * Finds a vendored package for the code that imports it, checks it, and runs its entry file under
 * the grants the importer gives it. An import first locates the package: the importer's manifest
 * names the dependency, the package's own manifest names its entry file, and links, module path,
 * pin and location are checked before any of its code runs. The import then works out the grants,
 * puts a package context in force and hands the entry file's key to the module loader. Two pieces
 * of state reach beyond a call: the keys of modules being loaded, which must be entered and left
 * in pairs, and the current package context.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "runtime/caps.h"
#include "runtime/thread_state.h"
#include "modules/import.h"
#include "modules/import_paths.h"
#include "modules/package_import.h"
#include "project/manifest.h"
#include "project/pins.h"
#include "project/tree_hash.h"
#include "support/bundle_files.h"
#include "support/files.h"
#include "support/system_text.h"

namespace vemo {
namespace {

// The first symbolic link at or below `dir`, found without following any. A link would
// let the package's files be other files than the ones its pin vouches for.
std::optional<std::string> find_symbolic_link(const std::string& dir) {
  auto name = system_path(dir);
  if (!name) return std::nullopt;
  struct stat st;
  if (::lstat(*name, &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return dir;
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  // O_NOFOLLOW makes the open fail if the last component has become a link since the lstat, so the
  // walk does not start in another directory.
  int fd = ::open(*name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Open {
    DIR* dir;
    std::string path;
  };
  // The walk keeps its own stack of open directories, so the depth of the tree costs one
  // descriptor per level and no native recursion.
  std::vector<Open> open;
  // After a successful fdopendir the descriptor belongs to the stream and closedir closes it.
  // After a failed one it is still ours, hence the close here.
  auto push = [&](int dir_fd, std::string path) {
    if (DIR* d = ::fdopendir(dir_fd)) {
      open.push_back({d, std::move(path)});
    } else {
      ::close(dir_fd);
    }
  };
  push(fd, dir);
  std::optional<std::string> found;
  while (!open.empty() && !found) {
    // `top` points into the vector, and a push may move the vector's elements, so the push has to
    // stay the last thing a turn does.
    Open& top = open.back();
    const dirent* entry = ::readdir(top.dir);
    if (!entry) {
      ::closedir(top.dir);
      open.pop_back();
      continue;
    }
    std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    std::string path = join_path(top.path, entry_name);
    // AT_SYMLINK_NOFOLLOW describes the entry itself and not its target, so a link shows up as a
    // link even when it points to nothing.
    if (::fstatat(::dirfd(top.dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      found = std::move(path);
    } else if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(::dirfd(top.dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) push(sub, std::move(path));
    }
  }
  // A link ends the walk early, with the directories on the way to it still open. After a full
  // walk nothing is left here to close.
  for (Open& o : open) ::closedir(o.dir);
  return found;
}

// The directory with its links resolved, in the same form as the entry file's key, so that
// `locate_package` can compare the two.
Expected<std::string> resolved_dir(const std::string& dir) {
  if (under_bundle_root(dir)) {
    // Judged as the entry file's key is: through the bundle's links.
    auto real = bundle_real_path(dir);
    if (!real) return error_text(os_error_text(ELOOP));
    return std::move(*real);
  }
  auto name = system_path(dir);
  if (!name) return ErrorText{std::move(name).error()};
  // Given a null buffer, realpath allocates the result with malloc, which is why the pointer's
  // deleter is free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(*name, nullptr), &std::free);
  if (!resolved) return error_text(os_error_text(errno));
  return std::string(resolved.get());
}

// The grants the package runs under: its importer's texts with their scopes made
// absolute, and, when the importer is itself a package, narrowed to what it holds.
Expected<std::vector<Capability>> package_grants(const std::string& name, const std::vector<std::string>& texts,
                                                 const std::string& importer_dir) {
  // A relative scope in a grant counts from the importer's directory, whatever the working
  // directory of the process is.
  const std::string base = absolute_dir(importer_dir);
  std::vector<Capability> wanted;
  for (const std::string& text : texts) {
    auto cap = parse_capability(text);
    if (!cap) return error_text("importing '" + name + "': " + cap.error());
    wanted.push_back(resolve_capability_scope(*cap, base));
  }
  // With no context in force the importer is not a package, and its grants pass on as it wrote
  // them.
  PackageContextRef holder = current_package_context();
  if (!holder) return wanted;
  std::vector<Capability> granted;
  for (const Capability& cap : wanted) {
    // One wanted capability can come back as several narrower ones. When nothing of it is held the
    // whole import fails, so the package never starts with fewer grants than its importer listed.
    std::vector<Capability> narrowed = narrow_capability_grants(holder->granted, cap);
    if (narrowed.empty()) {
      return error_text("package '" + holder->name + "' grants '" + capability_to_string(cap) + "' to '" + name +
                        "' but does not hold it itself (a grant can only pass down capabilities you have)");
    }
    for (Capability& c : narrowed) granted.push_back(std::move(c));
  }
  return granted;
}

// The dependency `name` as the importer's vemo.json declares it.
Expected<ParsedDep> declared_dependency(const std::string& name, const std::string& importer_dir) {
  const std::string manifest_path = join_path(importer_dir, "vemo.json");
  // Manifests are read as modules are, so one inside a bundle is found in the same way as one on
  // the disk.
  auto manifest_text = read_module_source(manifest_path);
  if (!manifest_text) return error_text("import '" + name + "': needs an vemo.json declaring it as a dependency");
  auto manifest = read_manifest(*manifest_text);
  if (!manifest) {
    return error_text("importing '" + name + "': the importer's manifest " + manifest_path +
                      " is malformed: " + manifest.error());
  }
  const DepSpec* spec = manifest->dependencies.find(name);
  if (!spec) return error_text("import '" + name + "': no dependency '" + name + "' is declared in " + manifest_path);
  return parse_dep_spec(*spec);
}

// The manifest of the package vendored in `package_dir` for the dependency `name`.
Expected<Manifest> vendored_manifest(const std::string& name, const ParsedDep& dep, const std::string& package_dir) {
  const std::string package_manifest_path = join_path(package_dir, "vemo.json");
  auto package_text = read_module_source(package_manifest_path);
  if (!package_text) {
    return error_text("package '" + name + "' (" + dep.path + ") not found in vendor/ (" + package_manifest_path +
                      "): " + package_text.error());
  }
  return read_manifest(*package_text);
}

// For the importer directory "app" and the dependency path "a/b" this is "app/vendor/a/b". A
// package that imports another one therefore looks in its own vendor/.
std::string vendored_dir(const std::string& importer_dir, const ParsedDep& dep) {
  return join_path(join_path(importer_dir, "vendor"), dep.path);
}

}  // namespace

Expected<LocatedPackage> locate_package(const std::string& name, const std::string& importer_dir) {
  auto dep = declared_dependency(name, importer_dir);
  if (!dep) return ErrorText{std::move(dep).error()};

  const std::string package_dir = vendored_dir(importer_dir, *dep);
  // This comes before the first read inside the package, because opening its manifest would
  // already follow a link.
  if (auto link = find_symbolic_link(package_dir)) {
    return error_text("package '" + name + "': " + *link +
                      " is a symbolic link - a package may hold only its own files and directories");
  }
  auto package = vendored_manifest(name, *dep, package_dir);
  if (!package) return ErrorText{std::move(package).error()};
  // A manifest that states no module differs from every path, so it is refused too and shown as
  // "(none)".
  if (package->module != dep->path) {
    return error_text("package '" + name + "': vendored module is '" + package->module.value_or("(none)") + "' but '" +
                      dep->path + "' was requested");
  }

  // Every vendored package on the disk is checked against its pin: without vemo.sum
  // nothing vouches for the downloaded code. One inside a built executable was checked
  // when the executable was built, and is part of it since.
  if (!under_bundle_root(package_dir)) {
    const std::string label = dep->path + "@" + package->version;
    auto pin = lookup_pin(read_sum_file(join_path(importer_dir, "vemo.sum")), dep->path, package->version);
    if (!pin) {
      return error_text("package '" + name + "' (" + label + ") is not pinned in vemo.sum - run `vemo get` to pin it");
    }
    auto hash = package_tree_hash(package_dir);
    if (!hash) return ErrorText{std::move(hash).error()};
    // Pins carry the prefix "h1:" and the computed hash does not, so it is added before comparing.
    // A pin with another prefix never matches.
    if ("h1:" + *hash != *pin) {
      return error_text("package '" + name + "' (" + label + ") failed integrity check: vemo.sum pins " + *pin +
                        ", vendored tree hashes to h1:" + *hash);
    }
  }

  const std::string entry_path = join_path(package_dir, package->entrypoint);
  auto key = resolve_module_path(entry_path);
  if (!key) return error_text(package_open_error(name, entry_path, key.error()));
  auto root = resolved_dir(package_dir);
  if (!root) return error_text(package_open_error(name, package_dir, root.error()));
  // Both paths are resolved by now, so an entrypoint such as "../other/main" is judged by where it
  // really leads.
  if (!scope_covers(*root, *key)) {
    return error_text("package '" + name + "': its entry file " + *key + " lies outside the package directory " + *root);
  }
  return LocatedPackage{std::move(dep->path), std::move(package->entrypoint), std::move(*key), std::move(*root),
                        std::move(dep->grant)};
}

// Takes the same two manifest steps as `locate_package` but drops their messages. The result is a
// joined path, not a resolved key, and the file need not exist.
std::optional<std::string> package_entry_file(const std::string& name, const std::string& importer_dir) {
  auto dep = declared_dependency(name, importer_dir);
  if (!dep) return std::nullopt;
  const std::string package_dir = vendored_dir(importer_dir, *dep);
  auto package = vendored_manifest(name, *dep, package_dir);
  if (!package) return std::nullopt;
  return join_path(package_dir, package->entrypoint);
}

Expected<LoadedModule> import_package_module(const std::string& name, const std::string& importer_dir,
                                             std::shared_ptr<const EvalError>* cause) {
  auto located = locate_package(name, importer_dir);
  if (!located) return ErrorText{std::move(located).error()};
  const std::string& key = located->key;
  // True means that the key is already being loaded. Otherwise the key is now entered, and each
  // return below has to leave it first, or a later import of the package would be reported as
  // circular.
  if (enter_loading_module(key)) return error_text("Circular import detected: package '" + name + "' is already being imported");
  // This must run while the importer's context is still the current one, since the grants are
  // narrowed to what that context holds.
  auto granted = package_grants(name, located->grant, importer_dir);
  if (!granted) {
    leave_loading_module(key);
    return ErrorText{std::move(granted).error()};
  }
  auto context = std::make_shared<const PackageContext>(PackageContext{name, std::move(granted).value(), located->root});
  // The lambda's scope ends the guard as soon as the load returns, so the importer's context is
  // back before the rest of this function runs.
  Expected<LoadedModule> loaded = [&] {
    PackageContextGuard in_force(context);
    return load_module(key, SyntaxErrors::Quoted, cause);
  }();
  leave_loading_module(key);
  return loaded;
}

}  // namespace vemo
