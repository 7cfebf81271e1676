// The syntactic tests behind the in-place assignment paths: a wrong "no" would let a
// list be moved out of a variable that the rest of the expression still reads.
#include "runtime/assign_fast_path.h"

#include <gtest/gtest.h>

#include "../parser/parse_text.h"

namespace vemo {
namespace {

ExprPtr expr_of(std::string_view source) {
  auto program = test::parse_source(source);
  EXPECT_TRUE(program.ok() && program.value().size() == 1) << source;
  return std::move(std::get<StmtKind::Expr>(program.value()[0].kind).expr);
}

TEST(AssignFastPath, MentionsOfAName) {
  const std::pair<const char*, bool> cases[] = {
      {"[a, b + c.d[e]]", false},
      {"[a, b + xs.d[e]]", true},
      {"f(a, k: xs)", true},
      {"await g(1..xs)", true},
      {"\"n {xs}\"", true},
      {"ai \"q\" with xs", true},  // the session runs after the list was moved out
      {"ai[list<int>] \"q\"", false},
      {"fn() a", true},             // not looked into: counts as a mention
      {"if a { b } else { c }", true},
  };
  for (const auto& [source, want] : cases) EXPECT_EQ(expr_mentions_name(*expr_of(source), "xs"), want) << source;
}

TEST(AssignFastPath, CallFreeExpressions) {
  const std::pair<const char*, bool> cases[] = {
      {"a.b[c] + -d", true},
      {"[1, { k: x }]", true},
      {"a + f()", false},
      {"[a, 1..2]", false},
      {"a |> f", false},
  };
  for (const auto& [source, want] : cases) EXPECT_EQ(is_call_free_expr(*expr_of(source)), want) << source;
}

}  // namespace
}  // namespace vemo
