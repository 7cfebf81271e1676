/*
 * Decides whether runtime values fit declared field types, and words the error when one doesn't.
 * The check of a struct literal finds the declared fields by type name, in the scope's registry or
 * else in hidden list bindings, then walks the given fields until a value fails. Lists, map values
 * and options are checked by recursion. The rule is lenient: an unfamiliar generic takes anything,
 * and an unfamiliar plain name turns away only structs.
 */
#include "runtime/typecheck.h"

#include <memory>
#include <variant>

#include "runtime/type_decl.h"
#include "runtime/value_text.h"
#include "parser/ast.h"
#include "parser/parser.h"
#include "parser/type_text.h"
#include "support/native_stack.h"

namespace vemo {
namespace {

// Declared early because it and `types_compatible` call each other.
bool types_compatible_here(const Value& v, const TypeAnn& type, const TypeRegistry* declared);

// The display texts of a hidden list binding, or nothing when it is absent or no list.
std::optional<std::vector<std::string>> hidden_texts(Environment& scope, const std::string& name) {
  auto v = get_variable(scope, name);
  if (!v || !v->is_list()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->as_list().size());
  for (const Value& e : v->as_list()) out.push_back(display_value(e));
  return out;
}

// An Int also fits `Float`, but a Float doesn't fit `Int`.
bool named_fits(const Value& v, const std::string& n, const TypeRegistry* declared) {
  if (n == "_" || n == "json" || n == "Json") return true;
  if (n == "Int") return v.is_int();
  if (n == "Bool") return v.is(Tag::Bool);
  if (n == "Float") return v.is_int() || v.is_float();
  if (n == "bytes") return v.is(Tag::Bytes);
  if (n == "String") return v.is_string();
  // Past the built-in names only a struct can be refused: an Int or null passes a field declared
  // as `Point`, while a struct must bear that name or be a recorded variant of it.
  if (!v.is(Tag::Struct)) return true;
  const std::string& own = v.as_struct().name;
  return own == n || (declared && declared->has_variant(n, own));
}

bool is_struct_named(const Value& v, std::string_view name) {
  return v.is(Tag::Struct) && v.as_struct().name == name;
}

// What a `Some` holds.
const Value& payload(const Value& v) {
  // Static because the caller gets a reference. A `Some` without a `value` field is checked as if
  // it held null.
  static const Value absent;
  const Value* held = v.as_struct().fields.find("value");
  return held ? *held : absent;
}

}  // namespace

TypeFieldsRef lookup_typedef(Environment& scope, const std::string& name) {
  if (TypeFieldsRef found = scope.types->lookup(name)) return found;
  auto names = hidden_texts(scope, "__variant_fields__" + name);
  if (!names) return nullptr;
  auto types = hidden_texts(scope, "__variant_field_types__" + name);
  // Names and types pair up by position, so lists of unequal length give no declaration.
  if (!types || types->size() != names->size()) return nullptr;
  auto fields = std::make_shared<TypeFields>();
  fields->reserve(names->size());
  for (size_t i = 0; i < names->size(); ++i) {
    auto type = parse_type_annotation((*types)[i]);
    // One type that doesn't parse drops the whole declaration before anything is registered, so
    // the next lookup tries again.
    if (!type) return nullptr;
    fields->emplace_back(std::move((*names)[i]), std::move(type).value());
  }
  for (const auto& field : *fields) note_named_types(scope, field.second);
  TypeFieldsRef ref = std::move(fields);
  scope.types->register_typedef(name, ref);
  return ref;
}

bool types_compatible(const Value& v, const TypeAnn& type, const TypeRegistry* declared) {
  // Nested types are checked by recursion, on a fresh stack when this one runs low.
  return with_stack_room([&] { return types_compatible_here(v, type, declared); });
}

namespace {

bool types_compatible_here(const Value& v, const TypeAnn& type, const TypeRegistry* declared) {
  const TypeAnn* t = &type;
  // Null fits `Option<T>` and the other generics, but not `List<T>` or `Map<K, V>` with their
  // arguments given. For a plain name it goes on to `named_fits`, which refuses it for `Int` and
  // takes it for `json`.
  if (v.is_null()) {
    if (const auto* g = std::get_if<TypeAnn::Generic>(t)) {
      if (g->name == "List" && !g->args.empty()) return false;
      if (g->name == "Map" && g->args.size() >= 2) return false;
      return true;
    }
  } else {
    while (const auto* g = std::get_if<TypeAnn::Generic>(t)) {
      if (g->name == "Option" && !g->args.empty()) {
        if (is_struct_named(v, "None")) return true;
        if (is_struct_named(v, "Some")) return types_compatible(payload(v), g->args[0], declared);
        // A bare value is checked against the inner type: 5 against `Option<Option<Int>>` steps to
        // `Option<Int>`, then to `Int`, which ends the loop and is tested below it.
        t = &g->args[0];
        continue;
      }
      if (g->name == "List" && !g->args.empty()) {
        if (!v.is_list()) return false;
        for (const Value& e : v.as_list()) {
          if (!types_compatible(e, g->args[0], declared)) return false;
        }
        return true;
      }
      if (g->name == "Map" && g->args.size() >= 2) {
        if (!v.is_map()) return false;
        // Only the values are checked; the key type in `args[0]` is not.
        for (const auto& entry : v.as_map()) {
          if (!types_compatible(entry.value, g->args[1], declared)) return false;
        }
        return true;
      }
      // Every other generic (`Result<T, E>`, `Set<T>`, ...) takes any value.
      return true;
    }
  }
  const auto* named = std::get_if<TypeAnn::Named>(t);
  return !named || named_fits(v, named->name, declared);
}

}  // namespace

std::string field_type_error_text(std::string_view struct_name, std::string_view field, const TypeAnn& type,
                                  const Value& value) {
  // A struct is reported by its own type name, since `type_name` would say just "struct".
  std::string got = value.is(Tag::Struct) ? value.as_struct().name : std::string(type_name(value));
  return "field `" + std::string(field) + "` of `" + std::string(struct_name) + "` expects " + type_to_text(type) +
         ", got " + got;
}

std::optional<std::string> struct_literal_error(Environment& scope, const std::string& struct_name,
                                                const ValueMap& fields) {
  if (struct_name.empty() || fields.empty()) return std::nullopt;
  TypeFieldsRef declared = lookup_typedef(scope, struct_name);
  if (!declared) return std::nullopt;
  return struct_fields_error(struct_name, *declared, fields, scope.types.get());
}

namespace {

// Goes in the order of the given fields, not the declared ones, so that order decides which of two
// errors is reported. A given field that isn't declared passes, and a declared field that isn't
// given goes unreported.
template <class Fields>
std::optional<std::string> first_field_error(const std::string& struct_name, const TypeFields& declared,
                                             const Fields& fields, const TypeRegistry* types) {
  for (const ValueMap::Entry& field : fields) {
    for (const auto& [name, type] : declared) {
      if (name != field.key) continue;
      if (!types_compatible(field.value, type, types))
        return field_type_error_text(struct_name, name, type, field.value);
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> struct_fields_error(const std::string& struct_name, const TypeFields& declared,
                                               const ValueMap& fields, const TypeRegistry* types) {
  return first_field_error(struct_name, declared, fields, types);
}

std::optional<std::string> struct_fields_error(const std::string& struct_name, const TypeFields& declared,
                                               const StructFields& fields, const TypeRegistry* types) {
  return first_field_error(struct_name, declared, fields, types);
}

}  // namespace vemo
