/*
 * Carries out import and re-export statements. An import path is sorted into file, standard module
 * or package, its exports are loaded, and then either the chosen names or the whole module are
 * bound in the importing scope. File loads pass through import_file, which resolves the path to a
 * key, checks permission, and holds the key in a per-thread loading set while the module loads, so
 * that a cycle is caught. Re-exports load through load_reexport_source instead and gather in the
 * scope's "__reexports__" table. Scope changes are made under the scope's lock.
 */
#include "modules/import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "runtime/caps.h"
#include "runtime/environment.h"
#include "runtime/main_file.h"
#include "runtime/thread_state.h"
#include "modules/import_paths.h"
#include "runtime/native_registry.h"
#include "parser/import_names.h"
#include "modules/package_import.h"
#include "support/system_text.h"

namespace vemo {
namespace {

// One set per thread, so two threads loading the same module don't take each other for a cycle.
std::vector<std::string>& loading_modules() {
  thread_local std::vector<std::string> keys;  // a few at a time: the depth of nested loads
  return keys;
}

std::string current_directory() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return ".";
  return buf;
}

bool is_directory(const std::string& path) {
  struct stat st;
  auto name = system_path(path);
  return name && ::stat(*name, &st) == 0 && S_ISDIR(st.st_mode);
}

// A module's code imports from its own directory, whoever called it; the program's own
// from the site's, or, away from the run's evaluator, from the program file's.
std::string importer_dir(const std::optional<std::string>& site_dir, const SourceFileRef& file) {
  // A null file, or one without a path or a parent directory, falls through to the site's
  // directory, then the main program's, and at last the working directory.
  if (file && file->path)
    if (std::optional<std::string> dir = module_parent_dir(*file->path)) return *dir;
  if (site_dir) return *site_dir;
  if (std::optional<std::string> program = main_file())
    if (std::optional<std::string> dir = module_parent_dir(*program)) return *dir;
  return current_directory();
}
std::string importer_dir(const ImportSite& site) { return importer_dir(site.dir, site.file); }

// A session that runs no file (the REPL) names its working directory instead.
std::optional<std::string> module_file_dir(const std::optional<std::string>& module_file) {
  if (!module_file) return std::nullopt;
  return is_directory(*module_file) ? *module_file : module_parent_dir(*module_file);
}

// Resolved, checked against the running package and loaded; `resolve_error` words a
// path that resolves to nothing. `resolved`, when given, receives the module's key: the
// file its links lead to, whose stem a file import binds.
template <class ResolveError>
Expected<LoadedModule> import_file(const std::string& dir, const std::string& path, ResolveError resolve_error,
                                   std::shared_ptr<const EvalError>* cause = nullptr, std::string* resolved = nullptr) {
  std::string joined = import_file_path(dir, path);
  auto key = resolve_module_path(joined);
  if (!key) return error_text(resolve_error(joined, key.error()));
  if (resolved) *resolved = *key;
  auto syntax = file_import_allowed(*key);
  if (!syntax) return ErrorText{std::move(syntax).error()};
  // A true result means an outer load on this thread still holds the key, so this return must not
  // remove it. While an imported a.vemo loads b.vemo, the set holds both keys; an import of a.vemo
  // from b.vemo finds the first one and stops here.
  if (enter_loading_module(*key)) return error_text("Circular import detected: '" + *key + "' is already being imported");
  auto loaded = load_module(*key, *syntax, cause);
  // The result is kept in `loaded` so that the key is dropped after a failed load too; a key left
  // behind would make a later import of this module on the same thread look circular.
  leave_loading_module(*key);
  return loaded;
}

// The load's failure, with the module's own error behind it for the report.
Outcome failed_load(std::string text, std::shared_ptr<const EvalError> cause) {
  Signal signal = error_outcome(std::move(text));
  if (signal.is_error()) signal.err().cause = std::move(cause);
  return signal;
}

void define_module(const EnvRef& scope, const std::string& name, ValueMap exports, const DeclaredTypesRef& types) {
  Value module = Value::module(std::move(exports));
  // The name and the module's types are bound under one hold of the lock, so no other holder sees
  // one without the other.
  std::unique_lock lock(scope->lock);
  define_mutable(*scope, name, std::move(module));
  if (types) bind_declared_types(*scope, *types);
}

void bind_types(const EnvRef& scope, const DeclaredTypes& types) {
  if (types.empty()) return;
  std::unique_lock lock(scope->lock);
  bind_declared_types(*scope, types);
}

// The constructors of a type's variants that a module exports, under their own names.
std::vector<std::pair<std::string, Value>> type_constructors(const DeclaredType& type, const ValueMap& exports) {
  std::vector<std::pair<std::string, Value>> out;
  // A variant whose constructor the module doesn't export is skipped, so the list may be shorter
  // than the type's variants, or empty.
  for (const DeclaredType::Variant& v : type.variants)
    if (const Value* constructor = exports.find(v.name)) out.emplace_back(v.name, clone_value(*constructor));
  return out;
}

}  // namespace

// --- paths -------------------------------------------------------------------------

ImportPathKind import_path_kind(std::string_view s) {
  if (s.empty()) return ImportPathKind::Package;
  if (is_file_import(s)) return ImportPathKind::File;
  if (is_std_module_path(s)) return ImportPathKind::Std;
  // What is left with a dot or a slash still goes to the standard-module loader, so Package gets
  // just the empty path and names without either character.
  if (s.find_first_of("./") != std::string_view::npos) return ImportPathKind::Std;
  return ImportPathKind::Package;
}

std::string join_path(std::string_view dir, std::string_view part) {
  // An absolute part replaces the directory: "/a" with "b" gives "/a/b", while "/a" with "/b"
  // gives "/b". Nothing is folded, so "." and ".." stay as written.
  if (dir.empty() || (!part.empty() && part[0] == '/')) return std::string(part);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out += part;
  return out;
}

std::string with_vemo_extension(std::string path) { return import_file_path("", path); }

std::string absolute_dir(const std::string& dir) {
  if (!dir.empty() && dir[0] == '/') return dir;
  return join_path(current_directory(), dir.empty() ? std::string_view(".") : std::string_view(dir));
}

Expected<SyntaxErrors> file_import_allowed(const std::string& key) {
  PackageContextRef ctx = current_package_context();
  // Code outside any package context, and a package importing from under its own root, needs no
  // capability here. The test for an empty root sends a package without one on to the capability
  // check, whatever scope_covers would say of an empty root.
  if (!ctx || (!ctx->root.empty() && scope_covers(ctx->root, key))) return SyntaxErrors::Quoted;
  auto allowed = check_scoped_capability("fs:read", "import", key);
  if (!allowed) return ErrorText{std::move(allowed).error()};
  return SyntaxErrors::PositionOnly;
}

// --- the loading set -----------------------------------------------------------------

bool enter_loading_module(const std::string& key) {
  auto& keys = loading_modules();
  // The sense is easily misread: true means the key was there already and nothing was added, false
  // means it was added and the caller owes a leave_loading_module.
  for (const std::string& k : keys)
    if (k == key) return true;
  keys.push_back(key);
  return false;
}

void leave_loading_module(const std::string& key) {
  auto& keys = loading_modules();
  // Searches from the end, where the innermost load's key sits; a key that isn't there changes
  // nothing.
  for (size_t i = keys.size(); i-- > 0;) {
    if (keys[i] == key) {
      keys.erase(keys.begin() + static_cast<ptrdiff_t>(i));
      return;
    }
  }
}

// --- binding -------------------------------------------------------------------------

Expected<bool> bind_import_selection(const EnvRef& scope, const ValueMap& exports, const std::vector<ImportItem>& items,
                                     const std::string& module, const DeclaredTypes* types) {
  // Items are bound one by one, each under its own hold of the lock. When a name is missing, the
  // items before it stay bound.
  for (const auto& [name, alias] : items) {
    // A value wins over a type of the same name, since the type is looked up only when no value is
    // found.
    const Value* value = exports.find(name);
    // A type comes with the constructors of its variants, as its declaration binds them.
    const DeclaredType* type = types && !value ? find_declared_type(*types, name) : nullptr;
    if (!value && !type) return error_text("Module '" + module + "' doesn't export '" + name + "'");
    const DeclaredTypes carried = types ? types_carried(*types, exports, {name}) : DeclaredTypes{};
    std::vector<std::pair<std::string, Value>> bound;
    if (value) bound.emplace_back(alias ? *alias : name, clone_value(*value));
    // An alias has no effect on a type: its constructors keep the names of their variants.
    if (type) bound = type_constructors(*type, exports);
    std::unique_lock lock(scope->lock);
    bind_declared_types(*scope, carried);
    for (auto& [as, v] : bound) define_mutable(*scope, as, std::move(v));
  }
  return true;
}

std::vector<std::pair<std::string, Value>> export_entries(const ValueMap& exports) {
  std::vector<std::pair<std::string, Value>> out;
  out.reserve(exports.size());
  for (const ValueMap::Entry& e : exports) out.emplace_back(e.key, e.value);
  return out;
}

Expected<bool> collect_reexports(const EnvRef& scope, std::vector<std::pair<std::string, Value>> entries,
                                 const std::string& source) {
  // Held from the read to the write, so that two threads adding to the table can't lose each
  // other's entries.
  std::unique_lock lock(scope->lock);
  ValueMap table;
  if (auto existing = get_variable(*scope, "__reexports__"); existing && existing->is(Tag::Map)) {
    table = existing->as_map();
  }
  for (auto& [name, value] : entries) {
    // Covers both earlier statements and this batch, since each entry is added to `table` at once:
    // with `a as x, b as x` the second x fails. The scope's table is replaced only after the loop,
    // so a collision leaves it as it was.
    if (table.contains(name)) {
      return error_text("re-export collision: '" + name + "' is re-exported more than once (from " + source + ")");
    }
    table.set(std::move(name), std::move(value));
  }
  define_mutable(*scope, "__reexports__", Value::map(std::move(table)));
  return true;
}

// --- the statements ------------------------------------------------------------------

Outcome exec_import(const ImportSite& site, const std::string& path, const std::vector<ImportItem>& items,
                    const std::optional<std::string>& alias) {
  ValueMap exports;
  DeclaredTypesRef types;
  std::optional<std::string> file_name;  // a file's binding, from the path its load resolved
  switch (import_path_kind(path)) {
    case ImportPathKind::File: {
      std::shared_ptr<const EvalError> cause;
      std::string key;
      auto loaded = import_file(
          importer_dir(site), path,
          [](const std::string& joined, const std::string& why) { return "Can't import '" + joined + "': " + why; },
          &cause, &key);
      if (!loaded) return failed_load(std::move(loaded).error(), std::move(cause));
      exports = std::move(loaded->exports);
      types = std::move(loaded->types);
      file_name = import_binding_name(key);
      break;
    }
    case ImportPathKind::Std: {
      auto table = import_std_module(path);
      if (!table) return error_outcome(std::move(table).error());
      exports = std::move(table).value();
      break;
    }
    case ImportPathKind::Package: {
      std::shared_ptr<const EvalError> cause;
      auto loaded = import_package_module(path, importer_dir(site), &cause);
      if (!loaded) return failed_load(std::move(loaded).error(), std::move(cause));
      exports = std::move(loaded->exports);
      types = std::move(loaded->types);
      break;
    }
  }
  // With selected items the module itself gets no name and `alias` is not looked at.
  if (!items.empty()) {
    auto bound = bind_import_selection(site.scope, exports, items, path, types.get());
    if (!bound) return error_outcome(std::move(bound).error());
    return Value::null();
  }
  define_module(site.scope, alias ? *alias : file_name ? *file_name : import_binding_name(path, importer_dir(site)),
                std::move(exports), types);
  return Value::null();
}

std::string compiled_importer_dir(const std::optional<std::string>& module_file) {
  return importer_dir(module_file_dir(module_file), nullptr);
}

Outcome import_package(const EnvRef& scope, const std::optional<std::string>& module_file, const std::string& path,
                       const std::vector<ImportItem>& items, const std::optional<std::string>& alias) {
  // The path is sorted by exec_import, so this entry serves file and standard-module paths as well
  // as packages.
  const std::optional<std::string> dir = module_file_dir(module_file);
  const SourceFileRef no_file;
  return exec_import(ImportSite{scope, dir, no_file}, path, items, alias);
}

// `export * from` and `export { ... } from`: the entries wait in "__reexports__" until
// the module's load merges them into its exports.
Outcome exec_reexport(const ImportSite& site, const std::string& source, const std::vector<ImportItem>* items) {
  auto loaded = load_reexport_source(site, source);
  if (!loaded) return error_outcome(std::move(loaded).error());
  const ValueMap& exports = loaded->exports;
  const DeclaredTypes no_types;
  const DeclaredTypes& types = loaded->types ? *loaded->types : no_types;
  std::vector<std::pair<std::string, Value>> entries;
  if (items) {
    std::vector<std::string> names;
    for (const auto& [name, alias] : *items) {
      const Value* value = exports.find(name);
      // A type is passed on with its variants, as `export type` exports them.
      const DeclaredType* type = value ? nullptr : find_declared_type(types, name);
      // All the items are looked up before the scope is touched, so an unknown name binds nothing
      // in it.
      if (!value && !type) return error_outcome("re-export: '" + source + "' has no export '" + name + "'");
      if (value) entries.emplace_back(alias ? *alias : name, clone_value(*value));
      if (type)
        for (auto& entry : type_constructors(*type, exports)) entries.push_back(std::move(entry));
      names.push_back(name);
    }
    bind_types(site.scope, types_carried(types, exports, names));
  } else {
    entries = export_entries(exports);
    bind_types(site.scope, types);
  }
  auto collected = collect_reexports(site.scope, std::move(entries), source);
  if (!collected) return error_outcome(std::move(collected).error());
  return Value::null();
}

// `export import path`: the module is bound here and all of its exports re-exported.
Outcome exec_export_import(const ImportSite& site, const std::string& path) {
  auto loaded = load_reexport_source(site, path);
  if (!loaded) return error_outcome(std::move(loaded).error());
  // Copied out first, because the next call moves the exports into the bound module.
  std::vector<std::pair<std::string, Value>> entries = export_entries(loaded->exports);
  define_module(site.scope, import_binding_name(path), std::move(loaded->exports), loaded->types);
  auto collected = collect_reexports(site.scope, std::move(entries), path);
  if (!collected) return error_outcome(std::move(collected).error());
  return Value::null();
}

Outcome reexport_into(const EnvRef& scope, const std::optional<std::string>& module_file, const std::string& source,
                      bool bind_module, const std::vector<ImportItem>* items) {
  const std::optional<std::string> dir = module_file_dir(module_file);
  const SourceFileRef no_file;
  const ImportSite site{scope, dir, no_file};
  // Binding the module re-exports all of it, so `items` counts only without `bind_module`; there a
  // null `items` stands for `export *`.
  return bind_module ? exec_export_import(site, source) : exec_reexport(site, source, items);
}

Expected<LoadedModule> load_reexport_source(const ImportSite& site, const std::string& source) {
  if (is_std_module_path(source)) {
    auto exports = import_std_module(source);
    if (!exports) return ErrorText{std::move(exports).error()};
    // exec_reexport puts an empty set in place of the null types, and define_module skips them.
    return LoadedModule{std::move(exports).value(), nullptr};
  }
  if (is_file_import(source)) {
    // The message quotes the path as the statement wrote it, not the joined one. No cause is asked
    // for, so a failed load passes on its text alone.
    return import_file(importer_dir(site), source, [&](const std::string&, const std::string& why) {
      return "re-export: can't resolve '" + source + "': " + why;
    });
  }
  return error_text("re-export from a package ('" + source +
                    "') is not supported yet - re-export a file path, e.g. `export * from \"./mod.vemo\"`");
}

}  // namespace vemo
