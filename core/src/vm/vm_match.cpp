// The run-time matcher of `match` arms: a compiled pattern against the subject, the
// bound values collected in the order of the pattern's binding names.
#include <shared_mutex>

#include "interpreter/shared_cell.h"
#include "interpreter/value_compare.h"
#include "interpreter/value_helpers.h"
#include "interpreter/value_text.h"
#include "support/native_stack.h"
#include "vm/vm_data.h"

namespace vemo {
namespace {

enum class Matched { Yes, No };
using MatchResult = VmExpected<Matched>;

MatchResult match(const EnvRef& globals, const Pattern& pattern, const Value& subject, const VariantMap& variants,
                  std::vector<Value>& bindings);

bool literal_matches(const Literal& literal, const Value& subject) {
  Value expected = literal_value(literal);
  if (expected.is_int() && subject.is_float()) return static_cast<double>(expected.as_int()) == subject.as_float();
  if (expected.is_float() && subject.is_int()) return expected.as_float() == static_cast<double>(subject.as_int());
  return values_equal(expected, subject);
}

// The declared fields of a variant: from the pattern's map, else from the running
// program's hidden binding, else the single field "value".
std::vector<std::string> variant_field_names(const EnvRef& globals, const std::string& variant,
                                             const VariantMap& variants) {
  if (auto known = variants.find(variant); known != variants.end() && known->second) return *known->second;
  std::optional<Value> declared;
  {
    std::shared_lock lock(globals->lock);
    declared = get_variable(*globals, "__variant_fields__" + variant);
  }
  if (!declared || !declared->is_list()) return {"value"};
  std::vector<std::string> names;
  for (const Value& name : declared->as_list()) names.push_back(display_value(name));
  return names;
}

// The members of a map or struct subject, or null for any other kind.
const ValueMap* members(const Value& subject) {
  if (subject.is_map()) return &subject.as_map();
  if (subject.is(Tag::Struct)) return &subject.as_struct().fields;
  return nullptr;
}

MatchResult match_fields(const EnvRef& globals, const std::vector<std::pair<std::string, Pattern>>& fields,
                         const ValueMap& from, const VariantMap& variants, std::vector<Value>& bindings) {
  for (const auto& [name, sub] : fields) {
    const Value* found = from.find(name);
    if (!found) return Matched::No;
    MatchResult r = match(globals, sub, *found, variants, bindings);
    if (!r.ok() || r.value() == Matched::No) return r;
  }
  return Matched::Yes;
}

MatchResult match(const EnvRef& globals, const Pattern& pattern, const Value& subject, const VariantMap& variants,
                  std::vector<Value>& bindings) {
  if (native_stack_below(kTreeWalkStackMargin)) [[unlikely]]
    return vm_error_new("pattern nests too deeply to match - split it into smaller parts");
  if (std::holds_alternative<Pattern::Wildcard>(pattern)) return Matched::Yes;
  if (auto* p = std::get_if<Pattern::Literal>(&pattern))
    return literal_matches(p->value, subject) ? Matched::Yes : Matched::No;
  if (std::holds_alternative<Pattern::Identifier>(pattern)) {
    bindings.push_back(subject);
    return Matched::Yes;
  }
  if (auto* p = std::get_if<Pattern::Struct>(&pattern)) {
    if (subject.is_map() && p->name) return Matched::No;
    if (subject.is(Tag::Struct) && p->name && subject.as_struct().name != *p->name) return Matched::No;
    const ValueMap* from = members(subject);
    if (!from) return Matched::No;
    return match_fields(globals, p->fields, *from, variants, bindings);
  }
  if (auto* p = std::get_if<Pattern::Enum>(&pattern)) {
    if (!subject.is(Tag::Struct) || subject.as_struct().name != p->variant) return Matched::No;
    if (p->args.empty()) return Matched::Yes;
    std::vector<std::string> fields = variant_field_names(globals, p->variant, variants);
    if (p->args.size() > fields.size())
      return vm_error_new("Pattern " + p->variant + "(..) has " + std::to_string(p->args.size()) +
                          " arguments but the variant has " + std::to_string(fields.size()) + " fields");
    const ValueMap& values = subject.as_struct().fields;
    for (size_t i = 0; i < p->args.size(); ++i) {
      const Value* found = values.find(fields[i]);
      MatchResult r = match(globals, p->args[i], found ? *found : Value(), variants, bindings);
      if (!r.ok() || r.value() == Matched::No) return r;
    }
    return Matched::Yes;
  }
  if (auto* p = std::get_if<Pattern::List>(&pattern)) {
    if (!subject.is_list() || subject.as_list().size() != p->items.size()) return Matched::No;
    const auto& items = subject.as_list();
    for (size_t i = 0; i < items.size(); ++i) {
      MatchResult r = match(globals, p->items[i], items[i], variants, bindings);
      if (!r.ok() || r.value() == Matched::No) return r;
    }
    return Matched::Yes;
  }
  if (auto* p = std::get_if<Pattern::Destructure>(&pattern)) {
    const ValueMap* from = members(subject);
    if (!from) return Matched::No;
    return match_fields(globals, p->fields, *from, variants, bindings);
  }
  return vm_internal_error("guard pattern reached the runtime matcher");
}

}  // namespace

VmExpected<bool> match_pattern(VmState& state, const Chunk& chunk, uint64_t record, uint64_t base, uint64_t subject) {
  if (record >= chunk.patterns.size() || record >= chunk.pattern_variants.size())
    return vm_internal_error("pattern index out of range");
  if (base + subject >= state.stack.size()) return vm_internal_error("local slot out of range");
  const Value& slot = state.stack[base + subject];
  Value value = slot.is(Tag::Cell) ? slot.as_cell().get() : slot;
  std::vector<Value> bindings;
  MatchResult r = match(state.globals, chunk.patterns[record], value, chunk.pattern_variants[record], bindings);
  if (!r.ok()) return std::move(r.error());
  if (r.value() == Matched::No) return false;
  for (Value& v : bindings) state.stack.push_back(std::move(v));
  return true;
}

}  // namespace vemo
