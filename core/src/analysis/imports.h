// What a script's imports bring into scope, checked against what the imported modules
// really offer; and where an imported name's source lies.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/finding.h"
#include "parser/ast.h"

namespace vemo {

struct MemberInfo {
  bool function = false;  // else any other value
  uint64_t min = 0;
  uint64_t max = 0;
};

// The types a module's exports carry to its importer (runtime/declared_types.h), as its
// text declares them.
using ExportedTypes = std::vector<StmtKind::TypeDef>;
using ExportedTypesRef = std::shared_ptr<const ExportedTypes>;

struct ModuleExports {
  std::map<std::string, MemberInfo> members;
  bool is_script = false;
  bool accept_any = false;
  ExportedTypesRef types;  // null for none
};

using ModuleTable = std::unordered_map<std::string, ModuleExports>;
// The types each top-level import of a script module brings, by import statement.
using ImportedTypes = std::unordered_map<const Stmt*, ExportedTypesRef>;

// The types of `types` named in `wanted` and those their fields name in turn, in the
// order of `types`.
std::vector<const StmtKind::TypeDef*> with_named_types(const ExportedTypes& types, std::vector<std::string> wanted);
// Those a selection of `name` from the module brings: the type it names, or its type
// when it names a variant, with the types their fields name.
std::vector<const StmtKind::TypeDef*> types_selected(const ExportedTypes& types, std::string_view name);

// The types the top-level imports of script modules bring, their paths starting from
// `dir`, without checking the imports.
ImportedTypes read_imported_types(const std::vector<Stmt>& stmts, const std::string& dir);

// Resolves every top-level import against `base_dir`; the whole-module imports by binding.
// With `imported`, the types of each import go there.
ModuleTable check_imports(const std::vector<Stmt>& stmts, const std::string& base_dir, std::vector<Finding>& findings,
                          ImportedTypes* imported = nullptr);
// Member accesses and member calls through a module binding, anywhere in the statement.
void check_members_and_arity(const Stmt& stmt, const ModuleTable& modules, std::vector<Finding>& findings);

// The exported members of a script file, or nothing when it cannot be read or parsed.
std::optional<ModuleExports> collect_module_exports(const std::string& path);

std::string unknown_member_message(std::string_view name, std::string_view module,
                                   const std::map<std::string, MemberInfo>& members);
std::string member_arity_message(std::string_view binding, std::string_view function, uint64_t min, uint64_t max,
                                 uint64_t count);

// The file that the import binding `name` in the document comes from, if any.
std::optional<std::string> resolve_import_file(std::string_view document, const std::string& document_path,
                                               std::string_view name);

}  // namespace vemo
