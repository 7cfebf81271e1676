#include "runtime/type_decl.h"

#include "runtime/typecheck.h"
#include "runtime/value_text.h"
#include "parser/ast.h"
#include "parser/type_text.h"

namespace vemo {

Value make_type_constructor(std::string variant, std::vector<std::string> field_names,
                            std::shared_ptr<const std::vector<TypeAnn>> field_types) {
  auto arity = static_cast<uint32_t>(field_names.size());
  std::string name = variant;
  NativeCallable build = [variant = std::move(variant), names = std::move(field_names),
                          types = std::move(field_types)](Value* args, size_t argc,
                                                          const EnvRef&) -> Expected<Value> {
    ValueMap fields;
    fields.reserve(names.size() + 1);
    fields.set("__type__", Value::string(variant));
    for (size_t i = 0; i < names.size(); ++i) {
      Value v = i < argc ? args[i] : Value::null();
      if (types && i < types->size() && !types_compatible(v, (*types)[i])) {
        return error_text(field_type_error_text(variant, names[i], (*types)[i], v));
      }
      fields.set(names[i], std::move(v));
    }
    return Value::structure(variant, std::move(fields));
  };
  return make_native_fn(std::move(name), std::move(build), arity, false);
}

Value string_list(const std::vector<std::string>& texts) {
  std::vector<Value> items;
  items.reserve(texts.size());
  for (const auto& t : texts) items.push_back(Value::string(t));
  return Value::list(std::move(items));
}

Value typedef_descriptor(std::string_view name, const VariantFields& variants) {
  std::vector<Value> items;
  items.reserve(variants.size());
  for (const auto& [vname, names] : variants) {
    ValueMap v;
    v.set("name", Value::string(vname));
    v.set("fields", string_list(names));
    items.push_back(Value::map(std::move(v)));
  }
  ValueMap descriptor;
  descriptor.set("__type__", Value::string("typedef"));
  descriptor.set("name", Value::string(name));
  descriptor.set("variants", Value::list(std::move(items)));
  return Value::map(std::move(descriptor));
}

TypeDecl make_type_decl(const ast_stmt::TypeDef& decl) {
  TypeDecl out;
  out.name = decl.name;
  VariantFields names;
  names.reserve(decl.variants.size());
  out.variants.reserve(decl.variants.size());
  for (const auto& [vname, fields] : decl.variants) {
    auto field_names = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> type_texts;
    auto registered = std::make_shared<TypeFields>();
    auto types = std::make_shared<std::vector<TypeAnn>>();
    for (const auto& [fname, type] : fields) {
      field_names->push_back(fname);
      type_texts.push_back(type_to_text(type));
      registered->emplace_back(fname, clone_type_ann(type));
      types->push_back(clone_type_ann(type));
    }
    names.emplace_back(vname, *field_names);
    TypeDecl::Variant v;
    v.name = vname;
    v.field_names_list = string_list(*field_names);
    v.field_type_texts = string_list(type_texts);
    v.field_names = std::move(field_names);
    v.fields = std::move(registered);
    v.types = std::move(types);
    out.variants.push_back(std::move(v));
  }
  out.descriptor = typedef_descriptor(decl.name, names);
  return out;
}

void declare_type(Environment& env, const TypeDecl& decl) {
  define_mutable(env, "__type__" + decl.name, decl.descriptor);
  for (const TypeDecl::Variant& v : decl.variants) {
    define_mutable(env, "__variant_fields__" + v.name, v.field_names_list);
    define_mutable(env, "__variant_field_types__" + v.name, v.field_type_texts);
    env.types->register_typedef(v.name, v.fields);
    define_mutable(env, v.name, make_type_constructor(v.name, *v.field_names, v.types));
  }
}

bool declared_variant_fields(Environment& scope, std::string_view variant, std::vector<std::string>& names) {
  constexpr std::string_view kPrefix = "__variant_fields__";
  std::string hidden;
  hidden.reserve(kPrefix.size() + variant.size());
  hidden.append(kPrefix).append(variant);
  std::optional<Value> list = get_variable(scope, hidden);
  if (!list || !list->is_list()) return false;
  names.clear();
  names.reserve(list->as_list().size());
  for (const Value& v : list->as_list()) names.push_back(display_value(v));
  return true;
}

}  // namespace vemo
