// `type` declarations at run time: the typedef meta constant becomes the hidden
// bindings, the registry entries and the constructors that a declaration leaves in the
// globals, built with the same helpers as the tree-walker's declarations.
#include <mutex>

#include "interpreter/type_decl.h"
#include "interpreter/value_text.h"
#include "parser/parser.h"
#include "vm/vm_data.h"

namespace vemo {
namespace {

struct DeclaredVariant {
  std::string name;
  std::vector<std::string> field_names;
  std::vector<Value> field_types;  // the type texts, as the meta holds them
};

std::string text_at(const std::vector<Value>& meta, size_t i) {
  return i < meta.size() && meta[i].is_string() ? meta[i].as_string() : std::string();
}

}  // namespace

Expected<bool> define_type(VmState& state, const Value& meta_value) {
  if (!meta_value.is_list()) return error_text("VM internal error: bad typedef meta");
  const std::vector<Value>& meta = meta_value.as_list();
  const std::string type_name = text_at(meta, 0);
  std::vector<DeclaredVariant> variants;
  for (size_t i = 1; i < meta.size();) {
    DeclaredVariant v;
    v.name = text_at(meta, i);
    if (i + 1 >= meta.size() || !meta[i + 1].is_int() || meta[i + 1].as_int() < 0)
      return error_text("VM internal error: bad typedef meta");
    auto fields = static_cast<size_t>(meta[i + 1].as_int());
    i += 2;
    if (fields > (meta.size() - i) / 2) return error_text("VM internal error: bad typedef meta");
    for (size_t f = 0; f < fields; ++f, i += 2) {
      v.field_names.push_back(text_at(meta, i));
      v.field_types.push_back(meta[i + 1]);
    }
    variants.push_back(std::move(v));
  }

  VariantFields names;
  for (const DeclaredVariant& v : variants) names.emplace_back(v.name, v.field_names);
  std::unique_lock lock(state.globals->lock);
  Environment& env = *state.globals;
  define_mutable(env, "__type__" + type_name, typedef_descriptor(type_name, names));
  for (DeclaredVariant& v : variants) {
    std::vector<std::string> type_texts;
    for (const Value& t : v.field_types) type_texts.push_back(display_value(t));
    define_mutable(env, "__variant_fields__" + v.name, string_list(v.field_names));
    define_mutable(env, "__variant_field_types__" + v.name, Value::list(v.field_types));
    // Field types that do not all read leave the variant without declared types.
    auto registered = std::make_shared<TypeFields>();
    auto annotations = std::make_shared<std::vector<TypeAnn>>();
    bool all_read = true;
    for (size_t f = 0; f < type_texts.size() && all_read; ++f) {
      auto parsed = parse_type_annotation(type_texts[f]);
      if (!parsed.ok()) {
        all_read = false;
        break;
      }
      registered->emplace_back(v.field_names[f], clone_type_ann(parsed.value()));
      annotations->push_back(std::move(parsed).value());
    }
    env.types->register_typedef(v.name, all_read ? std::optional<TypeFieldsRef>(std::move(registered)) : std::nullopt);
    define_mutable(env, v.name,
                   make_type_constructor(v.name, v.field_names, all_read ? std::move(annotations) : nullptr));
  }
  return true;
}

}  // namespace vemo
