// Source nested far past what a stack holds, with the nesting limit raised out of the
// way: both roads a run takes (the check before it, then lex, parse, compile and run)
// end in the nesting error, counted up to where the thread's stack ran low, never in a
// crash. A small stack shows it at a depth the sanitizer build walks in a moment; the
// evaluation thread's 256 MiB stack only moves the depth at which it happens.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "analysis/analyze.h"
#include "support/env.h"
#include "support/stack_thread.h"
#include "driver/runner.h"

namespace vemo {
namespace {

constexpr int kLevels = 20000;
constexpr size_t kStackBytes = size_t{8} << 20;

std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct DeepCase {
  const char* name;
  std::string (*source)();
  const char* head;  // the message up to the number of levels; "a|b" accepts either
};

void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.name; }

class DeepSource : public ::testing::TestWithParam<DeepCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(env_set("VEMO_MAX_PARSE_DEPTH", "100000000").ok()); }
  void TearDown() override { EXPECT_TRUE(env_unset("VEMO_MAX_PARSE_DEPTH").ok()); }
};

// The number of levels the message names, after checking its shape.
unsigned long long levels_named(const std::string& error, const std::string& head) {
  const size_t at = error.find(head);
  EXPECT_NE(at, std::string::npos) << error.substr(0, 300);
  if (at == std::string::npos) return 0;
  const std::string rest = error.substr(at + head.size());
  EXPECT_NE(rest.find(" levels) - is a "), std::string::npos) << rest.substr(0, 200);
  return std::stoull(rest);
}

TEST_P(DeepSource, EndsInTheNestingError) {
  const std::string source = GetParam().source();
  std::optional<Expected<std::vector<Finding>>> checked;
  std::optional<Expected<Value>> ran;
  int status = 0;
  ASSERT_EQ(start_stack_thread(kStackBytes, [&] {
              checked.emplace(analyze_file(source, std::nullopt));
              ran.emplace(run_file(source, std::nullopt));
              return 0;
            }, status), 0);

  // The check leaves a source that does not parse to the run, which reports it. Which of
  // the nested routines notices first depends on their frames.
  ASSERT_FALSE(checked->ok());
  EXPECT_GT(levels_named(checked->error(), " nests too deeply (over "), 100u);

  ASSERT_FALSE(ran->ok());
  const std::string& error = ran->error();
  // A head may name two routines: the one whose frames run out of room first reports.
  std::string head = GetParam().head;
  if (const size_t bar = head.find('|'); bar != std::string::npos)
    head = error.rfind("error: " + head.substr(0, bar), 0) == 0 ? head.substr(0, bar) : head.substr(bar + 1);
  EXPECT_EQ(error.rfind("error: " + head, 0), 0u) << error.substr(0, 300);
  const auto levels = levels_named(error, head);
  EXPECT_GT(levels, 100u);
  EXPECT_LT(levels, static_cast<unsigned long long>(kLevels));
}

const DeepCase kCases[] = {
    {"Parentheses", [] { return "print(" + repeat("(", kLevels) + "1" + repeat(")", kLevels) + ")\n"; },
     "expression nests too deeply (over "},
    {"Lists", [] { return "print(" + repeat("[", kLevels) + "1" + repeat("]", kLevels) + ")\n"; },
     "expression nests too deeply (over "},
    {"Blocks", [] { return repeat("{", kLevels) + "1" + repeat("}", kLevels) + "\n"; },
     "block nests too deeply (over |expression nests too deeply (over "},
    {"Negations", [] { return "print(" + repeat("-", kLevels) + "1)\n"; }, "expression nests too deeply (over "},
    {"Lambdas", [] { return "let f = " + repeat("fn() ", kLevels) + "1\n"; },
     "expression nests too deeply (over "},
    {"Patterns", [] { return "match 1 { " + repeat("[", kLevels) + "x" + repeat("]", kLevels) + " => 1, _ => 2 }\n"; },
     "pattern nests too deeply (over "},
    {"Types", [] { return "let x: " + repeat("List<", kLevels) + "Int" + repeat(">", kLevels) + " = 1\n"; },
     "type nests too deeply (over "},
};

INSTANTIATE_TEST_SUITE_P(RaisedLimit, DeepSource, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vemo
