// Imports of script files and standard-library modules, and re-exports, on both engines.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "interpreter/modules/import.h"
#include "interpreter/modules/native_registry.h"
#include "interpreter/value_text.h"
#include "module_harness.h"

namespace vemo {
namespace {
using namespace test;

std::atomic<int> modtest_inits{0};

// std.modtest: a number, and `echo`, which needs "fs:read" on its first argument.
void register_modtest() {
  static const uint32_t kPathArg[] = {0};
  static const FnCapability kRows[] = {{"fs:read", "echo", kPathArg}};
  register_native_module(
      "std.modtest",
      [](ValueMap& exports) {
        ++modtest_inits;
        exports.set("answer", Value::integer(42));
        exports.set("echo", make_native_fn(
                                "modtest_echo",
                                [](Value* args, size_t argc, const EnvRef&) -> Expected<Value> {
                                  if (argc != 1) return error_text("modtest.echo needs one argument");
                                  return args[0];
                                },
                                1, false));
      },
      CapabilityPolicy::per_function(kRows));
}

class Imports : public testing::TestWithParam<Engine> {
 protected:
  RunResult run() { return p.run(GetParam()); }
  // The error of a program that fails, checked to have printed nothing.
  std::string failure() {
    RunResult r = run();
    EXPECT_EQ(r.out, "");
    return r.error;
  }
  Project p;
};

INSTANTIATE_TEST_SUITE_P(BothEngines, Imports, testing::Values(Engine::Tree, Engine::Vm), engine_name);

TEST_P(Imports, WholeModuleAliasAndSelection) {
  p.write("lib.vemo", "export fn double(x) = x * 2\nexport let name = \"lib\"\nlet hidden = 1\n");
  p.write("sub/util.vemo", "export let where = \"sub\"\n");
  p.write("main.vemo",
          "import \"./lib\"\n"
          "import \"./lib\" as other\n"
          "import \"./lib\" { double, name as label }\n"
          "import \"./sub/util.vemo\"\n"
          "print(lib.double(2))\nprint(other.name)\nprint(double(5))\nprint(label)\nprint(util.where)\n");
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "4\nlib\n10\nlib\nsub\n");
}

TEST(CompiledImports, ASessionWithoutAFileImportsFromItsDirectory) {
  Project p;
  p.write("lib.vemo", "export let where = \"beside\"\n");
  RunResult r = run_vm_file(p.path(), "import \"./lib\"\nprint(lib.where)\n");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "beside\n");
}

TEST_P(Imports, OnlyExportedNamesCanBeSelected) {
  p.write("lib.vemo", "export fn double(x) = x * 2\nlet hidden = 1\n");
  p.write("main.vemo", "import \"./lib\" { hidden }\n");
  EXPECT_EQ(failure(), "Module './lib' doesn't export 'hidden'");
}

TEST_P(Imports, EveryImportRunsTheModuleAgainWithItsOwnState) {
  p.write("counter.vemo", "print(\"loading counter\")\nlet mut n = 0\nexport fn bump() {\n  n = n + 1\n  n\n}\n");
  p.write("main.vemo",
          "import \"./counter\" as a\nimport \"./counter\" as b\n"
          "a.bump()\na.bump()\nprint(a.bump())\nprint(b.bump())\n");
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "loading counter\nloading counter\n3\n1\n");
}

TEST_P(Imports, AModuleSeesOnlyBuiltinsAndImportsFromItsOwnDirectory) {
  p.write("b.vemo", "export let where = \"top\"\n");
  p.write("sub/b.vemo", "export let where = \"sub\"\n");
  p.write("sub/a.vemo",
          "import \"./b\"\n"
          "export let value = b.where\n"
          "export let seen = try { private } catch (e) { \"not seen\" }\n"
          "export let counted = len([1, 2])\n");
  p.write("main.vemo", "let private = 42\nimport \"./sub/a\"\nprint(a.value)\nprint(a.seen)\nprint(a.counted)\n");
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "sub\nnot seen\n2\n");
}

TEST_P(Imports, DefaultNameIsTheStemOfTheResolvedFile) {
  p.write("real/target.vemo", "export let x = \"through the link\"\n");
  p.symlink("real/target.vemo", "link.vemo");
  p.write("data.json", "export let v = 7\n");
  p.write("tools.vemo", "export let t = \"tools\"\n");
  p.write("main.vemo",
          "import \"./link\"\nprint(target.x)\n"
          "import \"./data.json\"\nprint(data.v)\n"
          "import \"tools.vemo\"\nprint(tools.t)\n");
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "through the link\n7\ntools\n");
}

TEST_P(Imports, ModuleFunctionsKeepTheirModuleAlive) {
  p.write("lib.vemo",
          "let base = 10\n"
          "fn helper(x) = x + base\n"
          "export fn add(x) = helper(x)\n"
          "export let add_one = fn(x) x + 1\n");
  p.write("main.vemo", "import \"./lib\" { add, add_one }\nprint(add(1))\nprint(add_one(1))\n");
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "11\n2\n");
}

TEST_P(Imports, AModuleThatRebindsABuiltinChangesItForItselfAlone) {
  p.write("a.vemo", "None = \"rebound\"\nlen = fn(x) 0\nexport let none = None\nexport let size = len([1, 2])\n");
  p.write("b.vemo", "export let none = None\nexport let size = len([1, 2])\n");
  p.write("main.vemo", "import \"./a\"\nimport \"./b\"\nprint(a.none)\nprint(a.size)\nprint(b.none)\nprint(b.size)\n");
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "rebound\n0\nNone{}\n2\n");
}

TEST_P(Imports, EachModuleDeclaresItsOwnTypes) {
  // Two modules declare a variant of one name with different field types; each keeps
  // checking its own.
  const char* body =
      "export fn assign(v) {\n"
      "  let mut p = Pt { x: %s }\n"
      "  try {\n    p.x = v\n    \"stored\"\n  } catch (e) { e }\n"
      "}\n";
  char a[256], b[256];
  std::snprintf(a, sizeof a, body, "1");
  std::snprintf(b, sizeof b, body, "\"s\"");
  p.write("a.vemo", std::string("type P = Pt { x: Int }\n") + a);
  p.write("b.vemo", std::string("type P = Pt { x: String }\n") + b);
  p.write("main.vemo", "import \"./a\"\nimport \"./b\"\nprint(a.assign(\"text\"))\nprint(b.assign(\"text\"))\n");
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "field `x` of `Pt` expects Int, got string\nstored\n");
}

TEST_P(Imports, ReExportsInAllThreeForms) {
  p.write("a.vemo", "export fn f() = \"a.f\"\nexport let x = 1\n");
  p.write("b.vemo", "export let y = 2\n");
  p.write("hub.vemo",
          "export * from \"./a\"\n"
          "export { f as g } from \"./a\"\n"
          "export import \"./b\"\n"
          "export let own = b.y + 1\n");
  p.write("main.vemo", "import \"./hub\"\nprint(hub.f())\nprint(hub.g())\nprint(hub.x)\nprint(hub.y)\nprint(hub.own)\n");
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "a.f\na.f\n1\n2\n3\n");
}

TEST_P(Imports, AReExportWinsOverANameThatIsDefinedButNotExported) {
  p.write("a.vemo", "export let f = \"from a\"\n");
  p.write("hub.vemo", "let f = \"own\"\nexport * from \"./a\"\n");
  p.write("main.vemo", "import \"./hub\"\nprint(hub.f)\n");
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "from a\n");
}

TEST_P(Imports, AProgramsOwnReExportsLoadTheirSources) {
  p.write("a.vemo", "export fn f() = \"a.f\"\n");
  p.write("main.vemo", "export import \"./a\"\nprint(a.f())\nexport * from \"./missing\"\nprint(\"not reached\")\n");
  RunResult r = run();
  EXPECT_EQ(r.out, "a.f\n");
  EXPECT_EQ(r.error, "re-export: can't resolve './missing': No such file or directory (os error 2)");
}

TEST_P(Imports, FailuresOfReExports) {
  struct Case {
    std::string hub;
    std::string error;
  };
  const Case cases[] = {
      {"export * from \"./a\"\nexport * from \"./a\"\n",
       "In module '{dir}/hub.vemo': Runtime error: re-export collision: 'f' is re-exported more than once (from ./a)"},
      {"export { f, f } from \"./a\"\n",
       "In module '{dir}/hub.vemo': Runtime error: re-export collision: 'f' is re-exported more than once (from ./a)"},
      {"export * from \"./a\"\nexport import \"./a\"\n",
       "In module '{dir}/hub.vemo': Runtime error: re-export collision: 'f' is re-exported more than once (from ./a)"},
      {"export let f = 1\nexport * from \"./a\"\n", "In module '{dir}/hub.vemo': 'f' is both defined and re-exported"},
      {"export { nope } from \"./a\"\n", "In module '{dir}/hub.vemo': Runtime error: re-export: './a' has no export 'nope'"},
      {"export * from \"./missing\"\n",
       "In module '{dir}/hub.vemo': Runtime error: re-export: can't resolve './missing': No such file or directory (os "
       "error 2)"},
      {"export * from \"pkg\"\n",
       "In module '{dir}/hub.vemo': Runtime error: re-export from a package ('pkg') is not supported yet - re-export a "
       "file path, e.g. `export * from \"./mod.vemo\"`"},
      {"export * from \"lib/util\"\n",
       "In module '{dir}/hub.vemo': Runtime error: re-export from a package ('lib/util') is not supported yet - "
       "re-export a file path, e.g. `export * from \"./mod.vemo\"`"},
      {"export { f } from \"./back\"\nexport fn own() = 1\n",
       "In module '{dir}/hub.vemo': Runtime error: In module '{dir}/back.vemo': Runtime error: Circular import "
       "detected: '{dir}/hub.vemo' is already being imported"},
      {"export import \"./hub\"\n",
       "In module '{dir}/hub.vemo': Runtime error: Circular import detected: '{dir}/hub.vemo' is already being "
       "imported"},
      {"export * from \"std.vemo\"\n",
       "In module '{dir}/hub.vemo': Runtime error: No module called 'std.vemo' - check the name (e.g. std.json, "
       "std.http)?"},
  };
  p.write("a.vemo", "export fn f() = \"a.f\"\n");
  p.write("std.vemo", "export let s = 1\n");
  p.write("back.vemo", "export * from \"./hub\"\n");
  p.write("main.vemo", "import \"./hub\"\n");
  for (const Case& c : cases) {
    p.write("hub.vemo", c.hub);
    EXPECT_EQ(failure(), p.at(c.error)) << c.hub;
  }
}

TEST_P(Imports, AFileNamedLikeAStandardModule) {
  // The tree-walker tells a file by its ".vemo" before it looks for "std."; compiled
  // code hands every "std." path to the registry.
  p.write("std.vemo", "export let s = \"the file\"\n");
  p.write("main.vemo", "import \"std.vemo\"\nprint(std.s)\n");
  RunResult r = run();
  if (GetParam() == Engine::Tree) {
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out, "the file\n");
  } else {
    EXPECT_EQ(r.error, "No module called 'std.vemo' - check the name (e.g. std.json, std.http)?");
  }
}

TEST_P(Imports, FailuresOfFileImports) {
  struct Case {
    std::string main;
    std::string error;
  };
  const Case cases[] = {
      {"import \"./missing\"\n", "Can't import '{dir}/./missing.vemo': No such file or directory (os error 2)"},
      {"import \"./.env\"\n", "Can't import '{dir}/./.env.vemo': No such file or directory (os error 2)"},
      {"import \"lib/util\"\n", "No module called 'lib/util' - check the name (e.g. std.json, std.http)?"},
      {"import \"./self\"\n",
       "In module '{dir}/self.vemo': Runtime error: Circular import detected: '{dir}/self.vemo' is already being "
       "imported"},
      {"import \"./ping\"\n",
       "In module '{dir}/ping.vemo': Runtime error: In module '{dir}/pong.vemo': Runtime error: Circular import "
       "detected: '{dir}/ping.vemo' is already being imported"},
      {"import \"./ret\"\n", "In module '{dir}/ret.vemo': 'return' outside of a function"},
      {"import \"./brk\"\n", "In module '{dir}/brk.vemo': 'break' outside of a loop"},
      // Both engines place the failed index at its bracket, as in the main file.
      {"import \"./boom\"\n",
       "In module '{dir}/boom.vemo': Runtime error: index 5 is out of bounds (len 1) (line 2, col 10)"},
      {"import \"./lexbad\"\n", "In module '{dir}/lexbad.vemo': This string is missing its closing quote (line 2, col 1)"},
      {"import \"./parsebad\"\n", "In module '{dir}/parsebad.vemo': Parse error: Unexpected token: ')' (line 2, col 1)"},
      {"import \"./binary\"\n", "Can't read module '{dir}/binary.vemo': stream did not contain valid UTF-8"},
      {"import \"./folder.vemo\"\n", "Can't read module '{dir}/folder.vemo': Is a directory (os error 21)"},
  };
  p.write("self.vemo", "import \"./self\"\n");
  p.write("ping.vemo", "import \"./pong\"\n");
  p.write("pong.vemo", "import \"./ping\"\n");
  p.write("ret.vemo", "print(\"before\")\nreturn 1\n");
  p.write("brk.vemo", "break\n");
  p.write("boom.vemo", "let a = [1]\nlet b = a[5]\n");
  p.write("lexbad.vemo", "let s = \"abc\n");
  p.write("parsebad.vemo", "let x = (\n)\n");
  p.write("binary.vemo", "let s = \"\xff\"\n");
  p.mkdir("folder.vemo");
  for (const Case& c : cases) {
    p.write("main.vemo", c.main);
    RunResult r = run();
    EXPECT_EQ(r.error, p.at(c.error)) << c.main;
  }
}

TEST_P(Imports, ALoadThatFailedLeavesNothingBehind) {
  // After the cycle is refused, the same module imports again (no key is left in the
  // set of loads under way) and fails again the same way.
  p.write("self.vemo", "print(\"self\")\nimport \"./self\"\n");
  p.write("ok.vemo", "import \"./self\" as inner\n");
  p.write("main.vemo", "import \"./ok\"\n");
  std::string first = run().error;
  EXPECT_EQ(run().error, first);
  EXPECT_NE(first.find("Circular import detected"), std::string::npos) << first;
}

TEST_P(Imports, StandardLibraryModules) {
  register_modtest();
  p.write("main.vemo",
          "import std.modtest\n"
          "import std.modtest as m\n"
          "import std.modtest { answer, echo as e }\n"
          "print(modtest.answer)\nprint(m.echo(\"hi\"))\nprint(answer)\nprint(e(\"/anywhere\"))\n");
  int before = modtest_inits;
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "42\nhi\n42\n/anywhere\n");
  EXPECT_EQ(modtest_inits - before, 3) << "every import builds the module anew";
}

TEST_P(Imports, StandardLibraryReExport) {
  register_modtest();
  p.write("hub.vemo", "export * from \"std.modtest\"\n");
  p.write("main.vemo", "import \"./hub\" { answer }\nprint(answer)\n");
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "42\n");
}

TEST_P(Imports, FailuresOfStandardLibraryImports) {
  register_modtest();
  p.write("main.vemo", "import std.nosuch\n");
  EXPECT_EQ(failure(), "No module called 'std.nosuch' - check the name (e.g. std.json, std.http)?");
  // Each engine has its own words for a missing standard-library export.
  p.write("main.vemo", "import std.modtest { answer, nope }\n");
  EXPECT_EQ(failure(), GetParam() == Engine::Tree ? "Module 'std.modtest' doesn't export 'nope'"
                                                  : "Module 'std.modtest' has no export 'nope'");
}

TEST_P(Imports, APlainWordIsAPackage) {
  p.write("main.vemo", "import json\n");
  EXPECT_EQ(failure(), "import 'json': needs an vemo.json declaring it as a dependency");
}

// --- the pieces the statements are built from ------------------------------------------

TEST(ImportPieces, ASelectionBindsTheNamesBeforeAMissingOne) {
  EnvRef scope = new_root_env();
  ValueMap exports;
  exports.set("a", Value::integer(1));
  exports.set("b", Value::integer(2));
  auto bound = bind_import_selection(scope, exports, {{"a", "first"}, {"nope", std::nullopt}, {"b", std::nullopt}}, "m");
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(), "Module 'm' doesn't export 'nope'");
  std::shared_lock lock(scope->lock);
  ASSERT_TRUE(get_variable(*scope, "first"));
  EXPECT_EQ(display_value(*get_variable(*scope, "first")), "1");
  EXPECT_FALSE(get_variable(*scope, "a"));
  EXPECT_FALSE(get_variable(*scope, "b"));
}

TEST(ImportPieces, ReExportsCollectThroughTheScopeChainAndRefuseRepeats) {
  EnvRef outer = new_root_env();
  EnvRef inner = new_child_env(outer);
  ASSERT_TRUE(collect_reexports(outer, {{"a", Value::integer(1)}}, "./one"));
  ASSERT_TRUE(collect_reexports(inner, {{"b", Value::integer(2)}}, "./two"));
  {
    std::shared_lock lock(inner->lock);
    EXPECT_EQ(display_value(*get_variable(*inner, "__reexports__")), "{a: 1, b: 2}");
  }
  auto again = collect_reexports(inner, {{"c", Value::integer(3)}, {"a", Value::integer(4)}}, "./three");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "re-export collision: 'a' is re-exported more than once (from ./three)");
  std::shared_lock lock(inner->lock);
  EXPECT_EQ(display_value(*get_variable(*inner, "__reexports__")), "{a: 1, b: 2}") << "a refused statement stores nothing";
}

TEST(ImportPieces, TheLoadingSetRefusesAKeyTwice) {
  EXPECT_FALSE(enter_loading_module("/a/x.vemo"));
  EXPECT_TRUE(enter_loading_module("/a/x.vemo"));
  EXPECT_FALSE(enter_loading_module("/a/y.vemo"));
  leave_loading_module("/a/x.vemo");
  EXPECT_FALSE(enter_loading_module("/a/x.vemo"));
  leave_loading_module("/a/x.vemo");
  leave_loading_module("/a/y.vemo");
}

TEST(ImportPieces, LastDotSegment) {
  EXPECT_EQ(last_dot_segment("std.json"), "json");
  EXPECT_EQ(last_dot_segment("std"), "std");
  EXPECT_EQ(last_dot_segment("a.b.c"), "c");
  EXPECT_EQ(last_dot_segment("trailing."), "");
}

}  // namespace
}  // namespace vemo
