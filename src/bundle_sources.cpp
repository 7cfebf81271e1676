#include "bundle_sources.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "modules/import_paths.h"
#include "modules/package_import.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "parser/visit.h"
#include "support/files.h"
#include "support/path_parts.h"
#include "support/system_text.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// An absolute path as its names, read lexically as the loader reads paths inside a
// bundle.
using Parts = std::vector<std::string>;

std::string disk_path(const Parts& parts) {
  std::string out;
  for (const std::string& part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

std::string relative_name(const Parts& parts, size_t from) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += '/';
    out += parts[i];
  }
  return out;
}

bool lies_under(const Parts& path, const Parts& dir) {
  return path.size() > dir.size() && std::equal(dir.begin(), dir.end(), path.begin());
}

// A path an import statement, a re-export or `export import` names.
struct ImportUse {
  std::string path;
  bool file = false;  // else a package
};

// Every import in the script, at any depth: one inside a function runs when it is called.
// The program's own re-exports load nothing, and its `export import` is an import.
Expected<std::vector<ImportUse>> imports_of(const std::string& source, bool program) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens) return ErrorText{std::move(tokens).error()};
  auto stmts = parse_program(*tokens);
  if (!stmts) return ErrorText{std::move(stmts).error()};
  std::vector<ImportUse> uses;
  auto imported = [&](const std::string& path) {
    ImportPathKind kind = import_path_kind(path);
    if (kind != ImportPathKind::Std) uses.push_back({path, kind == ImportPathKind::File});
  };
  auto reexported = [&](const std::string& from) {
    // Any other source is a standard module, or refused when the program runs.
    if (is_file_import(from)) uses.push_back({from, true});
  };
  for (const Stmt& stmt : *stmts) {
    walk_syntax(&stmt, Overloaded{
                           [&](const Stmt& s) {
                             if (const auto* i = std::get_if<StmtKind::Import>(&s.kind)) {
                               imported(i->path);
                             } else if (const auto* r = std::get_if<StmtKind::ReExport>(&s.kind)) {
                               if (!program) reexported(r->source);
                             } else if (const auto* e = std::get_if<StmtKind::ExportImport>(&s.kind)) {
                               if (program) {
                                 imported(e->path);
                               } else {
                                 reexported(e->path);
                               }
                             }
                           },
                           [](const auto&) {},
                       });
  }
  return uses;
}

// How many names two paths share from the start.
size_t shared_names(const Parts& a, const Parts& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

Parts parent_of(const Parts& path) { return path.empty() ? path : Parts(path.begin(), path.end() - 1); }

// `to` as a path from the directory `from`, both absolute.
std::string relative_path(const Parts& from, const Parts& to) {
  const size_t shared = shared_names(from, to);
  std::string out;
  for (size_t i = shared; i < from.size(); ++i) out += out.empty() ? ".." : "/..";
  const std::string rest = relative_name(to, shared);
  if (!rest.empty()) out += (out.empty() ? "" : "/") + rest;
  return out.empty() ? "." : out;
}

// A script to follow: where its text is, and the directory its imports resolve against.
struct Script {
  Parts file;
  Parts dir;
  bool program = false;  // the entry run as the program, not imported as a module
  auto operator<=>(const Script&) const = default;
};

class ProgramWalk {
 public:
  ProgramWalk(Parts cwd, size_t floor) : cwd_(std::move(cwd)), floor_(floor) {}

  // `shown_as` names the entry in its read failures, which are the system's text alone.
  Expected<bool> run(const Parts& entry, const std::string& shown_as) {
    entry_dir_ = parent_of(entry);
    shallowest_ = entry_dir_.size();
    auto file = resolve_links(entry, "");
    if (!file) return ErrorText{std::move(file).error()};
    auto bytes = read_regular_file(disk_path(*file));
    if (!bytes) return ErrorText{std::move(bytes).error()};
    if (!utf8_valid(*bytes)) return error_text("'" + shown_as + "' is not valid UTF-8 text");
    files_.emplace(*file, std::move(*bytes));
    // The entry imports from the directory it was named in, as `vemo run` runs it.
    queue({*file, entry_dir_, true});
    while (!pending_.empty()) {
      Script next = std::move(pending_.back());
      pending_.pop_back();
      auto followed = follow(next);
      if (!followed) return followed;
    }
    return true;
  }

  // How many names of the entry's directory every path kept: the bundle's root.
  size_t shallowest() const { return shallowest_; }
  const std::map<Parts, std::string>& files() const { return files_; }
  const std::map<Parts, Parts>& links() const { return links_; }

 private:
  std::string shown(const Parts& path) const {
    return lies_under(path, cwd_) ? relative_name(path, cwd_.size()) : disk_path(path);
  }

  void queue(Script script) {
    if (scripts_.insert(script).second) pending_.push_back(std::move(script));
  }

  // Whether the bundle can carry the path: inside the project; for a single script the
  // root rises to hold it.
  bool carried(const Parts& path) {
    if (floor_ > 0) return lies_under(path, cwd_);
    shallowest_ = std::min(shallowest_, shared_names(parent_of(path), entry_dir_));
    return true;
  }

  // The path with its symbolic links resolved, as the loader resolves a module's path,
  // each link met recorded with the path it leads to. A path that cannot be resolved is
  // given back as it is: reading it says why.
  Expected<Parts> resolve_links(const Parts& path, const std::string& subject) {
    Parts out;
    for (const std::string& name : path) {
      out.push_back(name);
      const std::string at = disk_path(out);
      auto c_at = system_path(at);
      struct stat info{};
      if (!c_at || ::lstat(*c_at, &info) != 0 || !S_ISLNK(info.st_mode)) continue;
      std::unique_ptr<char, decltype(&std::free)> real(::realpath(*c_at, nullptr), &std::free);
      if (!real) return path;
      Parts target;
      for (std::string_view c : path_components(real.get())) target.emplace_back(c);
      if (!carried(out) || !carried(target)) {
        return error_text((subject.empty() ? "" : subject + ": ") + shown(out) + " is a link to " + disk_path(target) +
                          ", outside the project directory " + disk_path(cwd_));
      }
      links_.emplace(out, target);
      out = std::move(target);
    }
    return out;
  }

  // `rel` joined to `dir` and normalised as the loader does it inside a bundle, where a
  // ".." above the bundle's root would leave the bundle.
  Expected<Parts> step(const Parts& dir, std::string_view rel, const std::string& subject) {
    if (rel.starts_with('/')) {
      return error_text(subject +
                        " by an absolute path: a built executable carries only files named relative to the script "
                        "that imports them");
    }
    Parts out = dir;
    for (std::string_view name : path_components(rel)) {
      if (name == ".") continue;
      if (name != "..") {
        out.emplace_back(name);
        continue;
      }
      if (out.empty()) return error_text(subject + ", which climbs above the root directory");
      out.pop_back();
      if (out.size() < floor_) return error_text(subject + ", which lies outside the project directory " + disk_path(cwd_));
      shallowest_ = std::min(shallowest_, out.size());
    }
    return out;
  }

  // The file where its links lead; a script is followed from there.
  Expected<bool> add(const Parts& path, const std::string& subject, bool script) {
    auto file = resolve_links(path, subject);
    if (!file) return ErrorText{std::move(file).error()};
    if (!files_.contains(*file)) {
      auto bytes = read_regular_file(disk_path(*file));
      if (!bytes) return error_text(subject + ": can't read " + shown(path) + ": " + bytes.error());
      if (!utf8_valid(*bytes)) return error_text(subject + ": " + shown(path) + " is not valid UTF-8 text");
      files_.emplace(*file, std::move(*bytes));
    }
    if (script) queue({*file, parent_of(*file)});
    return true;
  }

  // The importer's manifest, the package's and its entry file. The package is checked
  // against its pin here, on the disk: the built executable trusts what it carries.
  Expected<bool> add_package(const Parts& dir, const std::string& name, const std::string& subject) {
    if (!packages_.emplace(dir, name).second) return true;
    auto located = locate_package(name, disk_path(dir));
    if (!located) return error_text(subject + ": " + located.error());
    auto manifest = step(dir, "vemo.json", subject);
    if (!manifest) return ErrorText{std::move(manifest).error()};
    auto added = add(*manifest, subject, false);
    if (!added) return added;
    auto package = step(dir, "vendor/" + located->module, subject);
    if (!package) return ErrorText{std::move(package).error()};
    auto package_manifest = step(*package, "vemo.json", subject);
    if (!package_manifest) return ErrorText{std::move(package_manifest).error()};
    added = add(*package_manifest, subject, false);
    if (!added) return added;
    auto entry = step(*package, located->entrypoint,
                      "package '" + name + "' names its entry file '" + located->entrypoint + "'");
    if (!entry) return ErrorText{std::move(entry).error()};
    return add(*entry, subject, true);
  }

  Expected<bool> follow(const Script& script) {
    auto uses = imports_of(files_.at(script.file), script.program);
    if (!uses) return error_text("can't follow the imports of '" + shown(script.file) + "': " + uses.error());
    for (const ImportUse& use : *uses) {
      const std::string subject = "'" + shown(script.file) + "' imports '" + use.path + "'";
      if (!use.file) {
        auto added = add_package(script.dir, use.path, subject);
        if (!added) return added;
        continue;
      }
      auto target = step(script.dir, with_vemo_extension(use.path), subject);
      if (!target) return ErrorText{std::move(target).error()};
      auto added = add(*target, subject, true);
      if (!added) return added;
    }
    return true;
  }

  const Parts cwd_;
  const size_t floor_;  // no path may have fewer names: the project directory's
  Parts entry_dir_;
  size_t shallowest_ = 0;
  std::map<Parts, std::string> files_;  // by the path links lead to
  std::map<Parts, Parts> links_;        // a link's path -> where it leads
  std::set<Script> scripts_;
  std::set<std::pair<Parts, std::string>> packages_;  // (importer's directory, name) checked
  std::vector<Script> pending_;
};

}  // namespace

Expected<ProgramFiles> collect_program_files(const std::string& cwd, const std::string& file, bool project) {
  Parts cwd_parts;
  for (std::string_view name : path_components(cwd)) cwd_parts.emplace_back(name);
  // The entry as the disk finds it: ".." at the root stays there.
  Parts entry = file.starts_with('/') ? Parts{} : cwd_parts;
  size_t lowest = entry.size();
  for (std::string_view name : path_components(file)) {
    if (name == ".") continue;
    if (name == "..") {
      if (!entry.empty()) entry.pop_back();
      lowest = std::min(lowest, entry.size());
    } else {
      entry.emplace_back(name);
    }
  }
  if (project && !lies_under(entry, cwd_parts)) {
    return error_text("'" + file + "' lies outside the project directory " + disk_path(cwd_parts));
  }

  ProgramWalk walk(cwd_parts, project ? cwd_parts.size() : 0);
  auto walked = walk.run(entry, file);
  if (!walked) return ErrorText{std::move(walked).error()};
  const size_t root = project ? cwd_parts.size() : walk.shallowest();
  ProgramFiles out;
  auto carried_name = [&](const Parts& path) -> Expected<std::string> {
    std::string name = relative_name(path, root);
    if (!utf8_valid(name)) {
      return error_text("'" + lossy_text(disk_path(path)) + "' can't be carried: its path is not UTF-8 text");
    }
    return name;
  };
  for (const auto& [path, bytes] : walk.files()) {
    auto name = carried_name(path);
    if (!name) return ErrorText{std::move(name).error()};
    out.files.emplace(std::move(*name), bytes);
  }
  for (const auto& [link, target] : walk.links()) {
    auto name = carried_name(link);
    if (!name) return ErrorText{std::move(name).error()};
    auto to = carried_name(target);
    if (!to) return ErrorText{std::move(to).error()};
    out.links.emplace(std::move(*name), relative_path(parent_of(link), target));
  }
  // A project's entry keeps the name it was given while the bundle's lookup, which reads
  // it from the bundle's root, comes to the same file.
  const bool as_typed = project && !file.starts_with('/') && lowest >= cwd_parts.size();
  out.entry = as_typed ? file : relative_name(entry, root);
  return out;
}

}  // namespace vemo
