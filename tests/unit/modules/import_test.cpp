// Imports of script files and standard-library modules, and re-exports, on both engines.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/import.h"
#include "runtime/native_registry.h"
#include "runtime/value_text.h"
#include "../cli/run_binary.h"
#include "module_harness.h"

namespace vemo {
namespace {
using namespace test;

// Counts how often the module's builder has run. Nothing resets it, so it keeps growing across
// tests and engines in one process, and a test has to compare it with a value it read earlier.
std::atomic<int> modtest_inits{0};

// std.modtest: a number, and `echo`, which needs "fs:read" on its first argument.
void register_modtest() {
  // Both arrays are static so that they stay valid after this function returns, since the
  // registered policy is made from them. The 0 is the index of the first argument.
  static const uint32_t kPathArg[] = {0};
  // The row names the function by its exported name, "echo", not by "modtest_echo", the name given
  // to the native function below. Renaming the export means renaming it here too.
  static const FnCapability kRows[] = {{"fs:read", "echo", kPathArg}};
  // Two parameterized tests call this, each on two engines, so a single process may register the
  // same name up to four times.
  register_native_module(
      "std.modtest",
      [](ValueMap& exports) {
        // The builder captures nothing and reaches the counter as a namespace-level variable. It
        // counts at the start of each run, so the counter measures how often the exports were
        // built, not how often they were used.
        ++modtest_inits;
        exports.set("answer", Value::integer(42));
        exports.set("echo", make_native_fn(
                                "modtest_echo",
                                [](Value* args, size_t argc, const EnvRef&) -> Expected<Value> {
                                  // The count is checked before args[0] is read, so a call without
                                  // arguments ends in an error text instead of reading past the
                                  // arguments.
                                  if (argc != 1) return error_text("modtest.echo needs one argument");
                                  return args[0];
                                },
                                1, false));
      },
      CapabilityPolicy::per_function(kRows));
}

using ProjectFiles = std::vector<std::pair<std::string, std::string>>;

// Takes the first list by value and extends that copy, so the shared constant lists stay as they
// are and each case adds only its own hub.vemo or main.vemo.
ProjectFiles files_with(ProjectFiles files, const ProjectFiles& more) {
  files.insert(files.end(), more.begin(), more.end());
  return files;
}

// What a run prints and the message of the error that ends it.
struct Answer {
  // Compared even when the run ends in an error: ret.vemo prints "before" and then fails, and both
  // halves must match.
  std::string out;
  // Empty when the run must end without an error. The whole message is compared, not a part of it.
  std::string error;  // "{dir}" stands for the project's directory
};

// A project and what its main.vemo answers. A file whose text is "-> path" is a symbolic
// link to that path; a name ending in "/" is a directory.
struct ImportCase {
  // Shown with a failed check, which is how a failure in the shared loop is traced back to its
  // row.
  const char* name;
  // Written in the order listed. The list must hold a main.vemo, because that is the script
  // Project::run reads when no other is named.
  ProjectFiles files;
  // Holds for both engines unless `compiled` is set.
  Answer want;
  // Replaces the whole of `want`, output and error together, and only for Engine::Vm. The default
  // lets a row leave it out when both engines agree.
  std::optional<Answer> compiled = std::nullopt;  // where compiled code answers otherwise
};

// The modules the failing re-exports of hub.vemo name.
const ProjectFiles kReExportSources = {
    {"a.vemo", "export fn f() = \"a.f\"\n"},
    {"std.vemo", "export let s = 1\n"},
    {"back.vemo", "export * from \"./hub\"\n"},
    {"main.vemo", "import \"./hub\"\n"},
};

// Modules that fail as they load, each its own way.
const ProjectFiles kFailingModules = {
    {"self.vemo", "import \"./self\"\n"},
    {"ping.vemo", "import \"./pong\"\n"},
    {"pong.vemo", "import \"./ping\"\n"},
    {"ret.vemo", "print(\"before\")\nreturn 1\n"},
    {"brk.vemo", "break\n"},
    {"boom.vemo", "let a = [1]\nlet b = a[5]\n"},
    {"lexbad.vemo", "let s = \"abc\n"},
    {"parsebad.vemo", "let x = (\n)\n"},
    {"binary.vemo", "let s = \"\xff\"\n"},
    {"folder.vemo/", ""},
};

// The expected errors show how messages nest: each module that fails while loading puts its own
// prefix in front. With main importing ping, ping importing pong and pong importing ping, the
// refusal arises in pong, gains pong's prefix, then ping's, so the outermost module is read first.
// Paths in "Can't import" messages are the directory joined with the text as written plus the
// ending: "./missing" gives "{dir}/./missing.vemo", and "./.env" gives "{dir}/./.env.vemo",
// because a leading dot does not count as an ending.
const std::vector<ImportCase>& import_cases() {
  static const std::vector<ImportCase> cases = {
      {"whole module, alias and selection",
       {{"lib.vemo", "export fn double(x) = x * 2\nexport let name = \"lib\"\nlet hidden = 1\n"},
        {"sub/util.vemo", "export let where = \"sub\"\n"},
        {"main.vemo",
         "import \"./lib\"\n"
         "import \"./lib\" as other\n"
         "import \"./lib\" { double, name as label }\n"
         "import \"./sub/util.vemo\"\n"
         "print(lib.double(2))\nprint(other.name)\nprint(double(5))\nprint(label)\nprint(util.where)\n"}},
       {"4\nlib\n10\nlib\nsub\n", ""}},
      {"only exported names can be selected",
       {{"lib.vemo", "export fn double(x) = x * 2\nlet hidden = 1\n"}, {"main.vemo", "import \"./lib\" { hidden }\n"}},
       {"", "Module './lib' doesn't export 'hidden'"}},
      {"every import runs the module again with its own state",
       {{"counter.vemo", "print(\"loading counter\")\nlet mut n = 0\nexport fn bump() {\n  n = n + 1\n  n\n}\n"},
        {"main.vemo",
         "import \"./counter\" as a\nimport \"./counter\" as b\n"
         "a.bump()\na.bump()\nprint(a.bump())\nprint(b.bump())\n"}},
       {"loading counter\nloading counter\n3\n1\n", ""}},
      {"a module sees only builtins and imports from its own directory",
       {{"b.vemo", "export let where = \"top\"\n"},
        {"sub/b.vemo", "export let where = \"sub\"\n"},
        {"sub/a.vemo",
         "import \"./b\"\n"
         "export let value = b.where\n"
         "export let seen = try { private } catch (e) { \"not seen\" }\n"
         "export let counted = len([1, 2])\n"},
        {"main.vemo", "let private = 42\nimport \"./sub/a\"\nprint(a.value)\nprint(a.seen)\nprint(a.counted)\n"}},
       {"sub\nnot seen\n2\n", ""}},
      // A module loads under its resolved path, so a link binds its target's stem.
      {"the default name is the stem of the file loaded",
       {{"real/target.vemo", "export let x = \"through the link\"\n"},
        {"link.vemo", "-> real/target.vemo"},
        {"data.json", "export let v = 7\n"},
        {"tools.vemo", "export let t = \"tools\"\n"},
        {"main.vemo",
         "import \"./link\"\nprint(target.x)\n"
         "import \"./data.json\"\nprint(data.v)\n"
         "import \"tools.vemo\"\nprint(tools.t)\n"}},
       {"through the link\n7\ntools\n", ""}},
      {"module functions keep their module alive",
       {{"lib.vemo",
         "let base = 10\n"
         "fn helper(x) = x + base\n"
         "export fn add(x) = helper(x)\n"
         "export let add_one = fn(x) x + 1\n"},
        {"main.vemo", "import \"./lib\" { add, add_one }\nprint(add(1))\nprint(add_one(1))\n"}},
       {"11\n2\n", ""}},
      {"a module that rebinds a builtin changes it for itself alone",
       {{"a.vemo", "None = \"rebound\"\nlen = fn(x) 0\nexport let none = None\nexport let size = len([1, 2])\n"},
        {"b.vemo", "export let none = None\nexport let size = len([1, 2])\n"},
        {"main.vemo", "import \"./a\"\nimport \"./b\"\nprint(a.none)\nprint(a.size)\nprint(b.none)\nprint(b.size)\n"}},
       {"rebound\n0\nNone{}\n2\n", ""}},
      // Two modules declare a variant of one name with different field types; each keeps
      // checking its own.
      {"each module declares its own types",
       {{"a.vemo",
         "type P = Pt { x: Int }\n"
         "export fn assign(v) {\n  let mut p = Pt { x: 1 }\n  try {\n    p.x = v\n    \"stored\"\n  } catch (e) { e }\n}\n"},
        {"b.vemo",
         "type P = Pt { x: String }\n"
         "export fn assign(v) {\n  let mut p = Pt { x: \"s\" }\n  try {\n    p.x = v\n    \"stored\"\n  } catch (e) { e }\n}\n"},
        {"main.vemo", "import \"./a\"\nimport \"./b\"\nprint(a.assign(\"text\"))\nprint(b.assign(\"text\"))\n"}},
       {"field `x` of `Pt` expects Int, got string\nstored\n", ""}},
      {"re-exports in all three forms",
       {{"a.vemo", "export fn f() = \"a.f\"\nexport let x = 1\n"},
        {"b.vemo", "export let y = 2\n"},
        {"hub.vemo",
         "export * from \"./a\"\n"
         "export { f as g } from \"./a\"\n"
         "export import \"./b\"\n"
         "export let own = b.y + 1\n"},
        {"main.vemo", "import \"./hub\"\nprint(hub.f())\nprint(hub.g())\nprint(hub.x)\nprint(hub.y)\nprint(hub.own)\n"}},
       {"a.f\na.f\n1\n2\n3\n", ""}},
      {"a re-export wins over a name that is defined but not exported",
       {{"a.vemo", "export let f = \"from a\"\n"},
        {"hub.vemo", "let f = \"own\"\nexport * from \"./a\"\n"},
        {"main.vemo", "import \"./hub\"\nprint(hub.f)\n"}},
       {"from a\n", ""}},
      // Compiled, the program's own `export import` is an import and its other re-exports
      // are nothing; the tree-walker runs them as a module's.
      {"a program's own re-exports",
       {{"a.vemo", "export fn f() = \"a.f\"\n"},
        {"main.vemo", "export import \"./a\"\nprint(a.f())\nexport * from \"./missing\"\nprint(\"not reached\")\n"}},
       {"a.f\n", "re-export: can't resolve './missing': No such file or directory (os error 2)"},
       Answer{"a.f\nnot reached\n", ""}},
      {"a name re-exported twice by one form",
       files_with(kReExportSources, {{"hub.vemo", "export * from \"./a\"\nexport * from \"./a\"\n"}}),
       {"",
        "In module '{dir}/hub.vemo': Runtime error: re-export collision: 'f' is re-exported more than once (from "
        "./a)"}},
      {"a name selected twice",
       files_with(kReExportSources, {{"hub.vemo", "export { f, f } from \"./a\"\n"}}),
       {"",
        "In module '{dir}/hub.vemo': Runtime error: re-export collision: 'f' is re-exported more than once (from "
        "./a)"}},
      {"a name re-exported by two forms",
       files_with(kReExportSources, {{"hub.vemo", "export * from \"./a\"\nexport import \"./a\"\n"}}),
       {"",
        "In module '{dir}/hub.vemo': Runtime error: re-export collision: 'f' is re-exported more than once (from "
        "./a)"}},
      {"a name both defined and re-exported",
       files_with(kReExportSources, {{"hub.vemo", "export let f = 1\nexport * from \"./a\"\n"}}),
       {"", "In module '{dir}/hub.vemo': 'f' is both defined and re-exported"}},
      {"a re-export of a missing name",
       files_with(kReExportSources, {{"hub.vemo", "export { nope } from \"./a\"\n"}}),
       {"", "In module '{dir}/hub.vemo': Runtime error: re-export: './a' has no export 'nope'"}},
      {"a re-export of a missing file",
       files_with(kReExportSources, {{"hub.vemo", "export * from \"./missing\"\n"}}),
       {"",
        "In module '{dir}/hub.vemo': Runtime error: re-export: can't resolve './missing': No such file or directory "
        "(os error 2)"}},
      {"a re-export of a package",
       files_with(kReExportSources, {{"hub.vemo", "export * from \"pkg\"\n"}}),
       {"",
        "In module '{dir}/hub.vemo': Runtime error: re-export from a package ('pkg') is not supported yet - "
        "re-export a file path, e.g. `export * from \"./mod.vemo\"`"}},
      {"a re-export of a path without a dot",
       files_with(kReExportSources, {{"hub.vemo", "export * from \"lib/util\"\n"}}),
       {"",
        "In module '{dir}/hub.vemo': Runtime error: re-export from a package ('lib/util') is not supported yet - "
        "re-export a file path, e.g. `export * from \"./mod.vemo\"`"}},
      {"a re-export through a module that re-exports its importer",
       files_with(kReExportSources, {{"hub.vemo", "export { f } from \"./back\"\nexport fn own() = 1\n"}}),
       {"",
        "In module '{dir}/hub.vemo': Runtime error: In module '{dir}/back.vemo': Runtime error: Circular import "
        "detected: '{dir}/hub.vemo' is already being imported"}},
      {"a module that re-exports itself",
       files_with(kReExportSources, {{"hub.vemo", "export import \"./hub\"\n"}}),
       {"",
        "In module '{dir}/hub.vemo': Runtime error: Circular import detected: '{dir}/hub.vemo' is already being "
        "imported"}},
      {"a re-export of a standard name that a file shares",
       files_with(kReExportSources, {{"hub.vemo", "export * from \"std.vemo\"\n"}}),
       {"",
        "In module '{dir}/hub.vemo': Runtime error: No module called 'std.vemo' - check the name (e.g. std.json, "
        "std.http)?"}},
      // An import asks for the ".vemo" ending before the "std." prefix, a re-export (above)
      // the other way round.
      {"a file named like a standard module is a file to import",
       {{"std.vemo", "export let s = \"the file\"\n"}, {"main.vemo", "import \"std.vemo\"\nprint(std.s)\n"}},
       {"the file\n", ""}},
      {"a missing file",
       files_with(kFailingModules, {{"main.vemo", "import \"./missing\"\n"}}),
       {"", "Can't import '{dir}/./missing.vemo': No such file or directory (os error 2)"}},
      {"a missing hidden file",
       files_with(kFailingModules, {{"main.vemo", "import \"./.env\"\n"}}),
       {"", "Can't import '{dir}/./.env.vemo': No such file or directory (os error 2)"}},
      {"a path without a dot",
       files_with(kFailingModules, {{"main.vemo", "import \"lib/util\"\n"}}),
       {"", "No module called 'lib/util' - check the name (e.g. std.json, std.http)?"}},
      {"a module that imports itself",
       files_with(kFailingModules, {{"main.vemo", "import \"./self\"\n"}}),
       {"",
        "In module '{dir}/self.vemo': Runtime error: Circular import detected: '{dir}/self.vemo' is already being "
        "imported"}},
      {"two modules that import each other",
       files_with(kFailingModules, {{"main.vemo", "import \"./ping\"\n"}}),
       {"",
        "In module '{dir}/ping.vemo': Runtime error: In module '{dir}/pong.vemo': Runtime error: Circular import "
        "detected: '{dir}/ping.vemo' is already being imported"}},
      {"a module that returns",
       files_with(kFailingModules, {{"main.vemo", "import \"./ret\"\n"}}),
       {"before\n", "In module '{dir}/ret.vemo': 'return' outside of a function"}},
      {"a module that breaks",
       files_with(kFailingModules, {{"main.vemo", "import \"./brk\"\n"}}),
       {"", "In module '{dir}/brk.vemo': 'break' outside of a loop"}},
      // Both engines place the failed index at its bracket, as in the main file.
      {"a module that fails as it runs",
       files_with(kFailingModules, {{"main.vemo", "import \"./boom\"\n"}}),
       {"", "In module '{dir}/boom.vemo': Runtime error: index 5 is out of bounds (len 1) (line 2, col 10)"}},
      {"a module that does not lex",
       files_with(kFailingModules, {{"main.vemo", "import \"./lexbad\"\n"}}),
       {"", "In module '{dir}/lexbad.vemo': This string is missing its closing quote (line 2, col 1)"}},
      {"a module that does not parse",
       files_with(kFailingModules, {{"main.vemo", "import \"./parsebad\"\n"}}),
       {"", "In module '{dir}/parsebad.vemo': Parse error: Unexpected token: ')' (line 2, col 1)"}},
      {"a module that is not UTF-8",
       files_with(kFailingModules, {{"main.vemo", "import \"./binary\"\n"}}),
       {"", "Can't read module '{dir}/binary.vemo': stream did not contain valid UTF-8"}},
      {"a directory",
       files_with(kFailingModules, {{"main.vemo", "import \"./folder.vemo\"\n"}}),
       {"", "Can't read module '{dir}/folder.vemo': Is a directory (os error 21)"}},
      {"a standard module re-exported",
       {{"hub.vemo", "export * from \"std.modtest\"\n"}, {"main.vemo", "import \"./hub\" { answer }\nprint(answer)\n"}},
       {"42\n", ""}},
      {"a standard module that does not exist",
       {{"main.vemo", "import std.nosuch\n"}},
       {"", "No module called 'std.nosuch' - check the name (e.g. std.json, std.http)?"}},
      {"a standard module's missing export",
       {{"main.vemo", "import std.modtest { answer, nope }\n"}},
       {"", "Module 'std.modtest' doesn't export 'nope'"}},
      {"a plain word is a package",
       {{"main.vemo", "import json\n"}},
       {"", "import 'json': needs an vemo.json declaring it as a dependency"}},
  };
  return cases;
}

// GoogleTest makes a new fixture object for every test and engine, so files written to `p` by one
// test are not seen through another test's `p`. The table test leaves `p` alone and makes a
// project for each row.
class Imports : public testing::TestWithParam<Engine> {
 protected:
  // Reads main.vemo afresh on each call, so a test can run the same project twice and compare the
  // results.
  RunResult run() { return p.run(GetParam()); }
  Project p;
};

// Runs each TEST_P of this fixture once per engine. engine_name supplies the last part of the
// test's name, "Tree" or "Vm", so a failure tells which engine gave the wrong answer.
INSTANTIATE_TEST_SUITE_P(BothEngines, Imports, testing::Values(Engine::Tree, Engine::Vm), engine_name);

// The checks are EXPECTs, so a row that fails does not keep the later rows from running.
TEST_P(Imports, ProgramsAndWhatTheyAnswer) {
  // Must come before the loop: the rows that import std.modtest expect its exports, and without
  // the registration there would be no such module to find.
  register_modtest();
  for (const ImportCase& c : import_cases()) {
    SCOPED_TRACE(c.name);
    // A new directory for each row, because rows reuse names such as a.vemo and main.vemo with
    // other contents, and some rely on a file being absent.
    Project project;
    for (const auto& [path, text] : c.files) {
      // The name is tested first, so the text of a directory entry is ignored. Names must not be
      // empty, since back() needs a character. For a link, rfind with position 0 matches only at
      // the start, and substr(3) drops the arrow and its space: "-> real/target.vemo" leaves
      // "real/target.vemo".
      if (path.back() == '/')
        project.mkdir(path);
      else if (text.rfind("-> ", 0) == 0)
        project.symlink(text.substr(3), path);
      else
        project.write(path, text);
    }
    // `compiled` is dereferenced only after the test that it holds a value; the tree-walker gets
    // `want` even in a row that sets both.
    const Answer& want = GetParam() == Engine::Vm && c.compiled ? *c.compiled : c.want;
    RunResult r = project.run(GetParam());
    EXPECT_EQ(r.out, want.out);
    // The directory is known only once the project exists, so the placeholder is filled in here:
    // "{dir}/hub.vemo" becomes the full path of this row's file. The expected output is compared
    // without this step.
    EXPECT_EQ(r.error, project.at(want.error));
  }
}

// The program's own code that runs away from the run's evaluator (a task, a builtin's
// callback) imports from the program file's directory too, not from the working one: run
// from the project's root, app/main.vemo finds app/b.vemo, never the root's.
TEST(ProgramImports, AFunctionOfTheProgramImportsFromItsFileWhereverItRuns) {
  Project p;
  // The decoy. An import that started from the working directory would load this file and print
  // its text, so a wrong starting point shows up as a wrong answer and not as a missing file.
  p.write("b.vemo", "export let name = \"the working directory's\"\n");
  p.write("app/b.vemo", "export let name = \"beside the program\"\n");
  // The import stands inside the async function's body, so it is carried out when the task runs
  // and not as the program starts.
  const std::string task = "async fn t() {\n  import \"./b\"\n  b.name\n}\nprint(await t())\n";
  const std::string callback = "print(map([1], fn(x) {\n  import \"./b\"\n  b.name\n}))\n";
  p.write("app/main.vemo", task);
  // Kept apart from main.vemo because it adds the callback, which only the tree-walker accepts;
  // the compiled run gets the task alone.
  p.write("app/callback.vemo", task + callback);
  // Started in the project's root with a relative script path, so that the working directory and
  // the script's directory differ.
  const BinaryRun vm = run_vemo_in(p.path(), {"run", "app/main.vemo"});
  // Both streams are joined, so an unexpected message on the error stream fails the comparison as
  // well.
  EXPECT_EQ(vm.out + vm.err, "beside the program\n");
  // The compiler keeps an import out of a plain function of the program; the tree-walker
  // runs it.
  const BinaryRun tree = run_program_in(VEMO_TREE_BINARY, p.path(), {"app/callback.vemo"});
  // The second line is the list that map returns: one element in, so one callback call and one
  // name out.
  EXPECT_EQ(tree.out + tree.err, "beside the program\n[beside the program]\n");
}

// The directory itself is passed where a script's path normally goes. Imports must then start in
// that directory; taking its parent, as for a file, would look for lib.vemo one level too high.
TEST(CompiledImports, ASessionWithoutAFileImportsFromItsDirectory) {
  Project p;
  p.write("lib.vemo", "export let where = \"beside\"\n");
  RunResult r = run_vm_file(p.path(), "import \"./lib\"\nprint(lib.where)\n");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "beside\n");
}

TEST_P(Imports, ALoadThatFailedLeavesNothingBehind) {
  // After the cycle is refused, the same module imports again (no key is left in the
  // set of loads under way) and fails again the same way.
  p.write("self.vemo", "print(\"self\")\nimport \"./self\"\n");
  // Puts a module between main and the cycle, so the failure passes through two loads, ok.vemo and
  // self.vemo, and both have to be taken out of the set.
  p.write("ok.vemo", "import \"./self\" as inner\n");
  p.write("main.vemo", "import \"./ok\"\n");
  std::string first = run().error;
  // The messages must be equal in full. If the key of ok.vemo were left behind, the second run
  // would already be refused at main's import and would name ok.vemo instead of self.vemo.
  EXPECT_EQ(run().error, first);
  // Needed beside the comparison above, which would also pass if both runs gave the same unrelated
  // error or none at all.
  EXPECT_NE(first.find("Circular import detected"), std::string::npos) << first;
}

// Covers the three ways to bind a standard module: under its last segment, under an alias, and by
// selected names, one of them renamed.
TEST_P(Imports, StandardLibraryModules) {
  register_modtest();
  p.write("main.vemo",
          "import std.modtest\n"
          "import std.modtest as m\n"
          "import std.modtest { answer, echo as e }\n"
          "print(modtest.answer)\nprint(m.echo(\"hi\"))\nprint(answer)\nprint(e(\"/anywhere\"))\n");
  // Read before the run because the table test and the other engine may already have added to the
  // count.
  int before = modtest_inits;
  RunResult r = run();
  EXPECT_EQ(r.error, "");
  // The last line shows that a call needing "fs:read" on "/anywhere" goes through in this harness.
  // No such file has to exist, as echo only hands its argument back.
  EXPECT_EQ(r.out, "42\nhi\n42\n/anywhere\n");
  // The program has three import statements for the module, so the difference is 3; sharing one
  // built module among them would give 1.
  EXPECT_EQ(modtest_inits - before, 3) << "every import builds the module anew";
}

// --- the pieces the statements are built from ------------------------------------------

TEST(ImportPieces, ASelectionBindsTheNamesBeforeAMissingOne) {
  EnvRef scope = new_root_env();
  ValueMap exports;
  exports.set("a", Value::integer(1));
  exports.set("b", Value::integer(2));
  // The selection is worked through in order: "a" is bound as "first", "nope" stops it, and "b" is
  // not reached. A nullopt alias means the name is bound as it is.
  auto bound = bind_import_selection(scope, exports, {{"a", "first"}, {"nope", std::nullopt}, {"b", std::nullopt}}, "m");
  // An ASSERT, because error() on the next line is meaningful only for a failed result.
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(), "Module 'm' doesn't export 'nope'");
  // get_variable is given the bare scope, so the caller holds its lock for as long as it looks at
  // the bindings.
  std::shared_lock lock(scope->lock);
  ASSERT_TRUE(get_variable(*scope, "first"));
  EXPECT_EQ(display_value(*get_variable(*scope, "first")), "1");
  // The alias replaces the exported name; it does not bind a second one beside it.
  EXPECT_FALSE(get_variable(*scope, "a"));
  // "b" is exported, so its absence shows that the binding stopped at the missing name instead of
  // skipping it.
  EXPECT_FALSE(get_variable(*scope, "b"));
}

TEST(ImportPieces, ReExportsCollectThroughTheScopeChainAndRefuseRepeats) {
  // Two scopes, so that names collected in the outer one can be seen to count in the inner one,
  // for the listing and for the collision check alike.
  EnvRef outer = new_root_env();
  EnvRef inner = new_child_env(outer);
  ASSERT_TRUE(collect_reexports(outer, {{"a", Value::integer(1)}}, "./one"));
  ASSERT_TRUE(collect_reexports(inner, {{"b", Value::integer(2)}}, "./two"));
  {
    // The block ends the lock before the next collect_reexports call on this scope. A standard
    // shared mutex must not be locked again by a thread that already holds it.
    std::shared_lock lock(inner->lock);
    EXPECT_EQ(display_value(*get_variable(*inner, "__reexports__")), "{a: 1, b: 2}");
  }
  // The new name "c" comes before the repeated "a" on purpose for the check below: storing names
  // one by one until the collision would leave "c" behind. The repeat is found although "a" was
  // collected in the outer scope.
  auto again = collect_reexports(inner, {{"c", Value::integer(3)}, {"a", Value::integer(4)}}, "./three");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "re-export collision: 'a' is re-exported more than once (from ./three)");
  std::shared_lock lock(inner->lock);
  // "a" still has the value 1 and not 4, and "c" is absent.
  EXPECT_EQ(display_value(*get_variable(*inner, "__reexports__")), "{a: 1, b: 2}") << "a refused statement stores nothing";
}

TEST(ImportPieces, TheLoadingSetRefusesAKeyTwice) {
  // The result tells whether the key was already in the set, so false means that the load may go
  // ahead and true means a cycle.
  EXPECT_FALSE(enter_loading_module("/a/x.vemo"));
  EXPECT_TRUE(enter_loading_module("/a/x.vemo"));
  // Keys are independent: a load under way for x.vemo does not hold up y.vemo.
  EXPECT_FALSE(enter_loading_module("/a/y.vemo"));
  // One leave undoes the entry although enter was called twice, since the refused call added
  // nothing.
  leave_loading_module("/a/x.vemo");
  EXPECT_FALSE(enter_loading_module("/a/x.vemo"));
  // The set is not passed in, so it outlives this test; both keys are removed so that a later test
  // in the process does not find them.
  leave_loading_module("/a/x.vemo");
  leave_loading_module("/a/y.vemo");
}

// Takes the text after the last dot, or the whole text when there is no dot. A dot at the very end
// gives an empty name, so a caller that binds the result has to reckon with "".
TEST(ImportPieces, LastDotSegment) {
  EXPECT_EQ(last_dot_segment("std.json"), "json");
  EXPECT_EQ(last_dot_segment("std"), "std");
  EXPECT_EQ(last_dot_segment("a.b.c"), "c");
  EXPECT_EQ(last_dot_segment("trailing."), "");
}

}  // namespace
}  // namespace vemo
