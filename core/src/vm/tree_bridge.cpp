#include "vm/tree_bridge.h"

#include "interpreter/modules/import.h"
#include "interpreter/tree_walker.h"

namespace vemo::tree_bridge {

void install_tree_walker() { vemo::install_tree_walker(); }

void sweep_escaped_scopes() { vemo::sweep_escaped_scopes(); }

Outcome import_file_or_package(const EnvRef& scope, const std::optional<std::string>& module_file,
                               const std::string& path, const std::vector<ImportItem>& items,
                               const std::optional<std::string>& alias) {
  return import_package(scope, module_file, path, items, alias);
}

}  // namespace vemo::tree_bridge
