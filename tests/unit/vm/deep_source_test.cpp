// `vemo run` on source nested three million levels deep with the nesting limit raised
// out of the way: the run ends in the nesting error, counted up to where the evaluation
// thread's stack ran low, never in a crash.
#include <gtest/gtest.h>

#include <string>

#include "../support/child_process.h"

namespace vemo {
namespace {

using testing::run_vemo_source;

constexpr int kLevels = 3000000;

std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct DeepCase {
  const char* name;
  std::string (*source)();
  const char* first_line;  // up to the number of levels
};

void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.name; }

class DeepSource : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepSource, EndsInTheNestingError) {
  auto r = run_vemo_source(GetParam().source(), {"VEMO_MAX_PARSE_DEPTH=100000000"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The sanitizer build may note the deep unwinding on a line of its own first.
  const std::string head = GetParam().first_line;
  const size_t at = r.err.find(head);
  ASSERT_NE(at, std::string::npos) << r.err.substr(0, 300);
  EXPECT_TRUE(at == 0 || r.err[at - 1] == '\n') << r.err.substr(0, 300);
  const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
  const std::string rest = line.substr(head.size());
  EXPECT_NE(rest.find(" levels) - is a "), std::string::npos) << rest;
  EXPECT_LT(std::stoull(rest), static_cast<unsigned long long>(kLevels));
}

const DeepCase kCases[] = {
    {"Parentheses", [] { return "print(" + repeat("(", kLevels) + "1" + repeat(")", kLevels) + ")\n"; },
     "error: expression nests too deeply (over "},
    {"Lists", [] { return "print(" + repeat("[", kLevels) + "1" + repeat("]", kLevels) + ")\n"; },
     "error: expression nests too deeply (over "},
    {"Blocks", [] { return repeat("{", kLevels) + "1" + repeat("}", kLevels) + "\n"; },
     "error: block nests too deeply (over "},
    {"Negations", [] { return "print(" + repeat("-", kLevels) + "1)\n"; }, "error: expression nests too deeply (over "},
    {"Lambdas", [] { return "let f = " + repeat("fn() ", kLevels) + "1\n"; },
     "error: expression nests too deeply (over "},
    {"Patterns", [] { return "match 1 { " + repeat("[", kLevels) + "x" + repeat("]", kLevels) + " => 1, _ => 2 }\n"; },
     "error: pattern nests too deeply (over "},
    {"Types", [] { return "let x: " + repeat("List<", kLevels) + "Int" + repeat(">", kLevels) + " = 1\n"; },
     "error: type nests too deeply (over "},
};

INSTANTIATE_TEST_SUITE_P(RaisedLimit, DeepSource, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vemo
