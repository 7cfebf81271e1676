/*
 * Turns a `type` declaration into constructors, descriptor maps and registry entries.
 * `make_type_decl` does the work that needs only the syntax, and `declare_type` binds the result
 * in an environment as often as the statement runs. Lookups then go the other way, reading
 * variants and field names back from the reserved bindings. Apart from `type_variants`, the
 * functions that take an environment do no locking and rely on the lock their caller holds.
 */
#include "runtime/type_decl.h"

#include <mutex>
#include <shared_mutex>

#include "runtime/typecheck.h"
#include "runtime/value_text.h"
#include "parser/ast.h"
#include "parser/type_text.h"
#include "parser/visit.h"

namespace vemo {

Value make_type_constructor(std::string variant, std::vector<std::string> field_names,
                            std::shared_ptr<const std::vector<TypeAnn>> field_types,
                            std::shared_ptr<const TypeRegistry> declared) {
  // Taken before `field_names` is moved into the closure below; `name` is likewise a copy made
  // before `variant` is moved.
  auto arity = static_cast<uint32_t>(field_names.size());
  std::string name = variant;
  NativeCallable build = [variant = std::move(variant), names = std::move(field_names),
                          types = std::move(field_types),
                          declared = std::move(declared)](Value* args, size_t argc, const EnvRef&) -> Expected<Value> {
    ValueMap fields;
    fields.reserve(names.size() + 1);
    fields.set("__type__", Value::string(variant));
    for (size_t i = 0; i < names.size(); ++i) {
      // A missing argument becomes null and is still type-checked. For fields `a` and `b` called
      // with one argument, `b` is null, and the call fails if the type of `b` does not accept
      // null.
      Value v = i < argc ? args[i] : Value::null();
      // Without `types`, or for a field past its end, the value is stored unchecked.
      if (types && i < types->size() && !types_compatible(v, (*types)[i], declared.get())) {
        return error_text(field_type_error_text(variant, names[i], (*types)[i], v));
      }
      fields.set(names[i], std::move(v));
    }
    return Value::structure(variant, std::move(fields));
  };
  Value constructor = make_native_fn(std::move(name), std::move(build), arity, false);
  // A fresh object, held by this value alone.
  const_cast<NativeFnObj&>(constructor.as_native()).constructs_variant = 1;
  return constructor;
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

namespace {

// The variants the descriptor of `type_name` visible from `scope` lists; the caller holds
// the scope's lock.
std::optional<std::vector<VariantInfo>> variants_in_scope(Environment& scope, std::string_view type_name) {
  auto descriptor = get_variable(scope, "__type__" + std::string(type_name));
  if (!descriptor || !descriptor->is_map()) return std::nullopt;
  std::vector<VariantInfo> out;
  const Value* variants = descriptor->as_map().find("variants");
  if (!variants || !variants->is_list()) return out;
  for (const Value& v : variants->as_list()) {
    if (!v.is_map()) continue;
    const Value* name = v.as_map().find("name");
    if (!name) continue;
    VariantInfo info{display_value(*name), {}};
    const Value* fields = v.as_map().find("fields");
    if (fields && fields->is_list()) {
      for (const Value& f : fields->as_list()) info.fields.push_back(display_value(f));
    }
    out.push_back(std::move(info));
  }
  return out;
}

void note_type_name(Environment& scope, const std::string& name) {
  // A type the registry already knows keeps its entry, and the descriptor lookup is spared.
  if (scope.types->knows_variants(name)) return;
  auto variants = variants_in_scope(scope, name);
  if (!variants) return;
  std::vector<std::string> names;
  names.reserve(variants->size());
  for (VariantInfo& v : *variants) names.push_back(std::move(v.name));
  scope.types->register_variants(name, std::move(names));
}

}  // namespace

std::optional<std::vector<VariantInfo>> type_variants(Environment& scope, std::string_view type_name) {
  std::shared_lock lock(scope.lock);
  return variants_in_scope(scope, type_name);
}

void note_named_types(Environment& scope, const TypeAnn& type) {
  // Named and generic annotations are the ones that carry a type name to look up; other nodes fall
  // to the empty handler.
  walk_syntax(&type, Overloaded{
                         [&](const TypeAnn& t) {
                           if (const auto* n = std::get_if<TypeAnn::Named>(&t)) note_type_name(scope, n->name);
                           if (const auto* g = std::get_if<TypeAnn::Generic>(&t)) note_type_name(scope, g->name);
                         },
                         [](const auto&) {},
                     });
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
      // The annotations are cloned twice because two owners keep them: the registry holds them
      // paired with field names, the constructor as a plain list matched by position.
      registered->emplace_back(fname, clone_type_ann(type));
      types->push_back(clone_type_ann(type));
    }
    // Copies the names, since `field_names` is moved into the variant a few lines below.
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

void bind_variant_records(Environment& env, const std::string& variant, const Value& field_names,
                          const Value& field_types, const TypeFieldsRef& fields) {
  define_mutable(env, variant_fields_name(variant), field_names);
  define_mutable(env, "__variant_field_types__" + variant, field_types);
  // An empty optional still registers the variant, but without field types.
  env.types->register_typedef(variant, fields ? std::optional<TypeFieldsRef>(fields) : std::nullopt);
  if (fields)
    for (const auto& field : *fields) note_named_types(env, field.second);
}

void declare_type(Environment& env, const TypeDecl& decl) {
  define_mutable(env, "__type__" + decl.name, decl.descriptor);
  std::vector<std::string> variant_names;
  variant_names.reserve(decl.variants.size());
  for (const TypeDecl::Variant& v : decl.variants) variant_names.push_back(v.name);
  // Registered before the fields are walked: a type that refers to itself, such as a tree node
  // holding tree nodes, is then already known when `note_named_types` meets its name.
  env.types->register_variants(decl.name, std::move(variant_names));
  for (const TypeDecl::Variant& v : decl.variants) {
    bind_variant_records(env, v.name, v.field_names_list, v.field_type_texts, v.fields);
    // The constructor shares ownership of this scope's registry, so it checks against the
    // declaring scope even when called elsewhere. It is bound under the variant's own name,
    // replacing what `define_mutable` finds there in this scope.
    define_mutable(env, v.name, make_type_constructor(v.name, *v.field_names, v.types, env.types));
  }
}

// `hidden` is the full binding name, as `variant_fields_name` builds it, so a caller that keeps
// the string avoids building it for each check.
bool variant_declared(Environment& scope, std::string_view hidden) {
  std::optional<Value> list = get_variable(scope, hidden);
  return list && list->is_list();
}

bool declared_variant_fields(Environment& scope, std::string_view variant, std::vector<std::string>& names) {
  std::optional<Value> list = get_variable(scope, variant_fields_name(variant));
  if (!list || !list->is_list()) return false;
  // Cleared only once a list is found; on false the caller's `names` keeps its old content.
  names.clear();
  names.reserve(list->as_list().size());
  for (const Value& v : list->as_list()) names.push_back(display_value(v));
  return true;
}

}  // namespace vemo
