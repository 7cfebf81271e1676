// The shared pattern matcher against a table of patterns, written as source, and
// subjects; both engines' settings of the hooks.
#include "interpreter/match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "../parser/parse_text.h"
#include "interpreter/value_text.h"
#include "value_builders.h"

namespace vemo {
namespace {
using namespace test;

// The pattern of the first arm of `match 0 { <source> => 0 }`.
Pattern parse_pattern(const std::string& source) {
  auto program = parse_source("match 0 { " + source + " => 0 }");
  if (!program) {
    ADD_FAILURE() << source << ": " << program.error();
    return Pattern::Wildcard{};
  }
  const auto& stmt = std::get<StmtKind::Expr>(program.value()[0].kind);
  return clone_pattern(std::get<ExprKind::Match>(stmt.expr->kind).arms[0].pattern);
}

// Declared variants: Rect {w, h} and Empty.
class Recorder final : public MatchHooks {
 public:
  explicit Recorder(bool bare_names_may_be_variants) : MatchHooks(bare_names_may_be_variants) {}

  const std::vector<std::string>* variant_fields(const std::string& variant, std::vector<std::string>&) override {
    static const std::map<std::string, std::vector<std::string>> declared = {{"Rect", {"w", "h"}}, {"Empty", {}}};
    auto found = declared.find(variant);
    return found == declared.end() ? nullptr : &found->second;
  }
  void bind(const std::string& name, const Value& value) override { bound += " " + name + "=" + display_value(value); }
  // Stands for an engine's guard: the inner pattern, then a literal condition.
  MatchResult guard(const Pattern::Guard& guard, const Value& subject) override {
    MatchResult r = match_pattern(*guard.pattern, subject, *this);
    if (r != MatchResult::Matched) return r;
    const auto* literal = std::get_if<ExprKind::Literal>(&guard.condition->kind);
    const auto* flag = literal ? std::get_if<Literal::Bool>(&literal->value) : nullptr;
    if (!flag) {
      fail("guard condition is not a literal");
      return MatchResult::Failed;
    }
    return flag->value ? MatchResult::Matched : MatchResult::NotMatched;
  }
  void fail(std::string message) override { failure = std::move(message); }

  std::string bound;
  std::string failure;
};

std::string match_text(const std::string& pattern, const Value& subject, bool bare_names_may_be_variants) {
  Pattern p = parse_pattern(pattern);
  Recorder hooks(bare_names_may_be_variants);
  switch (match_pattern(p, subject, hooks)) {
    case MatchResult::Matched: return "match" + hooks.bound;
    case MatchResult::NotMatched: return "no";
    case MatchResult::Failed: return "failed: " + hooks.failure;
  }
  return "?";
}

struct Case {
  const char* pattern;
  Value subject;
  const char* expected;
};

void run_cases(const std::vector<Case>& cases, bool bare_names_may_be_variants) {
  for (const Case& c : cases) {
    EXPECT_EQ(match_text(c.pattern, c.subject, bare_names_may_be_variants), c.expected)
        << c.pattern << " against " << display_value(c.subject);
  }
}

Value rect(Value w, Value h) { return Value::structure("Rect", fields({{"__type__", S("Rect")}, {"w", w}, {"h", h}})); }

// The rules that hold on both engines.
const std::vector<Case>& common_cases() {
  static const std::vector<Case> cases = {
      // Literals: an Int and a Float compare as floats, everything else by equality.
      {"_", L({I(1)}), "match"},
      {"1", F(1.0), "match"},
      {"2.0", I(2), "match"},
      {"1", F(1.5), "no"},
      {"0.0", F(std::nan("")), "no"},
      {"1", S("1"), "no"},
      {"\"hi\"", S("hi"), "match"},
      {"null", N(), "match"},
      {"null", I(0), "no"},
      {"true", B(true), "match"},
      // A name binds the whole subject.
      {"x", L({I(1), I(2)}), "match x=[1, 2]"},
      // Lists: exactly as many elements, bound depth first, left to right.
      {"[a, [b, c]]", L({I(1), L({I(2), I(3)})}), "match a=1 b=2 c=3"},
      {"[a, b]", L({I(1), I(2), I(3)}), "no"},
      {"[a, b]", R(1, 3), "no"},
      {"[a, 2]", L({I(1), I(3)}), "no"},
      {"[]", L({}), "match"},
      // Struct patterns: an anonymous one takes maps and structs, a named one only its struct.
      {"{name}", M({{"name", S("x")}, {"extra", I(1)}}), "match name=x"},
      {"{name: \"root\"}", M({{"name", S("root")}}), "match"},
      {"{name: \"root\"}", M({{"name", S("leaf")}}), "no"},
      {"{name}", M({}), "no"},
      {"{w}", rect(I(1), I(2)), "match w=1"},
      {"{w}", I(3), "no"},
      {"Rect { w, h: 2 }", rect(I(1), I(2)), "match w=1"},
      {"Rect { w }", M({{"w", I(1)}}), "no"},
      {"Circle { w }", rect(I(1), I(2)), "no"},
      // Variant patterns: positional arguments follow the declared fields.
      {"Rect(a)", rect(I(1), I(2)), "match a=1"},
      {"Rect(a, b)", rect(I(1), I(2)), "match a=1 b=2"},
      {"Rect(a, b)", Value::structure("Rect", fields({{"w", I(1)}})), "match a=1 b=null"},
      {"Rect(a, 9)", rect(I(1), I(2)), "no"},
      {"Shape::Rect(a)", rect(I(4), I(2)), "match a=4"},
      {"Empty(a)", Value::structure("Empty", {}), "failed: Pattern Empty(..) has 1 arguments but the variant has 0 fields"},
      {"Rect(a, b, c)", rect(I(1), I(2)),
       "failed: Pattern Rect(..) has 3 arguments but the variant has 2 fields"},
      {"Rect(a)", M({{"w", I(1)}}), "no"},
      {"Rect(a)", Value::structure("Square", fields({{"w", I(1)}})), "no"},
      // Without a declaration the one field is "value".
      {"Thing(v)", Value::structure("Thing", fields({{"value", I(5)}})), "match v=5"},
      {"Thing(v, w)", Value::structure("Thing", fields({{"value", I(5)}})),
       "failed: Pattern Thing(..) has 2 arguments but the variant has 1 fields"},
      // A failure ends the whole walk.
      {"[Rect(a, b, c), x]", L({rect(I(1), I(2)), I(3)}),
       "failed: Pattern Rect(..) has 3 arguments but the variant has 2 fields"},
      // Guards are the engine's.
      {"x when true", I(7), "match x=7"},
      {"x when false", I(7), "no"},
      {"[x] when true", I(7), "no"},
  };
  return cases;
}

TEST(Match, PatternsAgainstSubjectsOnBothEngines) {
  run_cases(common_cases(), true);
  run_cases(common_cases(), false);
}

TEST(Match, DestructuringTakesMapsAndStructsOfAnyName) {
  Pattern::Destructure d;
  d.fields.emplace_back("w", Pattern::Identifier{"width"});
  d.fields.emplace_back("h", Pattern::Literal{Literal::Integer{2}});
  const Pattern p(std::move(d));
  struct Row {
    Value subject;
    const char* expected;
  } rows[] = {
      {M({{"w", I(1)}, {"h", I(2)}}), "match width=1"},
      {rect(I(3), I(2)), "match width=3"},
      {rect(I(3), I(4)), "no"},
      {M({{"w", I(1)}}), "no"},
      {L({I(1), I(2)}), "no"},
  };
  for (const Row& row : rows) {
    Recorder hooks(false);
    MatchResult r = match_pattern(p, row.subject, hooks);
    std::string got = r == MatchResult::Matched ? "match" + hooks.bound : r == MatchResult::NotMatched ? "no" : "failed";
    EXPECT_EQ(got, row.expected) << display_value(row.subject);
  }
}

TEST(Match, BareNamesOfVariantsDependOnTheEngine) {
  // The tree-walker asks while matching: a declared variant's name matches that variant
  // and binds nothing.
  run_cases({{"Empty", Value::structure("Empty", {}), "match"},
             {"Empty", I(5), "no"},
             {"Rect", rect(I(1), I(2)), "match"},
             {"other", I(5), "match other=5"}},
            true);
  // Compiled patterns arrive with variant names already turned into variant patterns, so
  // a bare name always binds.
  run_cases({{"Empty", Value::structure("Empty", {}), "match Empty=Empty{}"}, {"other", I(5), "match other=5"}},
            false);
}

}  // namespace
}  // namespace vemo
