// `match`: each arm's pattern becomes a record that the run-time matcher reads; the
// arm's bindings become locals.
#include <variant>

#include "compiler/compiler_state.h"
#include "parser/visit.h"
#include "support/native_stack.h"

namespace vemo {
namespace {

// Every sub-pattern, a guard's inner pattern included; guard conditions bind nothing.
template <class F>
void walk_pattern(const Pattern& pattern, F&& visit) {
  walk_syntax(&pattern, Overloaded{
                            [&](const Pattern& p) { visit(p); },
                            [](const auto&) { return Walk::Skip; },
                        });
}

// Nested patterns are compiled by recursion, on a fresh stack when this one runs low.
Pattern compile_pattern_here(const Compiler& c, const Pattern& pattern);

}  // namespace

Pattern compile_pattern(const Compiler& c, const Pattern& pattern) {
  return with_stack_room([&] { return compile_pattern_here(c, pattern); });
}

namespace {

Pattern compile_pattern_here(const Compiler& c, const Pattern& pattern) {
  if (auto* p = std::get_if<Pattern::Identifier>(&pattern)) {
    if (c.variant_names.contains(p->name)) return Pattern::Enum{std::nullopt, p->name, {}};
    return *p;
  }
  if (auto* p = std::get_if<Pattern::Struct>(&pattern)) {
    Pattern::Struct out{p->name, {}, p->rest};
    for (const auto& [field, sub] : p->fields) out.fields.emplace_back(field, compile_pattern(c, sub));
    return out;
  }
  if (auto* p = std::get_if<Pattern::Enum>(&pattern)) {
    Pattern::Enum out{p->type_name, p->variant, {}};
    for (const auto& a : p->args) out.args.push_back(compile_pattern(c, a));
    return out;
  }
  if (auto* p = std::get_if<Pattern::List>(&pattern)) {
    Pattern::List out;
    for (const auto& a : p->items) out.items.push_back(compile_pattern(c, a));
    return out;
  }
  if (auto* p = std::get_if<Pattern::Destructure>(&pattern)) {
    Pattern::Destructure out;
    for (const auto& [key, sub] : p->fields) out.fields.emplace_back(key, compile_pattern(c, sub));
    return out;
  }
  if (auto* p = std::get_if<Pattern::Guard>(&pattern)) {
    Pattern::Guard out;
    out.pattern = std::make_unique<Pattern>(compile_pattern(c, *p->pattern));
    out.condition = clone_expr(p->condition);
    return out;
  }
  return clone_pattern(pattern);
}

}  // namespace

std::vector<std::string> pattern_binding_names(const Pattern& pattern) {
  std::vector<std::string> names;
  walk_pattern(pattern, [&](const Pattern& p) {
    if (auto* id = std::get_if<Pattern::Identifier>(&p)) names.push_back(id->name);
  });
  return names;
}

VariantMap pattern_variant_map(const Pattern& pattern,
                               const std::unordered_map<std::string, FieldNamesRef>& variant_fields) {
  VariantMap map;
  walk_pattern(pattern, [&](const Pattern& p) {
    auto* e = std::get_if<Pattern::Enum>(&p);
    if (!e) return;
    auto known = variant_fields.find(e->variant);
    if (known != variant_fields.end()) map[e->variant] = known->second;
  });
  return map;
}

CompileStatus compile_match(Compiler& c, Chunk& chunk, const ExprKind::Match& node) {
  begin_scope(ctx(c));
  VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.expr));
  const size_t subject = declare_local_value(c, chunk, "%match", false);

  std::vector<size_t> ends;
  for (const MatchArm& arm : node.arms) {
    const Pattern* pattern = &arm.pattern;
    const Expr* guard = nullptr;
    if (auto* g = std::get_if<Pattern::Guard>(pattern)) {
      guard = g->condition.get();
      pattern = g->pattern.get();
    }
    Pattern record = compile_pattern(c, *pattern);
    std::vector<std::string> names = pattern_binding_names(record);
    chunk.pattern_variants.push_back(pattern_variant_map(record, c.variant_fields));
    chunk.patterns.push_back(std::move(record));
    size_t test = emit(chunk, Op::MatchPattern, chunk.patterns.size() - 1, subject, 0);

    begin_scope(ctx(c));
    // An arm's names are boxed together or not at all.
    const bool celled = ctx(c).cells.contains_any(names);
    if (celled) emit(chunk, Op::BoxTop, names.size());
    const size_t bound = names.size();
    for (std::string& name : names) declare_local(ctx(c), std::move(name), true, celled);
    size_t guard_failed = 0;
    if (guard) {
      VEMO_COMPILE_TRY(compile_expr(c, chunk, *guard));
      guard_failed = emit_jump_if_false(c, chunk);
    }
    VEMO_COMPILE_TRY(compile_expr(c, chunk, *arm.body));
    end_scope(ctx(c), chunk, Op::PopUnder, false);
    ends.push_back(emit(chunk, Op::Jump, 0));
    if (guard) {
      patch_jump_here(ctx(c), chunk, guard_failed);
      if (bound > 0) emit(chunk, Op::PopN, bound);
    }
    patch_jump_here(ctx(c), chunk, test);
  }
  emit(chunk, Op::RaiseConst, add_constant(chunk, Value::string("Non-exhaustive match: no pattern matched")));
  for (size_t end : ends) patch_jump_here(ctx(c), chunk, end);
  end_scope(ctx(c), chunk, Op::PopUnder, true);
  return std::nullopt;
}

}  // namespace vemo
