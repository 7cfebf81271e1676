// The bare module "std": std.io's `print` as a module value, under its own import name.
#include "std/std_module.h"

#include <gtest/gtest.h>

#include "harness/std_module.h"
#include "runtime/builtins/stdout.h"
#include "runtime/value_text.h"

namespace vemo {
namespace {

// Compares the two exports by name, arity and named-argument setting, since both modules build
// their own map.
TEST(StdBare, ExportsTheSamePrintAsIo) {
  ValueMap bare = test::std_module("std");
  ValueMap io = test::std_module("std.io");
  // "print" must be the module's sole export, so a name added to std.io would show up here.
  ASSERT_EQ(bare.size(), 1u);
  const Value* print = bare.find("print");
  ASSERT_TRUE(print && print->is(Tag::NativeFn));
  const Value& io_print = *io.find("print");
  EXPECT_EQ(print->as_native().name, io_print.as_native().name);
  EXPECT_EQ(print->as_native().arity, io_print.as_native().arity);
  EXPECT_EQ(print->as_native().accepts_named, io_print.as_native().accepts_named);
  EXPECT_EQ(display_value(*print), "<native print>");
}

// In the script `print` is the number 5, so only the module's `std.print` can still reach the
// function.
TEST(StdBare, PrintsWhereTheBuiltinIsShadowedOnBothEngines) {
  test::Globals globals = {test::std_module_global("std")};
  ::testing::internal::CaptureStdout();
  test::EngineResults r = test::run_on_both_engines("let print = 5\nstd.print(print)", globals);
  // Output still held in the runtime's buffer must be written before the capture is read. Each
  // engine prints one line, hence "5" twice.
  flush_stdout();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "5\n5\n");
  EXPECT_EQ(r.vm, "Null");
  EXPECT_EQ(r.tree, "Null");
}

}  // namespace
}  // namespace vemo
