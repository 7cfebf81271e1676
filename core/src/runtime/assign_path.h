// Assignment through a path of indexes and fields below a variable (`a.b[0].c = v`),
// shared by the tree-walker and the VM's path-assignment instruction. Shared
// containers on the path are copied first, so no other holder sees the change.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/environment.h"
#include "support/expected.h"
#include "runtime/value.h"

namespace vemo {

// An index step carries the evaluated key; a field step the field name.
using PathSegment = std::variant<Value, std::string>;

// The declared field lists of the structs that a write along `path` would check, found
// before the write so that it can run under a variable's own lock: finding them takes
// scope locks.
struct StructDeclarations {
  std::vector<std::pair<std::string, TypeFieldsRef>> found;
};
StructDeclarations struct_declarations_on_path(const Value& root, const std::vector<PathSegment>& path,
                                               const EnvRef& scope);

// `assign_path` with the declarations found ahead; a struct they miss (another thread
// changed the value meanwhile) is looked up in the type registry, which takes no scope
// lock.
std::optional<std::string> assign_path(Value& root, const std::vector<PathSegment>& path, Value value,
                                       const StructDeclarations& declarations, const TypeRegistry& registry);

// Writes `value` at `path` inside `root` (outermost segment first). Declared field types
// of the structs passed through are checked against their new field values. On failure
// `root` keeps its old contents and the error text is returned. The scope is only used
// to find struct declarations; its read lock is taken for that.
std::optional<std::string> assign_path(Value& root, const std::vector<PathSegment>& path, Value value,
                                       const EnvRef& scope);

// The same write on a root the caller gives away; the new root or the error text.
inline Expected<Value> check_declared_type(Value root, const std::vector<PathSegment>& path, Value value,
                                           const EnvRef& scope) {
  if (auto err = assign_path(root, path, std::move(value), scope)) return error_text(std::move(*err));
  return root;
}

}  // namespace vemo
