// The per-file state of the scope walk: filled by the usage pass, then read and updated
// by the name, call, match, struct-field, credential and prompt checks. Names are views
// into the syntax tree or into static tables, which outlive the walk.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/builtin_tables.h"
#include "analysis/finding.h"
#include "parser/ast.h"

namespace vemo {

// Which unused message a declaration would print; None is never reported.
enum class UnusedForm : uint8_t { None, Variable, Function, Param, NamedImport, ModuleImport };

struct ScopeEntry {
  std::string_view code;
  UnusedForm form = UnusedForm::None;
  std::string_view name;
  std::string_view path;  // of an import
  uint32_t line = 0;
  bool used = false;
  bool untrusted = false;

  bool has_message() const { return form != UnusedForm::None; }
  std::string message() const;
};

// An entry for a name declared at `line`; a leading underscore exempts it.
ScopeEntry unused_entry(UnusedForm form, std::string_view name, uint32_t line);

using Scope = std::unordered_map<std::string_view, ScopeEntry>;

struct WalkState {
  std::vector<Scope> scopes;
  const BuiltinTables* builtins = nullptr;
  // known_names: the builtins plus what the top level defines.
  std::unordered_set<std::string_view> file_names;
  std::vector<std::string_view> file_names_in_order;  // for suggestions
  std::unordered_map<std::string_view, ScopeEntry> top_level_defs;
  std::unordered_map<std::string_view, uint32_t> first_def_lines;
  std::unordered_map<std::string_view, std::pair<uint64_t, uint64_t>> signatures;
  std::unordered_set<std::string> written_names;
  // unshadowed_builtins: the builtins minus the names defined here.
  std::unordered_set<std::string_view> top_level_names;
  // Names the top level binds as values (`let`, destructuring, assignment, import): a
  // call of one calls what it holds, whatever function, variant or builtin has the name.
  std::unordered_set<std::string_view> bound_as_values;
  std::unordered_set<std::string_view> called_names;
  std::unordered_map<std::string_view, std::vector<std::string_view>> type_variants;
  std::unordered_map<std::string_view, std::string_view> variant_types;
  std::unordered_map<std::string_view, const std::vector<std::pair<std::string, TypeAnn>>*> declared_fields;
  // Types and variants an import brings without binding them by their own names, with the
  // name of the import that brings each: a use of one is a use of the import.
  std::unordered_map<std::string_view, std::string_view> imported_by;
  std::vector<Finding>* findings = nullptr;
  uint64_t function_depth = 0;
  uint64_t branch_depth = 0;
  bool secret_wrapped = false;
  uint64_t untrusted_marks = 0;  // nothing can refer to untrusted data while it is 0
  std::deque<std::string> owned_names;  // names made here rather than read from the tree
  const std::string* import_dir = nullptr;  // where the file lies, when known

  bool is_known_name(std::string_view name) const;
  bool is_unshadowed_builtin(std::string_view name) const;
  void add_known(std::string_view name);
  void report(std::string_view code, std::string message, uint32_t line);
};

// The marker owner of the variants of the built-in types.
inline constexpr std::string_view kBuiltinOwner = "<builtin>";

// The name a whole-module import (or an `export import`) binds: its alias; for a path that
// names no script file but holds "/", the stem of its last name; else the
// import_binding_name of its path (from the file's directory, when known). Kept in the state.
std::string_view usage_binding(WalkState& state, const std::string& path, const std::optional<std::string>& alias);

// Marks the nearest declaration of `name` used, and the import that brought it.
void mark_used(WalkState& state, std::string_view name);

// Walks a statement list in the innermost scope, with every per-node check.
void walk_scopes(WalkState& state, const std::vector<Stmt>& stmts);

}  // namespace vemo
