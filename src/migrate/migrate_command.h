// `vemo fix --migrate`: runs the source codemods over files and writes the results back.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vemo {

// `args` are the arguments after the word fix; `implied` is the codemod an option such
// as --migrate-bytes names. 0 on success, 2 when --check found files to migrate, else 1.
int cmd_migrate(const std::vector<std::string>& args, const std::optional<std::string>& implied);

// Appends the `.vemo` files under `dir`, entering links to directories too, each
// directory once along a path down. Package folders (vendor) are not entered: a migration
// rewrites the project's own sources only.
void collect_source_files(const std::string& dir, std::vector<std::string>& files);

}  // namespace vemo
