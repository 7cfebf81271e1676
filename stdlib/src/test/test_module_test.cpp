// std.test as scripts reach it: the counters its cases move, and the texts of its
// assertions on both engines.
#include "test/test_module.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "harness/std_module.h"
#include "runtime/builtins/stdout.h"
#include "native/script_state.h"

namespace vemo {
namespace {

// GetCapturedStdout ends the capture, so the flush has to come before it; text still held in the
// runtime's buffer would otherwise be missing from the result.
std::string printed(const std::function<void()>& body) {
  ::testing::internal::CaptureStdout();
  body();
  (void)flush_stdout();
  return ::testing::internal::GetCapturedStdout();
}

// Each program runs once per engine, so every count is doubled.
TEST(StdTest, CasesAndGroupsCountEachOutcomeOnBothEngines) {
  test::Globals globals = {test::std_module_global("std.test")};
  struct Row {
    const char* source;
    const char* out;  // each engine's lines
    TestCounts counts;
  };
  // TestCounts lists passes first, then failures. In the group row "in" passes, "out" fails and
  // the group itself counts as a pass: 2 and 1 per engine, so {4, 2} for both.
  const Row rows[] = {
      {"test.case(\"a\", fn() 1)", "  ok a\n", {2, 0}},
      {"test.case(\"b\", fn() test.eq(1, 2))", "  FAIL b - Runtime error: expected 2, got 1\n", {0, 2}},
      {"test.group(\"g\", fn() { test.case(\"in\", fn() 1)\n test.case(\"out\", fn() test.fail()) })",
       "  ok in\n  FAIL out - Runtime error: test.fail\n  ok g\n", {4, 2}},
      {"async fn f() = error(\"late\")\ntest.case(\"e\", fn() await f())", "  FAIL e - Runtime error: late\n", {0, 2}},
      {"test.case(\"t\", fn() [1][5])", "  FAIL t - Runtime error: index 5 is out of bounds (len 1)\n", {0, 2}},
      {"test.case(\"c\", fn() { let x = 1 })\n test.case(\"d\", fn() 2)", "  ok c\n  ok d\n", {4, 0}},
  };
  // The counters outlive a program run, so without the reset a row would also see the counts of
  // the rows before it.
  for (const Row& row : rows) {
    test_counters_reset();
    test::EngineResults r;
    std::string out = printed([&] { r = test::run_on_both_engines(row.source, globals); });
    // A failing case still leaves Null here: its error is counted and printed, and does not become
    // the program's result.
    EXPECT_EQ(r.vm, "Null") << row.source;
    EXPECT_EQ(r.tree, "Null") << row.source;
    EXPECT_EQ(test_counters_read(), row.counts) << row.source;
    // Each engine prints the same lines: a failure in one line, wherever it happened.
    EXPECT_EQ(out, std::string(row.out) + row.out) << row.source;
  }
}

TEST(StdTest, AGroupReportsAfterItsCases) {
  test::Globals globals = {test::std_module_global("std.test")};
  test_counters_reset();
  // 0 is falsy, so the case fails while the group around it still reports ok: one pass and one
  // failure per engine, {2, 2} in total.
  std::string out = printed([&] {
    (void)test::run_on_both_engines("test.group(\"g\", fn() { test.case(\"x\", fn() test.ok(0)) })", globals);
  });
  size_t inner = out.find("  FAIL x - "), group = out.find("  ok g\n");
  // Both positions must exist before they are compared: npos is the largest size_t, so a missing
  // group line would satisfy the comparison below.
  ASSERT_NE(inner, std::string::npos) << out;
  ASSERT_NE(group, std::string::npos) << out;
  EXPECT_LT(inner, group);
  EXPECT_NE(out.find("expected a truthy value, got 0"), std::string::npos) << out;
  EXPECT_EQ(test_counters_read(), (TestCounts{2, 2}));
}

TEST(StdTest, AssertionsOutsideACaseStopTheProgram) {
  test::Globals globals = {test::std_module_global("std.test")};
  struct Row {
    const char* source;
    const char* error;
  };
  // With no case around it the assertion's error becomes the program's result, so the 5 after the
  // first row's test.eq is not reached. The empty string in the third row prints as nothing, which
  // is why that text ends after "got ".
  const Row rows[] = {
      {"test.eq(1, 2)\n 5", "error: expected 2, got 1"},
      {"test.eq([1], [2], \"list\")", "error: list: expected [2], got [1]"},
      {"test.ok(\"\", \"name\")", "error: name: expected a truthy value, got "},
      {"test.err(fn() \"fine\")", "error: expected an error, got fine"},
      {"test.fail(\"stop\")", "error: stop"},
      {"test.fail()", "error: test.fail"},
      {"test.case(5, fn() 1)", "error: test.case needs a string at position 1"},
      {"test.group(\"g\", 1)", "error: test.group needs (name, fn)"},
  };
  for (const Row& row : rows) {
    test::EngineResults r = test::run_on_both_engines(row.source, globals);
    EXPECT_EQ(r.vm, row.error) << row.source;
    EXPECT_EQ(r.tree, row.error) << row.source;
  }
}

// The caught message is the bare text; the "error: " seen in the uncaught rows is not part of it.
TEST(StdTest, CaughtAssertionsAreAssertErrors) {
  test::Globals globals = {test::std_module_global("std.test")};
  const char* source = "try { test.eq(1, 2) } catch (e) { [e.kind, e.message] }";
  test::EngineResults r = test::run_on_both_engines(source, globals);
  EXPECT_EQ(r.vm, "List([String(\"assert\"), String(\"expected 2, got 1\")])");
  EXPECT_EQ(r.tree, r.vm);
}

TEST(StdTest, CasesOnSeveralThreadsCountIntoTheSameTotals) {
  test::Globals globals = {test::std_module_global("std.test")};
  test_counters_reset();
  // Of the 200 values of j, the 40 multiples of 5 give 0 and fail, and the other 160 pass. The
  // trailing 1 makes the program's value a plain Int instead of pmap's result. An update lost
  // between threads would show as a smaller total.
  const char* source = "pmap(0..200, fn(j) test.case(\"t\", fn() test.ok(j % 5)))\n1";
  test::EngineResults r;
  (void)printed([&] { r = test::run_on_both_engines(source, globals); });
  EXPECT_EQ(r.vm, "Int(1)");
  EXPECT_EQ(r.tree, "Int(1)");
  EXPECT_EQ(test_counters_read(), (TestCounts{2 * 160, 2 * 40}));
}

}  // namespace
}  // namespace vemo
