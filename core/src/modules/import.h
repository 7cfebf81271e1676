// Import statements and re-exports. A path names a script file, a standard-library
// module or a package by its shape alone; the module's exports are bound into the
// importing scope, as a module value or name by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/module_loader.h"
#include "runtime/declared_types.h"
#include "runtime/outcome.h"
#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

// Where an import or a re-export runs: the scope its names go into, and where its
// relative paths start: a module's code from the directory of its own file, whoever
// called it; other code from `dir`, or else the program file's directory, or else the
// working directory.
struct ImportSite {
  const EnvRef& scope;
  const std::optional<std::string>& dir;
  const SourceFileRef& file;  // of the importing code
};

// A selected name and its optional alias.
using ImportItem = std::pair<std::string, std::optional<std::string>>;

// Loads the module `path` names and binds it (under `alias` or its default name) or
// the selected exports into the site's scope. Null on success.
Outcome exec_import(const ImportSite& site, const std::string& path, const std::vector<ImportItem>& items,
                    const std::optional<std::string>& alias);

// The same for compiled code: the names go into `scope`, and relative paths start from
// the directory of `module_file` (the running script), or from `module_file` itself when
// it is a directory.
Outcome import_package(const EnvRef& scope, const std::optional<std::string>& module_file, const std::string& path,
                       const std::vector<ImportItem>& items, const std::optional<std::string>& alias);

// The directory the relative paths of `import_package` start from.
std::string compiled_importer_dir(const std::optional<std::string>& module_file);

// `export * from source` (`items` null) and `export { ... } from source`: the entries
// wait in the scope's "__reexports__" until the module's load merges them into its
// exports.
Outcome exec_reexport(const ImportSite& site, const std::string& source, const std::vector<ImportItem>* items);
// `export import path`: binds the module and re-exports all of its exports.
Outcome exec_export_import(const ImportSite& site, const std::string& path);
// Either of them for compiled code, into `scope`, relative paths starting where
// `import_package` starts them: `bind_module` for `export import`.
Outcome reexport_into(const EnvRef& scope, const std::optional<std::string>& module_file, const std::string& source,
                      bool bind_module, const std::vector<ImportItem>* items);

// The exports and the types of the file or standard-library module a re-export names.
Expected<LoadedModule> load_reexport_source(const ImportSite& site, const std::string& source);

// Defines each selected export in `scope`, in order; those before a missing one stay.
// The module's `types` come along as the selection carries them, and a type's name
// selects it with its variants' constructors.
Expected<bool> bind_import_selection(const EnvRef& scope, const ValueMap& exports, const std::vector<ImportItem>& items,
                                     const std::string& module, const DeclaredTypes* types = nullptr);

std::vector<std::pair<std::string, Value>> export_entries(const ValueMap& exports);

// Adds the entries to the scope's "__reexports__", which the module's load merges into
// its export table; a name met twice is refused.
Expected<bool> collect_reexports(const EnvRef& scope, std::vector<std::pair<std::string, Value>> entries,
                                 const std::string& source);

// The per-thread set of module keys whose load is under way: true when the key was
// already there (then nothing changes).
bool enter_loading_module(const std::string& key);
void leave_loading_module(const std::string& key);

}  // namespace vemo
