// Runtime checks of declared field types: one rule (`types_compatible`) and one message
// (`field_type_error_text`) for struct literals, constructors, field assignment on both
// engines, typed `ai` results and the static analysis.
#pragma once

#include <string>
#include <string_view>

#include "interpreter/environment.h"
#include "interpreter/value.h"

namespace vemo {

// The declared fields of a type or variant, or null. The caller holds the scope's read
// lock; a declaration known only through its hidden bindings is parsed once and cached
// in the registry.
TypeFieldsRef lookup_typedef(Environment& scope, const std::string& name);

bool types_compatible(const Value& value, const TypeAnn& type);

// "field `{field}` of `{struct}` expects {type}, got {value type}"
std::string field_type_error_text(std::string_view struct_name, std::string_view field, const TypeAnn& type,
                                  const Value& value);

}  // namespace vemo
