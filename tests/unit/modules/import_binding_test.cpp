// The name each form of import binds, as every reader of a program sees it: both engines
// bind it, `vemo check` and `vemo lint` take it as the name defined and used, and the
// language server goes from it to the imported file. One row an import form.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../analysis/finding_lines.h"
#include "../cli/run_binary.h"
#include "analysis/imports.h"
#include "lib/std_modules.h"
#include "lsp/handlers.h"
#include "package_project.h"
#include "parser/import_names.h"
#include "support/json_tree.h"

namespace vemo {
namespace {
using namespace test;

// What a run prints and the error it ends with, "" when none.
struct Ran {
  std::string out;
  std::string error;
};

struct BindingRow {
  std::string program;  // main.vemo
  std::string binding;  // the name the import binds
  std::string out;      // what both engines print
  std::string error;    // the error both engines end with, "" when none
  std::vector<std::string> lint;   // the findings without a base directory
  std::vector<std::string> check;  // with the project's directory as the base
  std::optional<std::string> file = std::nullopt;  // where the language server goes from the binding
  // Where the tree-walker answers otherwise: it runs a re-export as a module's, while the
  // program's own compiles to an import, or to nothing.
  std::optional<Ran> walked = std::nullopt;
};

const char* const kPackageReExport =
    "re-export from a package ('pkg') is not supported yet - re-export a file path, e.g. `export * from "
    "\"./mod.vemo\"`";

const std::vector<BindingRow>& binding_rows() {
  static const std::vector<BindingRow> rows = {
      {"import std.fs\nprint(fs.join(\"a\", \"b\"))\n", "fs", "a/b\n", "", {}, {}},
      {"import std.fs as f\nprint(f.join(\"a\", \"b\"))\n", "f", "a/b\n", "", {}, {}},
      {"import std.fs { join }\nprint(join(\"a\", \"b\"))\n", "join", "a/b\n", "", {}, {}},
      {"import \"./util.vemo\"\nprint(util.name)\n", "util", "util\n", "", {}, {}, "./util.vemo"},
      {"import \"./util\"\nprint(util.name)\n", "util", "util\n", "", {}, {}, "./util.vemo"},
      {"import \"util.vemo\"\nprint(util.name)\n", "util", "util\n", "", {}, {}, "util.vemo"},
      {"import \"./util.vemo\" as u\nprint(u.name)\n", "u", "util\n", "", {}, {}, "./util.vemo"},
      {"import \"./util.vemo\" { name as n }\nprint(n)\n", "n", "util\n", "", {}, {}},
      {"import \"./sub/util.vemo\"\nprint(util.name)\n", "util", "sub util\n", "", {}, {}, "./sub/util.vemo"},
      {"import \"./sub/../sub/util\"\nprint(util.name)\n", "util", "sub util\n", "", {}, {}, "./sub/../sub/util.vemo"},
      // A module loads under its resolved path: a link binds the name of its target.
      {"import \"./link\"\nprint(util.name)\n", "util", "sub util\n", "", {}, {}, "./link.vemo"},
      {"import \"./link\" as l\nprint(l.name)\n", "l", "sub util\n", "", {}, {}, "./link.vemo"},
      // A hidden file binds its whole name, which only an alias makes usable.
      {"import \".hidden\" as h\nprint(h.name)\n", "h", "hidden\n", "", {}, {}, ".hidden.vemo"},
      // The program's `export import` is an `import`: a package, a file named like a
      // standard module and a link bind as the import does, and a missing file is one to
      // check; a module's `export import` binds the stem of the path as written.
      {"export import \"./util.vemo\"\nprint(util.name)\n", "util", "util\n", "", {}, {}},
      {"export import pkg\nprint(pkg.name)\n", "pkg", "pkg\n", "", {}, {}, std::nullopt, Ran{"", kPackageReExport}},
      {"import \"std.vemo\"\nprint(std.name)\n", "std", "std file\n", "", {}, {}, "std.vemo"},
      {"export import \"std.vemo\"\nprint(std.name)\n",
       "std",
       "std file\n",
       "",
       {},
       {},
       std::nullopt,
       Ran{"", "No module called 'std.vemo' - check the name (e.g. std.json, std.http)?"}},
      {"export import \"./link\"\nprint(util.name)\n",
       "util",
       "sub util\n",
       "",
       {},
       {},
       std::nullopt,
       Ran{"", "Undefined variable 'util' - is it defined, in scope, and spelled right?"}},
      {"export import \"./missing\"\nprint(1)\n",
       "missing",
       "",
       "Can't import '{dir}/./missing.vemo': No such file or directory (os error 2)",
       {},
       {"1: unresolved-import: import './missing' does not resolve"},
       std::nullopt,
       Ran{"", "re-export: can't resolve './missing': No such file or directory (os error 2)"}},
      {"import pkg\nprint(pkg.name)\n", "pkg", "pkg\n", "", {}, {}, "vendor/github.com/acme/lib/lib.vemo"},
      {"import pkg as p\nprint(p.name)\n", "p", "pkg\n", "", {}, {}, "vendor/github.com/acme/lib/lib.vemo"},
      // Neither a file nor a package: nothing loads, and the loader's name would be the
      // whole path; the analysis reads such a path as naming its last part, so only
      // `vemo check`, which resolves imports, finds fault with it.
      {"import \"sub/util\"\nprint(util.name)\n",
       "sub/util",
       "",
       "No module called 'sub/util' - check the name (e.g. std.json, std.http)?",
       {},
       {"1: unresolved-import: import 'sub/util' does not resolve"}},
      {"import \"team/tool\"\nprint(tool.name)\n",
       "team/tool",
       "",
       "No module called 'team/tool' - check the name (e.g. std.json, std.http)?",
       {},
       {"1: unresolved-import: import 'team/tool' does not resolve"}},
      // A path ending in ".vemo" is a file to `import`, even when it begins "std."; its
      // name, "std.util", is reached through an alias.
      {"import \"std.util.vemo\" as u\nprint(u.name)\n", "u", "std util\n", "", {}, {}, "std.util.vemo"},
      {"import \"std.util.vemo\"\nprint(1)\n",
       "std.util",
       "1\n",
       "",
       {"1: unused-import: import 'std.util.vemo' is never used"},
       {"1: unused-import: import 'std.util.vemo' is never used"},
       "std.util.vemo"},
      // A re-export asks for the standard module first; in the program's own file it
      // loads nothing, and the analysis resolves no re-export.
      {"export * from \"std.util.vemo\"\nprint(1)\n",
       "std.util",
       "1\n",
       "",
       {},
       {},
       std::nullopt,
       Ran{"", "No module called 'std.util.vemo' - check the name (e.g. std.json, std.http)?"}},
      {"export { name } from \"./missing\"\nexport * from \"pkg\"\nprint(1)\n", "name", "1\n", "", {}, {},
       std::nullopt, Ran{"", "re-export: can't resolve './missing': No such file or directory (os error 2)"}},
  };
  return rows;
}

class ImportBindings : public testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    register_std_modules();
    p.write("util.vemo", "export let name = \"util\"\n");
    p.write("sub/util.vemo", "export let name = \"sub util\"\n");
    p.write(".hidden.vemo", "export let name = \"hidden\"\n");
    p.write("std.util.vemo", "export let name = \"std util\"\n");
    p.write("std.vemo", "export let name = \"std file\"\n");
    p.symlink("sub/util.vemo", "link.vemo");
    p.vendor("", kLib, {{"lib.vemo", "export let name = \"pkg\"\n"}});
    p.pin("", kLib);
    p.declare({{"pkg", kLib, {}}});
  }
  PackageProject p;
};

INSTANTIATE_TEST_SUITE_P(BothEngines, ImportBindings, testing::Values(Engine::Tree, Engine::Vm), engine_name);

TEST_P(ImportBindings, EveryReaderSeesTheNameTheRunBinds) {
  for (const BindingRow& row : binding_rows()) {
    SCOPED_TRACE(row.program);
    p.write("main.vemo", row.program);
    RunResult run = p.run(GetParam());
    const Ran want = GetParam() == Engine::Tree && row.walked ? *row.walked : Ran{row.out, row.error};
    EXPECT_EQ(run.out, want.out);
    EXPECT_EQ(run.error.substr(0, run.error.find('\n')), p.at(want.error));
    EXPECT_EQ(finding_lines(row.program, std::nullopt, p.path()), row.lint);
    EXPECT_EQ(finding_lines(row.program, p.path()), row.check);
    const std::optional<std::string> file = resolve_import_file(row.program, p.path("main.vemo"), row.binding);
    EXPECT_EQ(file, row.file ? std::optional<std::string>(p.path(*row.file)) : std::nullopt);
  }
}

// The rule itself, on paths whose files need not exist.
TEST(ImportBindingName, FilesByTheirLastNameOthersAfterTheirLastDot) {
  const std::pair<std::string, std::string> rows[] = {
      {"./shapes/geometry.vemo", "geometry"}, {"../util", "util"},      {"/srv/app/util.vemo", "util"},
      {"util.vemo", "util"},                   {"./my.utils.vemo", "my.utils"}, {"./.config", ".config"},
      {".env.vemo", ".env"},                   {"./dir/", "dir"},          {"./x.vemo/.", "x"},
      {"./trailing.", "trailing"},            {"../..", "../.."},         {"..", ".."},
      {".", "."},                              {"/", "/"},                 {"std.fs", "fs"},
      {"std", "std"},                          {"mylib", "mylib"},        {"team/tool", "team/tool"},
      {"sub/util", "sub/util"},                {"a.b.c", "c"},            {"", ""},
  };
  for (const auto& [path, name] : rows) EXPECT_EQ(import_binding_name(path), name) << path;
  for (const char* path : {"./a", "../a", "/a", ".a", "a.vemo", "x/a.vemo"}) EXPECT_TRUE(is_file_import(path)) << path;
  for (const char* path : {"", "a", "std.fs", "team/tool", "vemo", "a.vem"}) EXPECT_FALSE(is_file_import(path)) << path;
}

// From the importing file's directory: a file that exists by the file its links lead to,
// whether the link is the file or a directory on its way; anything else as written.
TEST(ImportBindingName, AnExistingFileByTheFileItsLinksLeadTo) {
  TempDir dir;
  dir.write("lib/real.vemo", "");
  dir.write("lib/plain.vemo", "");
  dir.symlink("real.vemo", "lib/linked.vemo");
  dir.symlink("lib", "shelf");
  dir.symlink("lib/real.vemo", "odd.name");
  const std::pair<std::string, std::string> rows[] = {
      {"./lib/linked", "real"},     {"./lib/linked.vemo", "real"}, {"lib/linked.vemo", "real"},
      {"./shelf/plain", "plain"},   {"./shelf/linked", "real"},    {"./odd.name", "real"},
      {"./lib/missing", "missing"}, {dir.path("lib/linked.vemo"), "real"},
      {"std.fs", "fs"},             {"lib", "lib"},
  };
  for (const auto& [path, name] : rows) EXPECT_EQ(import_binding_name(path, dir.path()), name) << path;
  // Another directory holds no such files: the path as written.
  EXPECT_EQ(import_binding_name("./lib/linked", dir.path("lib")), "linked");
}

// `vemo run` (its check before the run included), `vemo check`, `vemo lint` and the
// language server's diagnostics all take the name of a linked module's target, from the
// importing file's own directory rather than the working one.
TEST(ImportBindingName, EveryCommandBindsTheNameOfALinksTarget) {
  Project p;
  p.write("lib/real.vemo", "export let name = \"real\"\n");
  p.symlink("real.vemo", "lib/linked.vemo");
  const std::string program = "import \"../lib/linked\"\nprint(real.name)\n";
  p.write("app/main.vemo", program);
  const BinaryRun run = run_vemo_in(p.path(), {"run", "app/main.vemo"});
  EXPECT_EQ(run.out, "real\n");
  EXPECT_EQ(run.err, "");
  const BinaryRun check = run_vemo_in(p.path(), {"check", "app/main.vemo"});
  EXPECT_EQ(check.out + check.err, "");
  EXPECT_EQ(check.status, 0);
  const BinaryRun lint = run_vemo_in(p.path(), {"lint", "app/main.vemo"});
  EXPECT_EQ(lint.out + lint.err, "app/main.vemo: no issues found\n");
  EXPECT_EQ(json_tree_text(lsp::document_diagnostics(program, p.path("app/main.vemo"))), "[]");
}

// The program's `export import` answers as its `import` does through `vemo run` (its check
// before the run included) and `vemo check`, whose member checks go through the binding.
TEST(ProgramExportImport, AnswersAsItsImportThroughEveryCommand) {
  PackageProject p;
  p.vendor("", kLib, {{"lib.vemo", "export let name = \"pkg\"\n"}});
  p.pin("", kLib);
  p.declare({{"pkg", kLib, {}}});
  p.write("std.vemo", "export let name = \"std file\"\n");
  p.write("sub/util.vemo", "export let name = \"sub util\"\n");
  p.symlink("sub/util.vemo", "link.vemo");
  struct Row {
    std::string path;
    std::string binding;
    std::string out;    // of `vemo run`
    std::string check;  // of `vemo check`, with a misspelt member
  };
  const Row rows[] = {
      {"pkg", "pkg", "pkg\n", "main.vemo:3: unknown-member: 'pkg' has no member 'nme' - did you mean 'name'?\n"},
      {"\"std.vemo\"", "std", "std file\n",
       "main.vemo:3: unknown-member: 'std' has no member 'nme' - did you mean 'name'?\n"},
      {"\"./link\"", "util", "sub util\n",
       "main.vemo:3: unknown-member: 'util' has no member 'nme' - did you mean 'name'?\n"},
  };
  for (const Row& row : rows) {
    for (const char* form : {"import ", "export import "}) {
      SCOPED_TRACE(form + row.path);
      const std::string program = form + row.path + "\nprint(" + row.binding + ".name)\n";
      p.write("main.vemo", program);
      const BinaryRun run = run_vemo_in(p.path(), {"run", "main.vemo"});
      EXPECT_EQ(run.out + run.err, row.out);
      EXPECT_EQ(run.status, 0);
      p.write("main.vemo", program + "print(" + row.binding + ".nme)\n");
      const BinaryRun check = run_vemo_in(p.path(), {"check", "main.vemo"});
      EXPECT_EQ(check.out + check.err, row.check);
      EXPECT_EQ(check.status, 1);
    }
  }
}

}  // namespace
}  // namespace vemo
