// `match`: each arm's pattern becomes a record that the run-time matcher reads; the
// arm's bindings become locals. In code the tree-walker would run, a bare name that may
// or may not be a declared variant when the match runs is asked then: the arm compiles
// once for each answer, so that where it is a variant it binds nothing and the arm's
// code sees the name as it is outside.
#include <algorithm>
#include <utility>
#include <variant>

#include "compiler/compiler_state.h"
#include "compiler/syntax_walk.h"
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

enum class BareName { Binds, Variant, AskedAtRunTime };

// What a bare name in a pattern stands for, as far as the compiler can tell. A variant
// an import may bring is asked whatever the code.
BareName bare_name(const Compiler& c, const std::string& name) {
  const bool imported = c.imported_variants && c.imported_variants->contains(name);
  if (!c.variants_at_run_time) {
    if (c.variant_names.contains(name)) return BareName::Variant;
    return imported ? BareName::AskedAtRunTime : BareName::Binds;
  }
  if (c.settled_variants.contains(name)) return BareName::Variant;
  return c.later_variants.contains(name) || imported ? BareName::AskedAtRunTime : BareName::Binds;
}

// The bare names of a pattern that only the running program can tell apart, each once.
std::vector<std::string> names_asked_at_run_time(const Compiler& c, const Pattern& pattern) {
  std::vector<std::string> names;
  walk_pattern(pattern, [&](const Pattern& p) {
    auto* id = std::get_if<Pattern::Identifier>(&p);
    if (id && bare_name(c, id->name) == BareName::AskedAtRunTime &&
        std::find(names.begin(), names.end(), id->name) == names.end())
      names.push_back(id->name);
  });
  return names;
}

// Nested patterns are compiled by recursion, on a fresh stack when this one runs low.
Pattern compile_pattern_here(const Compiler& c, const Pattern& pattern, const std::vector<std::string>& variants);

}  // namespace

Pattern compile_pattern(const Compiler& c, const Pattern& pattern, const std::vector<std::string>& variants) {
  return with_stack_room([&] { return compile_pattern_here(c, pattern, variants); });
}

namespace {

Pattern compile_pattern_here(const Compiler& c, const Pattern& pattern, const std::vector<std::string>& variants) {
  if (auto* p = std::get_if<Pattern::Identifier>(&pattern)) {
    switch (bare_name(c, p->name)) {
      case BareName::Binds: return *p;
      case BareName::Variant: return Pattern::Enum{std::nullopt, p->name, {}};
      case BareName::AskedAtRunTime:
        if (std::find(variants.begin(), variants.end(), p->name) == variants.end()) return *p;
        return Pattern::Enum{std::nullopt, p->name, {}};
    }
  }
  if (auto* p = std::get_if<Pattern::Struct>(&pattern)) {
    Pattern::Struct out{p->name, {}, p->rest};
    for (const auto& [field, sub] : p->fields) out.fields.emplace_back(field, compile_pattern(c, sub, variants));
    return out;
  }
  if (auto* p = std::get_if<Pattern::Enum>(&pattern)) {
    Pattern::Enum out{p->type_name, p->variant, {}};
    for (const auto& a : p->args) out.args.push_back(compile_pattern(c, a, variants));
    return out;
  }
  if (auto* p = std::get_if<Pattern::List>(&pattern)) {
    Pattern::List out;
    for (const auto& a : p->items) out.items.push_back(compile_pattern(c, a, variants));
    return out;
  }
  if (auto* p = std::get_if<Pattern::Destructure>(&pattern)) {
    Pattern::Destructure out;
    for (const auto& [key, sub] : p->fields) out.fields.emplace_back(key, compile_pattern(c, sub, variants));
    return out;
  }
  if (auto* p = std::get_if<Pattern::Guard>(&pattern)) {
    Pattern::Guard out;
    out.pattern = std::make_unique<Pattern>(compile_pattern(c, *p->pattern, variants));
    out.condition = clone_expr(p->condition);
    return out;
  }
  return clone_pattern(pattern);
}

// One arm with the variants its run-time names turned out to be: the test, the bound
// locals, the guard and the body. A failed test or guard goes on past what this emits;
// the arm's value jumps to one of `ends`.
CompileStatus compile_arm(Compiler& c, Chunk& chunk, const MatchArm& arm, size_t subject,
                          const std::vector<std::string>& variants, std::vector<size_t>& ends) {
  const Pattern* pattern = &arm.pattern;
  const Expr* guard = nullptr;
  if (auto* g = std::get_if<Pattern::Guard>(pattern)) {
    guard = g->condition.get();
    pattern = g->pattern.get();
  }
  Pattern record = compile_pattern(c, *pattern, variants);
  std::vector<std::string> names = pattern_binding_names(record);
  chunk.pattern_variants.push_back(
      pattern_variant_map(record, c.variants_at_run_time ? c.settled_fields : c.variant_fields));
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
  return std::nullopt;
}

struct ArmVersions {
  const MatchArm& arm;
  size_t subject;
  const std::vector<std::string>& asked;
  std::vector<std::string> variants;
  std::vector<size_t>& ends;
  std::vector<size_t> next_arm;  // the failures of every version but the last
};

// The versions from the `i`th asked name on: a declaration test per name chooses, the
// version where it is a variant first. `last`: these end the arm.
CompileStatus compile_versions(Compiler& c, Chunk& chunk, ArmVersions& v, size_t i, bool last) {
  if (i == v.asked.size()) {
    VEMO_COMPILE_TRY(compile_arm(c, chunk, v.arm, v.subject, v.variants, v.ends));
    if (!last) v.next_arm.push_back(emit(chunk, Op::Jump, 0));
    return std::nullopt;
  }
  chunk.pattern_variants.emplace_back();
  chunk.patterns.push_back(declaration_test(variant_fields_name(v.asked[i])));
  const size_t binds = emit(chunk, Op::MatchPattern, chunk.patterns.size() - 1, v.subject, 0);
  v.variants.push_back(v.asked[i]);
  VEMO_COMPILE_TRY(compile_versions(c, chunk, v, i + 1, false));
  v.variants.pop_back();
  patch_jump_here(ctx(c), chunk, binds);
  return compile_versions(c, chunk, v, i + 1, last);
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

void settle_variants(Compiler& c, const TypeDecl& decl) {
  for (const TypeDecl::Variant& v : decl.variants) {
    c.settled_variants.insert(v.name);
    if (!c.declared_again.contains(v.name)) c.settled_fields[v.name] = v.field_names;
  }
}

CompileStatus compile_match(Compiler& c, Chunk& chunk, const ExprKind::Match& node) {
  begin_scope(ctx(c));
  VEMO_COMPILE_TRY(compile_expr(c, chunk, *node.expr));
  const size_t subject = declare_local_value(c, chunk, "%match", false);

  std::vector<size_t> ends;
  for (const MatchArm& arm : node.arms) {
    const std::vector<std::string> asked = names_asked_at_run_time(c, arm.pattern);
    if (asked.empty()) {
      VEMO_COMPILE_TRY(compile_arm(c, chunk, arm, subject, {}, ends));
      continue;
    }
    // Tree-walker code whose every version would not fit goes to the tree-walker before
    // it gets here; a module's top level is refused, and the tree-walker runs the module.
    const size_t copies = asked.size() < 16 ? c.arm_copies << asked.size() : kMaxArmCopies + 1;
    if (copies > kMaxArmCopies) return std::string("too many variants declared later in one match to compile");
    const size_t outer = std::exchange(c.arm_copies, copies);
    ArmVersions versions{arm, subject, asked, {}, ends, {}};
    VEMO_COMPILE_TRY(compile_versions(c, chunk, versions, 0, true));
    c.arm_copies = outer;
    for (size_t jump : versions.next_arm) patch_jump_here(ctx(c), chunk, jump);
  }
  emit(chunk, Op::RaiseConst, add_constant(chunk, Value::string("Non-exhaustive match: no pattern matched")));
  for (size_t end : ends) patch_jump_here(ctx(c), chunk, end);
  end_scope(ctx(c), chunk, Op::PopUnder, true);
  return std::nullopt;
}

}  // namespace vemo
