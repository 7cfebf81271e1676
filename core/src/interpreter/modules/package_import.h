// Importing a package: a plain name that the importer's vemo.json declares, whose files
// lie under vendor/ and are pinned in vemo.sum.
#pragma once

#include <memory>
#include <string>

#include "interpreter/modules/module_loader.h"
#include "support/expected.h"

namespace vemo {

// Checks the package (declared, the module it claims to be, no symbolic links, its tree
// hash equal to its pin, its entry inside it) and loads its entry file under the grants
// its importer gives it. `importer_dir` is where the importing code lives. When the entry
// file's code fails, its own error goes to `cause`.
Expected<LoadedModule> import_package_module(const std::string& name, const std::string& importer_dir,
                                             std::shared_ptr<const EvalError>* cause = nullptr);

}  // namespace vemo
