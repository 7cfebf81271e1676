/*
 * Lenient lookups that answer nullptr, an empty vector or false instead of an error; the pointers
 * they return lead into the spec's own values, so the spec must outlive them unchanged.
 */
#include "cli/cli_spec.h"

namespace vemo {

const Value* spec_string(const ValueMap& spec, std::string_view key) {
  const Value* v = spec.find(key);
  return v != nullptr && v->is_string() ? v : nullptr;
}

std::vector<const ValueMap*> spec_maps(const ValueMap& spec, std::string_view key) {
  std::vector<const ValueMap*> maps;
  const Value* v = spec.find(key);
  if (v == nullptr || !v->is_list()) return maps;
  for (const Value& item : v->as_list())
    if (item.is_map()) maps.push_back(&item.as_map());
  return maps;
}

bool spec_truthy(const ValueMap& spec, std::string_view key) {
  const Value* v = spec.find(key);
  return v != nullptr && is_truthy(*v);
}

}  // namespace vemo
