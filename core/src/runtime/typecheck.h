// Runtime checks of declared field types: one rule (`types_compatible`) and one message
// (`field_type_error_text`) for struct literals, constructors, field assignment on both
// engines, typed `ai` results and the static analysis.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/environment.h"
#include "runtime/value.h"

namespace vemo {

// The declared fields of a type or variant, or null. The caller holds the scope's read
// lock; a declaration known only through its hidden bindings is parsed once and cached
// in the registry.
TypeFieldsRef lookup_typedef(Environment& scope, const std::string& name);

// Whether `value` fits `type`. A struct fits the name of its own type and, when `declared`
// (the registry of the scope the check runs in) records it as one of its variants, the
// name of a declared type of several variants; without a registry, only its own name.
// Takes no lock but the registry's, so it may run under a scope's or a variable's lock.
bool types_compatible(const Value& value, const TypeAnn& type, const TypeRegistry* declared);

// "field `{field}` of `{struct}` expects {type}, got {value type}"
std::string field_type_error_text(std::string_view struct_name, std::string_view field, const TypeAnn& type,
                                  const Value& value);

// The first field of a struct literal named `struct_name` whose value does not fit the
// type its declaration gives it, as `field_type_error_text`; nothing when all fit or
// the name declares no type. The caller holds the scope's read lock.
std::optional<std::string> struct_literal_error(Environment& scope, const std::string& struct_name,
                                                const ValueMap& fields);
// The same check against declared fields already looked up, with the registry that
// names the declared types in them.
std::optional<std::string> struct_fields_error(const std::string& struct_name, const TypeFields& declared,
                                               const ValueMap& fields, const TypeRegistry* types);
std::optional<std::string> struct_fields_error(const std::string& struct_name, const TypeFields& declared,
                                               const StructFields& fields, const TypeRegistry* types);

}  // namespace vemo
