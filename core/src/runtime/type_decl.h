// `type` declarations: the constructor functions of variants and the reserved bindings
// a declaration leaves in its scope. The `type` statement, the VM's type declaration
// and the builtin registration all use these.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/environment.h"
#include "runtime/value.h"

namespace vemo {

namespace ast_stmt {
struct TypeDef;
}

// The field names of a declared variant, shared by whoever keeps them.
using FieldNamesRef = std::shared_ptr<const std::vector<std::string>>;

// A `NativeFn` named after the variant, of arity `field_names.size()`, refusing named
// arguments. With `field_types`, each argument is checked against its field's type, the
// names of declared types in it taken from `declared`: the registry of the scope that
// declares the variant, wherever the constructor is called from.
Value make_type_constructor(std::string variant, std::vector<std::string> field_names,
                            std::shared_ptr<const std::vector<TypeAnn>> field_types = nullptr,
                            std::shared_ptr<const TypeRegistry> declared = nullptr);

// A `List` of `String`s: how a declaration binds its field names.
Value string_list(const std::vector<std::string>& texts);

// A variant's name and its field names, in declaration order.
using VariantFields = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The map bound under "__type__{T}": {"__type__": "typedef", "name", "variants": [{"name",
// "fields"}...]}.
Value typedef_descriptor(std::string_view name, const VariantFields& variants);

struct VariantInfo {
  std::string name;
  std::vector<std::string> fields;
};

// The variants of a declared type as its descriptor ("__type__{T}") visible from `scope`
// records them, or none when no type of that name is declared there. Takes the scope's
// read lock.
std::optional<std::vector<VariantInfo>> type_variants(Environment& scope, std::string_view type_name);

// Records in the registry of `scope` the variants of each declared type that `type`
// names and the registry does not know yet, as the declarations visible from `scope`
// give them, so that checks against `type` find them in the registry alone. The caller
// holds `scope`'s lock.
void note_named_types(Environment& scope, const TypeAnn& type);

// A declaration made ready to run from its syntax: annotations already parsed and the
// values it binds already built. A compiled program keeps one per `type` statement, so
// running it reads no annotation text.
struct TypeDecl {
  struct Variant {
    std::string name;
    FieldNamesRef field_names;
    Value field_names_list;                              // "__variant_fields__{name}"
    Value field_type_texts;                              // "__variant_field_types__{name}"
    TypeFieldsRef fields;                                // what the type registry holds
    std::shared_ptr<const std::vector<TypeAnn>> types;  // what the constructor checks
  };
  std::string name;
  Value descriptor;  // "__type__{name}"
  std::vector<Variant> variants;
};

TypeDecl make_type_decl(const ast_stmt::TypeDef& decl);

// Binds the descriptor, the hidden field lists, the registry entries and the
// constructors of a declaration. The caller holds `env`'s write lock throughout.
void declare_type(Environment& env, const TypeDecl& decl);

// A variant's hidden field lists and its registry entry (none when `fields` is null, so
// that a lookup reads the lists), as a declaration binds them. The caller holds `env`'s
// write lock.
void bind_variant_records(Environment& env, const std::string& variant, const Value& field_names,
                          const Value& field_types, const TypeFieldsRef& fields);

// The field names that a declaration of `variant` left visible from `scope` (its hidden
// "__variant_fields__" binding, each element's display text) into `names`; false when
// there is none or it holds no list. The caller holds `scope`'s read lock.
bool declared_variant_fields(Environment& scope, std::string_view variant, std::vector<std::string>& names);

// The name of a variant's hidden binding: "__variant_fields__" and the variant's name.
inline std::string variant_fields_name(std::string_view variant) {
  constexpr std::string_view kPrefix = "__variant_fields__";
  std::string hidden;
  hidden.reserve(kPrefix.size() + variant.size());
  hidden.append(kPrefix).append(variant);
  return hidden;
}
// Whether the variant whose hidden binding is `hidden` is declared as seen from `scope`,
// as `declared_variant_fields` finds it. The caller holds `scope`'s read lock.
bool variant_declared(Environment& scope, std::string_view hidden);

}  // namespace vemo
