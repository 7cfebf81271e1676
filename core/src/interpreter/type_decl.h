// `type` declarations: the constructor functions of variants and the reserved bindings
// a declaration leaves in its scope. The `type` statement, the VM's type declaration
// and the builtin registration all use these.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interpreter/environment.h"
#include "interpreter/value.h"

namespace vemo {

namespace ast_stmt {
struct TypeDef;
}

// A `NativeFn` named after the variant, of arity `field_names.size()`, refusing named
// arguments. With `field_types`, each argument is checked against its field's type.
Value make_type_constructor(std::string variant, std::vector<std::string> field_names,
                            std::shared_ptr<const std::vector<TypeAnn>> field_types = nullptr);

// A `List` of `String`s: how a declaration binds its field names.
Value string_list(const std::vector<std::string>& texts);

// A variant's name and its field names, in declaration order.
using VariantFields = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The map bound under "__type__{T}": {"__type__": "typedef", "name", "variants": [{"name",
// "fields"}...]}.
Value typedef_descriptor(std::string_view name, const VariantFields& variants);

// Binds the descriptor, the hidden field lists, the registry entries and the
// constructors of a declaration. The caller holds `env`'s write lock throughout.
void declare_type(Environment& env, const ast_stmt::TypeDef& decl);

}  // namespace vemo
