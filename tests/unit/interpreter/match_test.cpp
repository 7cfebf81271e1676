// What scripts cannot observe of the shared pattern matcher: the hook setting in which
// the engines differ, and the destructuring pattern no syntax produces. Every rule a
// script can see is tested by the scripts in tests/scripts/lang/matching/, on both engines.
#include "runtime/match.h"

#include <gtest/gtest.h>

#include <map>

#include "../parser/parse_text.h"
#include "runtime/value_text.h"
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
  // No pattern here has a guard.
  MatchResult guard(const Pattern::Guard&, const Value&) override { return MatchResult::Failed; }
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
