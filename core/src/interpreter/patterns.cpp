// `match` and the pattern matcher. A matched pattern yields bindings, which the arm's
// own scope receives; a failed attempt's bindings are dropped with it.
#include <cmath>
#include <variant>

#include "interpreter/eval_kinds.h"
#include "interpreter/value_compare.h"
#include "interpreter/value_helpers.h"
#include "interpreter/value_text.h"
#include "parser/ast.h"
#include "support/native_stack.h"

namespace vemo {
namespace {

using Bindings = std::vector<std::pair<std::string, Value>>;

// The declared field names of a variant, from its hidden "__variant_fields__" binding.
std::optional<std::vector<std::string>> variant_field_names(Evaluator& ev, const std::string& name) {
  // No result means no variant of that name is visible from the current scope; match_pattern
  // relies on this to tell a variant name from a plain variable.
  auto list = lookup_name(ev, "__variant_fields__" + name);
  if (!list || !list->is_list()) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(list->as_list().size());
  for (const Value& v : list->as_list()) names.push_back(display_value(v));
  return names;
}

bool literal_matches(const Literal& lit, const Value& subject) {
  Value v = literal_value(lit);
  if (v.is_int() && subject.is_float()) return static_cast<double>(v.as_int()) == subject.as_float();
  if (v.is_float() && subject.is_int()) return v.as_float() == static_cast<double>(subject.as_int());
  return values_equal(v, subject);
}

// Outcome of one attempt: true, false, or a signal from a guard.
Outcome match_pattern(Evaluator& ev, const Pattern& pattern, const Value& subject, Bindings& out);

// Each named field must be present and match; further keys of `map` are ignored. On failure `out`
// may already hold bindings of earlier fields, so the caller has to discard it.
Outcome match_fields(Evaluator& ev, const std::vector<std::pair<std::string, Pattern>>& fields, const ValueMap& map,
                     Bindings& out) {
  for (const auto& [name, sub] : fields) {
    const Value* v = map.find(name);
    if (!v) return Value::boolean(false);
    Outcome o = match_pattern(ev, sub, *v, out);
    // Passes on both a plain false and a signal, so either one ends the whole attempt.
    if (!o.is_value() || !o.value().as_bool()) return o;
  }
  return Value::boolean(true);
}

// Kept out of line so that its vector and message temporaries don't add to the frame of
// match_pattern, which recurses once per nesting level.
[[gnu::noinline]] Outcome match_enum(Evaluator& ev, const Pattern::Enum& p, const Value& subject, Bindings& out) {
  if (!subject.is(Tag::Struct) || subject.as_struct().name != p.variant) return Value::boolean(false);
  // Without arguments the variant's name alone decides, whatever fields it has.
  if (p.args.empty()) return Value::boolean(true);
  // With no field list in scope a single field called "value" is assumed: one argument is then
  // accepted, while two exceed the list's size of 1 and give the error below.
  std::vector<std::string> names = variant_field_names(ev, p.variant).value_or(std::vector<std::string>{"value"});
  if (p.args.size() > names.size()) {
    return error_outcome("Pattern " + p.variant + "(..) has " + std::to_string(p.args.size()) +
                         " arguments but the variant has " + std::to_string(names.size()) + " fields");
  }
  const ValueMap& fields = subject.as_struct().fields;
  // Arguments are positional: argument i tests the field `names[i]`. Fewer arguments than fields
  // is allowed and leaves the remaining fields untested.
  for (size_t i = 0; i < p.args.size(); ++i) {
    const Value* v = fields.find(names[i]);
    // A field absent from the struct is matched as null instead of failing the pattern.
    Outcome o = match_pattern(ev, p.args[i], v ? *v : Value::null(), out);
    if (!o.is_value() || !o.value().as_bool()) return o;
  }
  return Value::boolean(true);
}

// Matches the inner pattern first, then evaluates the condition in a child scope where the new
// bindings are visible. They reach `out` only when the condition is truthy.
[[gnu::noinline]] Outcome match_guard(Evaluator& ev, const Pattern::Guard& p, const Value& subject, Bindings& out) {
  Bindings inner;
  Outcome o = match_pattern(ev, *p.pattern, subject, inner);
  if (!o.is_value() || !o.value().as_bool()) return o;
  EnvRef scope = new_child_env(ev.scope);
  // The scope gets this copy, because `inner` is still needed to fill `out` after the condition
  // has held.
  Bindings defined = inner;
  define_all_mutable(scope, defined);
  // The lambda limits the swap to the condition, so the previous scope is current again before the
  // result is examined.
  Outcome cond = [&] {
    ScopeSwap swap(ev, std::move(scope));
    return eval_expr_result(ev, *p.condition);
  }();
  if (!cond.is_value()) return cond;
  if (!is_truthy(cond.value())) return Value::boolean(false);
  for (auto& b : inner) out.push_back(std::move(b));
  return Value::boolean(true);
}

Outcome match_pattern(Evaluator& ev, const Pattern& pattern, const Value& subject, Bindings& out) {
  // Nested patterns recurse on the native stack, so running low becomes a script error here
  // instead of a crash.
  if (native_stack_below(kTreeWalkStackMargin)) [[unlikely]]
    return error_outcome("pattern nests too deeply to match - split it into smaller parts");
  // The case numbers are positions of the alternatives in Pattern's variant; reordering those
  // alternatives means renumbering here.
  switch (pattern.index()) {
    case 0: return Value::boolean(true);
    case 1: return Value::boolean(literal_matches(std::get<Pattern::Literal>(pattern).value, subject));
    case 2: {
      const std::string& name = std::get<Pattern::Identifier>(pattern).name;
      // A bare name tests for a variant if one is in scope, and otherwise binds. With a variant
      // `Empty` declared, `Empty` matches only such a struct; without it, the same pattern accepts
      // any subject and binds it.
      if (variant_field_names(ev, name)) {
        return Value::boolean(subject.is(Tag::Struct) && subject.as_struct().name == name);
      }
      out.emplace_back(name, subject);
      return Value::boolean(true);
    }
    case 3: {
      const auto& p = std::get<Pattern::Struct>(pattern);
      // A map can match only a pattern without a type name; a struct matches with no name or with
      // its own.
      if (subject.is_map() && !p.name) return match_fields(ev, p.fields, subject.as_map(), out);
      if (subject.is(Tag::Struct) && (!p.name || *p.name == subject.as_struct().name)) {
        return match_fields(ev, p.fields, subject.as_struct().fields, out);
      }
      return Value::boolean(false);
    }
    case 4: return match_enum(ev, std::get<Pattern::Enum>(pattern), subject, out);
    case 5: {
      const auto& items = std::get<Pattern::List>(pattern).items;
      // Lengths must be equal: two item patterns never match a list of three.
      if (!subject.is_list() || subject.as_list().size() != items.size()) return Value::boolean(false);
      for (size_t i = 0; i < items.size(); ++i) {
        Outcome o = match_pattern(ev, items[i], subject.as_list()[i], out);
        if (!o.is_value() || !o.value().as_bool()) return o;
      }
      return Value::boolean(true);
    }
    case 6: {
      const auto& fields = std::get<Pattern::Destructure>(pattern).fields;
      if (subject.is_map()) return match_fields(ev, fields, subject.as_map(), out);
      if (subject.is(Tag::Struct)) return match_fields(ev, fields, subject.as_struct().fields, out);
      return Value::boolean(false);
    }
    case 7: return match_guard(ev, std::get<Pattern::Guard>(pattern), subject, out);
  }
  return Value::boolean(false);
}

}  // namespace

// The subject is evaluated once and the arms are tried in source order, the first match winning.
Outcome eval_match(Evaluator& ev, const ExprKind::Match& node) {
  VEMO_TRY(subject, eval_expr_forced(ev, *node.expr));
  for (const MatchArm& arm : node.arms) {
    Bindings bindings;
    Outcome o = match_pattern(ev, arm.pattern, subject, bindings);
    // An error or other signal raised while matching ends the `match`; later arms are not tried.
    if (!o.is_value()) return o;
    if (!o.value().as_bool()) continue;
    EnvRef scope = new_child_env(ev.scope);
    define_all_mutable(scope, bindings);
    // Stays in force until the return, so the body is evaluated with the arm's bindings in scope.
    ScopeSwap swap(ev, std::move(scope));
    return eval_expr_result(ev, *arm.body);
  }
  return error_outcome("Non-exhaustive match: no pattern matched");
}

}  // namespace vemo
