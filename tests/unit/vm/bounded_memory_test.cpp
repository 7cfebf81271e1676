// Loops that make garbage every iteration run in memory that does not grow with the
// number of iterations. Each program runs twice through the real binary, the second
// time with ten times the iterations; its peak resident memory may grow only a little.
#include <gtest/gtest.h>

#include <string>

#include "../support/child_process.h"

namespace vemo {
namespace {

using testing::run_vemo_source;

struct GarbageLoop {
  const char* name;
  const char* source;  // {N} stands for the iteration count
};

void PrintTo(const GarbageLoop& loop, std::ostream* os) { *os << loop.name; }

std::string with_count(std::string source, long n) {
  for (size_t at = source.find("{N}"); at != std::string::npos; at = source.find("{N}"))
    source.replace(at, 3, std::to_string(n));
  return source;
}

class BoundedMemory : public ::testing::TestWithParam<GarbageLoop> {};

TEST_P(BoundedMemory, PeakDoesNotGrowWithIterations) {
  const long small = 20000, large = 200000;
  auto first = run_vemo_source(with_count(GetParam().source, small));
  auto second = run_vemo_source(with_count(GetParam().source, large));
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "done\n");
  // A leak of one small ring per iteration would add tens of megabytes.
  EXPECT_LT(second.peak_kb - first.peak_kb, 12 * 1024)
      << "peak " << first.peak_kb << " KB after " << small << " iterations, " << second.peak_kb << " KB after "
      << large;
}

const GarbageLoop kLoops[] = {
    {"SelfNamingFunctionAtTopLevel", "for i in 0..{N} {\n  fn g() = g\n}\nprint(\"done\")\n"},
    {"FunctionsNamingEachOther",
     "for i in 0..{N} {\n  fn a(n) = if n == 0 { 0 } else { a(n - 1) }\n  fn b(n) = a(n) + b(0)\n"
     "  if i % 2 == 0 { continue }\n}\nprint(\"done\")\n"},
    {"ClosureInTheVariableItCaptures",
     "fn run() {\n  for i in 0..{N} {\n    mut f = null\n    f = fn() f\n  }\n  \"done\"\n}\nprint(run())\n"},
    {"FunctionInABlockValue",
     "mut total = 0\nfor i in 0..{N} {\n  total = total + {\n    fn h() = h\n    1\n  }\n}\nprint(\"done\")\n"},
};

INSTANTIATE_TEST_SUITE_P(Rings, BoundedMemory, ::testing::ValuesIn(kLoops),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vemo
