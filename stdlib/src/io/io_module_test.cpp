// `print` of "std.io".
#include "io/io_module.h"

#include <gtest/gtest.h>

#include <functional>

#include "harness/std_module.h"
#include "runtime/builtins/stdout.h"
#include "runtime/value_text.h"

namespace vemo {
namespace {

Value S(const char* text) { return Value::string(std::string(text)); }

std::string printed(const std::function<void()>& body) {
  ::testing::internal::CaptureStdout();
  body();
  // Must come before the capture ends: text still buffered at that point would otherwise be
  // missing from the returned string.
  flush_stdout();
  return ::testing::internal::GetCapturedStdout();
}

TEST(StdPrint, IoExportsOnlyPrint) {
  ValueMap exports = test::std_module("std.io");
  ASSERT_EQ(exports.size(), 1u);
  const Value& print = *exports.find("print");
  EXPECT_EQ(print.as_native().name, "print");
  EXPECT_EQ(print.as_native().arity, 1u);
  EXPECT_EQ(print.as_native().accepts_named, 0);
  EXPECT_EQ(display_value(print), "<native print>");
}

TEST(StdPrint, WritesTheFirstArgumentsDisplayTextAndANewline) {
  const Value print = *test::std_module("std.io").find("print");
  // Returns nothing because ASSERT_TRUE needs a void function; a failed call therefore ends only
  // that run, and the later ones still go ahead.
  auto run = [&](std::vector<Value> args) {
    auto r = print.as_native().func(args.data(), args.size(), nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
  };
  EXPECT_EQ(printed([&] {
              // With no argument at all the call still succeeds and prints "null".
              run({});
              run({S("a"), S("b")});
              // The secret is masked even when nested in a list, and the float 1.0 shows as 1,
              // giving "[[secret], 1, null]".
              run({Value::list({Value::secret(S("pw")), Value::floating(1.0), Value::null()})});
              run({S("two\nlines")});
            }),
            "null\na\n[[secret], 1, null]\ntwo\nlines\n");
}

TEST(StdPrint, RefusesNamedArgumentsOnBothEngines) {
  test::Globals globals = {test::std_module_global("std.io")};
  test::EngineResults r = test::run_on_both_engines("io.print(\"x\", end: \"\")", globals);
  const std::string want = "error: print() is a native function and doesn't accept named arguments";
  EXPECT_EQ(r.vm, want);
  EXPECT_EQ(r.tree, want);
  std::string out = printed([&] {
    // Assigned to the outer r so the results can be checked once the capture is over.
    r = test::run_on_both_engines("io.print(\"x\", \"y\")", globals);
  });
  // One "x" line from each engine; the extra "y" is dropped without an error.
  EXPECT_EQ(out, "x\nx\n");
  EXPECT_EQ(r.vm, "Null");
  EXPECT_EQ(r.tree, "Null");
}

}  // namespace
}  // namespace vemo
