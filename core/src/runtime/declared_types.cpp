/*
 * Carries declared types from the scope that declares them to an environment that uses them.
 * exported_types reads the types out of a scope as self-contained records, types_carried narrows
 * such a list to what a set of names needs, and bind_declared_types writes the result into another
 * environment. Both selections close over field types, so a type arrives together with the
 * declared types its fields mention. A record with an empty type name holds a variant that no
 * longer belongs to a declared type.
 */
#include "runtime/declared_types.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "runtime/type_decl.h"
#include "runtime/typecheck.h"
#include "runtime/value_text.h"
#include "parser/ast.h"
#include "parser/visit.h"

namespace vemo {
namespace {

constexpr std::string_view kTypePrefix = "__type__";

// The variant names a descriptor lists.
std::vector<std::string> descriptor_variants(const Value& descriptor) {
  // A descriptor of another shape gives an empty list instead of an error, and an entry without a
  // name is passed over.
  std::vector<std::string> names;
  if (!descriptor.is_map()) return names;
  const Value* variants = descriptor.as_map().find("variants");
  if (!variants || !variants->is_list()) return names;
  for (const Value& v : variants->as_list()) {
    const Value* name = v.is_map() ? v.as_map().find("name") : nullptr;
    if (name) names.push_back(display_value(*name));
  }
  return names;
}

// The type `name` as `scope` sees it, its descriptor being `descriptor`. The caller holds
// the scope's read lock.
DeclaredType read_declared_type(Environment& scope, const std::string& name, const Value& descriptor) {
  DeclaredType type{name, descriptor, {}};
  for (std::string& variant : descriptor_variants(descriptor)) {
    std::optional<Value> names = get_variable(scope, variant_fields_name(variant));
    std::optional<Value> types = get_variable(scope, "__variant_field_types__" + variant);
    // A variant needs both records to be bound again later, so one lacking either is left out,
    // though the descriptor still lists it.
    if (!names || !types) continue;
    // Looked up before the push_back, which moves `variant` away. The result may be null, which
    // named_in_fields allows for.
    TypeFieldsRef fields = lookup_typedef(scope, variant);
    type.variants.push_back({std::move(variant), std::move(*names), std::move(*types), std::move(fields)});
  }
  return type;
}

// The names of declared types that `type`'s fields mention.
void named_in_fields(const DeclaredType& type, std::vector<std::string>& names) {
  for (const DeclaredType::Variant& v : type.variants) {
    if (!v.fields) continue;
    for (const auto& field : *v.fields) {
      walk_syntax(&field.second, Overloaded{
                                     [&](const TypeAnn& t) {
                                       // Names that belong to no declared type may be collected
                                       // too; with_named_types drops them when its look-up fails.
                                       if (const auto* n = std::get_if<TypeAnn::Named>(&t)) names.push_back(n->name);
                                       if (const auto* g = std::get_if<TypeAnn::Generic>(&t)) names.push_back(g->name);
                                     },
                                     [](const auto&) {},
                                 });
    }
  }
}

// The types of `all` named in `wanted`, with those their fields name in turn, each once,
// in the order of `all`.
DeclaredTypes with_named_types(const DeclaredTypes& all, std::vector<std::string> wanted) {
  // The keys are views into the names held by `all`, which must stay unchanged while the map is in
  // use. When a name occurs twice, emplace keeps the first.
  std::unordered_map<std::string_view, size_t> by_name;
  for (size_t i = 0; i < all.size(); ++i)
    if (!all[i].name.empty()) by_name.emplace(all[i].name, i);
  std::vector<bool> taken(all.size(), false);
  // `wanted` is a work list that grows as types are taken. If A has a field of type B and B one of
  // type A, A adds B, B adds A again, and the second A is skipped as taken, so recursive types end
  // the loop.
  while (!wanted.empty()) {
    std::string name = std::move(wanted.back());
    wanted.pop_back();
    auto found = by_name.find(name);
    if (found == by_name.end() || taken[found->second]) continue;
    taken[found->second] = true;
    named_in_fields(all[found->second], wanted);
  }
  DeclaredTypes out;
  // A second pass over `all` restores its order, since the work list is emptied from the back.
  for (size_t i = 0; i < all.size(); ++i)
    if (taken[i]) out.push_back(all[i]);
  return out;
}

// The types of `all` that have a variant called `variant`.
void owners_of(const DeclaredTypes& all, std::string_view variant, std::vector<std::string>& out) {
  for (const DeclaredType& type : all)
    for (const DeclaredType::Variant& v : type.variants)
      if (v.name == variant && !type.name.empty()) out.push_back(type.name);
}

// The variant a value constructs, when it is a constructor.
const std::string* constructed_variant(const Value& v) {
  if (!v.is(Tag::NativeFn) || !v.as_native().constructs_variant) return nullptr;
  return &v.as_native().name;
}

}  // namespace

DeclaredTypes exported_types(Environment& scope, const std::vector<std::pair<std::string, Value>>& own,
                             const std::unordered_set<std::string>& export_names, const ValueMap& exports) {
  DeclaredTypes all;
  for (const auto& [binding, value] : own) {
    // The bare prefix is skipped because it would give an empty name, the mark of a variant on its
    // own. "__type__Shape" gives "Shape".
    if (!binding.starts_with(kTypePrefix) || binding.size() == kTypePrefix.size()) continue;
    all.push_back(read_declared_type(scope, binding.substr(kTypePrefix.size()), value));
  }
  std::vector<std::string> wanted;
  for (const DeclaredType& type : all)
    if (export_names.contains(type.name)) wanted.push_back(type.name);
  DeclaredTypes orphans;
  for (const ValueMap::Entry& e : exports) {
    const std::string* variant = constructed_variant(e.value);
    if (!variant) continue;
    const size_t before = wanted.size();
    // Exporting a constructor brings its whole type along, even when the type's own name is not
    // exported.
    owners_of(all, *variant, wanted);
    // A variant whose type was declared again without it keeps its records, as it does in
    // the module: it travels on its own, under no type's name.
    if (wanted.size() == before) {
      // The one-variant descriptor makes read_declared_type look up just this variant's records;
      // when the scope has none, `variants` is empty and nothing is carried.
      DeclaredType alone = read_declared_type(scope, "", typedef_descriptor("", {{*variant, {}}}));
      if (!alone.variants.empty()) orphans.push_back(std::move(alone));
    }
  }
  DeclaredTypes out = with_named_types(all, std::move(wanted));
  for (DeclaredType& t : orphans) out.push_back(std::move(t));
  return out;
}

DeclaredTypes types_carried(const DeclaredTypes& types, const ValueMap& exports, const std::vector<std::string>& names) {
  std::vector<std::string> wanted;
  DeclaredTypes alone;  // variants travelling on their own, where their constructors go
  for (const std::string& name : names) {
    // The empty name is excluded because find_declared_type would match it to a variant on its
    // own.
    if (!name.empty() && find_declared_type(types, name)) wanted.push_back(name);
    const Value* value = exports.find(name);
    const std::string* variant = value ? constructed_variant(*value) : nullptr;
    if (!variant) continue;
    owners_of(types, *variant, wanted);
    // front() relies on a nameless type having a variant, which exported_types ensures by dropping
    // those without.
    for (const DeclaredType& t : types)
      if (t.name.empty() && t.variants.front().name == *variant) alone.push_back(t);
  }
  DeclaredTypes out = with_named_types(types, std::move(wanted));
  for (DeclaredType& t : alone) out.push_back(std::move(t));
  return out;
}

// The pointer is into `types` and holds only until that vector changes. With duplicate names the
// first wins.
const DeclaredType* find_declared_type(const DeclaredTypes& types, std::string_view name) {
  for (const DeclaredType& type : types)
    if (type.name == name) return &type;
  return nullptr;
}

void bind_declared_types(Environment& env, const DeclaredTypes& types) {
  for (const DeclaredType& type : types) {
    // A nameless type gets no type binding, but the second loop still binds its variant's records.
    if (type.name.empty()) continue;
    define_mutable(env, std::string(kTypePrefix) + type.name, type.descriptor);
    env.types->register_variants(type.name, descriptor_variants(type.descriptor));
  }
  for (const DeclaredType& type : types)
    for (const DeclaredType::Variant& v : type.variants)
      bind_variant_records(env, v.name, v.field_names, v.field_types, v.fields);
}

// On a clash of names the entry already in `types` stays, even if its descriptor differs.
void add_declared_types(DeclaredTypes& types, const DeclaredTypes& more) {
  for (const DeclaredType& type : more)
    if (!find_declared_type(types, type.name)) types.push_back(type);
}

}  // namespace vemo
