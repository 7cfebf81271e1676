// std.string as scripts reach it: imported through the registry, unguarded, and called
// on both engines the way an import binds the module.
#include "string/string_module.h"

#include <gtest/gtest.h>

#include "harness/std_module.h"
#include "runtime/caps.h"
#include "tree/evaluator.h"

namespace vemo {
namespace {

// Checks the module at two levels. The first test takes the export map, compares each entry's
// native name with its key, and calls one method directly with a raw argument array inside a
// package context that has no grants. The second runs script snippets on the VM and the tree
// evaluator and holds both to the same printed result, so a difference between the engines fails
// at least one of the two comparisons.
TEST(StdString, ImportsTheFiftyMethodsUnguarded) {
  ValueMap exports = test::std_module("std.string");
  ASSERT_EQ(exports.size(), 50u);
  for (size_t i = 0; i < exports.size(); ++i) {
    const ValueMap::Entry& e = exports.entry_at(i);
    ASSERT_TRUE(e.value.is(Tag::NativeFn)) << e.key;
    EXPECT_EQ(e.value.as_native().name, "string_" + e.key);
  }
  // A package without a single grant still calls every method.
  PackageContextGuard in_package(std::make_shared<const PackageContext>(PackageContext{"pkg", {}}));
  std::vector<Value> args{Value::string("ab"), Value::integer(2)};
  // The null scope is fine for this method, since string_repeat ignores its environment parameter.
  auto r = exports.find("repeat")->as_native().func(args.data(), args.size(), nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->as_string(), "abab");
}

// Failures are rows like any other: their expected text is "error: " followed by the message, so
// rewording a message in the module means changing its row here.
TEST(StdString, MethodsBehaveAlikeOnBothEngines) {
  test::Globals globals = {test::std_module_global("std.string")};
  struct Row {
    const char* source;
    const char* want;
  };
  const Row rows[] = {
      {"string.upper(\"straße\")", "String(\"STRASSE\")"},
      {"string.lower(\"ΟΔΟΣ\")", "String(\"οδος\")"},
      {"string.title(\"hello wORLD\")", "String(\"Hello World\")"},
      {"string.pad_start(\"7\", 3, \"0\")", "String(\"007\")"},
      {"string.center(\"x\", 5, \"ab\")", "String(\"abxab\")"},
      {"string.substring(\"héllo\", 1, null)", "String(\"éllo\")"},
      {"string.char_at(\"héllo\", -4)", "String(\"é\")"},
      {"string.index_of(\"héllo\", \"l\")", "Int(2)"},
      {"string.last_index_of(\"héllo\", \"l\")", "Int(3)"},
      {"string.rsplit(\"a,b,c\", \",\", 1)", "List([String(\"a,b\"), String(\"c\")])"},
      {"string.partition(\"k=v=w\", \"=\")", "List([String(\"k\"), String(\"=\"), String(\"v=w\")])"},
      {"string.join(1..4, \"+\")", "String(\"1+2+3\")"},
      {"string.from_utf8(bytes(\"é\"))", "String(\"é\")"},
      {"string.is_digit(\"²½\")", "Bool(true)"},
      {"string.upper(\"a\", \"ignored\")", "String(\"A\")"},
      {"string.repeat(\"ab\", -1)", "error: string.repeat: count must not be negative"},
      {"string.partition(\"abc\", \"\")", "error: string.partition separator must be non-empty"},
      {"string.len(5)", "error: string.len needs a string, got int"},
      {"string.split(\"a,b\", \",\", limit: 1)",
       "error: string_split() is a native function and doesn't accept named arguments"},
  };
  for (const Row& row : rows) {
    // A fresh run for each row, with the same globals. The checks below use EXPECT, so one failing
    // row doesn't hide the rows after it.
    test::EngineResults r = test::run_on_both_engines(row.source, globals);
    EXPECT_EQ(r.vm, row.want) << row.source;
    EXPECT_EQ(r.tree, row.want) << row.source;
  }
}

}  // namespace
}  // namespace vemo
