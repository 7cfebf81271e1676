// Declared types as they travel from one scope to another: with a module's exports to
// the code that imports them, or re-exports them. A type goes whole: its descriptor, and
// each variant's field lists and registry entry, so that a pattern, a struct literal, a
// field of another type and an `ai` schema find it in the importer as in its own file.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runtime/environment.h"
#include "runtime/value.h"

namespace vemo {

// A type as its declaration left it in a scope (see `declare_type`).
struct DeclaredType {
  struct Variant {
    std::string name;
    Value field_names;     // "__variant_fields__{name}"
    Value field_types;     // "__variant_field_types__{name}"
    TypeFieldsRef fields;  // its registry entry; null when its field types did not parse
  };
  // Empty for a variant that travels on its own: one whose type was declared again
  // without it, which keeps its records and its constructor all the same.
  std::string name;
  Value descriptor;  // "__type__{name}"
  std::vector<Variant> variants;
};
using DeclaredTypes = std::vector<DeclaredType>;
using DeclaredTypesRef = std::shared_ptr<const DeclaredTypes>;

// The types that travel with a module's exports. `own` are the bindings of the module's
// scope itself; a type it holds travels when `export_names` names it or one of `exports`
// is a constructor of its variants, and so does every type a travelling type's fields
// name. The caller holds `scope`'s read lock.
DeclaredTypes exported_types(Environment& scope, const std::vector<std::pair<std::string, Value>>& own,
                             const std::unordered_set<std::string>& export_names, const ValueMap& exports);

// Of a module's travelling `types`, those a selection of `names` from its `exports`
// carries: a type named, the type of each variant whose constructor is named, and the
// types their fields name.
DeclaredTypes types_carried(const DeclaredTypes& types, const ValueMap& exports, const std::vector<std::string>& names);

// The type of `types` called `name`, or null.
const DeclaredType* find_declared_type(const DeclaredTypes& types, std::string_view name);

// Binds each type's descriptor, field lists and registry entries into `env`, replacing
// what a declaration of the same names left there; constructors are bound as values. The
// caller holds `env`'s write lock.
void bind_declared_types(Environment& env, const DeclaredTypes& types);

// `types` with those of `more` that it lacks, by name.
void add_declared_types(DeclaredTypes& types, const DeclaredTypes& more);

}  // namespace vemo
