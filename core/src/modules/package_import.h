// Importing a package: a plain name that the importer's vemo.json declares, whose files
// lie under vendor/ and are pinned in vemo.sum.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/module_loader.h"
#include "support/expected.h"

namespace vemo {

struct LocatedPackage {
  std::string module;      // its module path: the package lies in the importer's vendor/<module>
  std::string entrypoint;  // its entry file, as its manifest names it
  std::string key;         // the entry file as `resolve_module_path` gives it
  std::string root;        // the package directory, resolved
  std::vector<std::string> grant;  // the capability texts its importer grants it
};

// Checks the package (declared, the module it claims to be, no symbolic links, its tree
// hash equal to its pin, its entry inside it) and finds its entry file. A package inside
// a built executable is not checked against a pin: the build checked it.
Expected<LocatedPackage> locate_package(const std::string& name, const std::string& importer_dir);

// The entry file of the package `name` as the manifests name it, unchecked; none when
// they do not.
std::optional<std::string> package_entry_file(const std::string& name, const std::string& importer_dir);

// Locates the package and loads its entry file under the grants its importer gives it.
// `importer_dir` is where the importing code lives. When the entry file's code fails, its
// own error goes to `cause`.
Expected<LoadedModule> import_package_module(const std::string& name, const std::string& importer_dir,
                                             std::shared_ptr<const EvalError>* cause = nullptr);

}  // namespace vemo
