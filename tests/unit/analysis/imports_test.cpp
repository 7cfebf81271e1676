// Imports checked against what the modules offer (only with a base directory), import
// targets, and the symbol lists of the language server.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../project/temp_dir.h"
#include "analysis/imports.h"
#include "analysis/symbols.h"
#include "finding_lines.h"

namespace vemo::test {
namespace {

// Feeds small programs to the analysis and compares the rendered findings with exact lists, then
// calls import resolution, the symbol lists and the unreferenced-name scan directly. The second
// argument of `finding_lines` is the base directory for import checks, and `std::nullopt` turns
// those checks off. A third argument names the directory that imported types are read from. Tests
// that need modules write them into their own `TempDir` before analysing, so a finding depends on
// which files exist at the moment of the call.
TEST(Imports, StandardModuleMembersAndSuggestions) {
  // `uper` and `uppre` are near misses of `upper` and earn a suggestion, while `zzzzzzzz`
  // resembles no member and gets none. `upper` is printed, so it stays out of the findings.
  const std::string source = "import std.string { upper, uper, uppre, zzzzzzzz }\nimport std.nosuch\nprint(upper)\n";
  // One name can carry two findings: `uper` is both unknown and unused. The four unused-import
  // findings come from the source alone, which is why four of the eight remain once the base
  // directory is gone.
  EXPECT_EQ(finding_lines(source, ""),
            (std::vector<std::string>{
                "1: unknown-member: 'std.string' has no member 'uper' - did you mean 'upper'?",
                "1: unknown-member: 'std.string' has no member 'uppre' - did you mean 'upper'?",
                "1: unknown-member: 'std.string' has no member 'zzzzzzzz'",
                "1: unused-import: imported 'uper' from 'std.string' is never used",
                "1: unused-import: imported 'uppre' from 'std.string' is never used",
                "1: unused-import: imported 'zzzzzzzz' from 'std.string' is never used",
                "2: unresolved-import: import 'std.nosuch' does not resolve",
                "2: unused-import: import 'std.nosuch' is never used",
            }));
  // Without a base directory nothing is resolved.
  EXPECT_EQ(finding_lines(source, std::nullopt).size(), 4u);
  // An arbitrary name taken from `std.defaults` is accepted, unlike one from `std.string`.
  EXPECT_EQ(finding_lines("import std.defaults { anything }\nprint(anything)\n", ""), std::vector<std::string>{});
  // Standard functions are never checked for their argument counts here.
  EXPECT_EQ(finding_lines("import std.string\nprint(string.upper(1, 2, 3))\n", ""), std::vector<std::string>{});
}

TEST(Imports, ScriptModuleMembersAndArity) {
  TempDir dir;
  // The default for `b` makes the accepted range one to two arguments. `hidden` lacks `export`, so
  // importers must see it as no member at all.
  dir.write("util.vemo", "export fn add(a, b = 0) = a + b\nfn hidden() = 1\n");
  dir.write("plain.vemo", "fn add(a) = a\n");
  // The wildcard re-export is what sets this module apart from `plain`, which also leaves its own
  // `add` unexported.
  dir.write("open.vemo", "fn add(a) = a\nexport * from \"./util\"\n");
  const std::string base = dir.path();
  EXPECT_EQ(finding_lines("import \"./util\"\nutil.add()\nutil.add(1)\nutil.add(b: 1)\nprint(util.sub)\nutil.hidden()\n", base),
            (std::vector<std::string>{
                "2: arity-mismatch: 'util.add' takes 1 to 2 argument(s), but 0 were given",
                "5: unknown-member: 'util' has no member 'sub'",
                "6: unknown-member: 'util' has no member 'hidden'",
            }));
  // A file that exports nothing has no members at all.
  EXPECT_EQ(finding_lines("import \"./plain\"\nplain.add(1)\n", base),
            std::vector<std::string>{"2: unknown-member: 'plain' has no member 'add'"});
  // A module with `export *` gets no unknown-member finding, even for a name that `util` lacks
  // too. The alias check below builds on this: if `m` still meant `open`, `m.nothing` would go
  // unreported.
  EXPECT_EQ(finding_lines("import \"./open\"\nopen.anything()\n", base), std::vector<std::string>{});
  // The later of two imports under one alias is the one checked.
  EXPECT_EQ(finding_lines("import \"./open\" as m\nimport \"./util\" as m\nprint(m.nothing)\n", base),
            std::vector<std::string>{"3: unknown-member: 'm' has no member 'nothing'"});
}

TEST(Imports, PackagesThroughTheManifest) {
  TempDir dir;
  // There is no manifest yet, so the bare name has nothing to map to. Printing `mylib` keeps an
  // unused-import finding out of the expected list.
  EXPECT_EQ(finding_lines("import mylib\nprint(mylib)\n", dir.path()),
            std::vector<std::string>{"1: unresolved-import: import 'mylib' does not resolve"});
  // Declaring the dependency is not enough: until the package's files are under `vendor`, the
  // import stays unresolved.
  dir.write("vemo.json", R"({"version": "1.0.0", "entrypoint": "main.vemo", "dependencies": {"mylib": "github.com/a/mylib@1.0.0"}})");
  EXPECT_EQ(finding_lines("import mylib\nprint(mylib)\n", dir.path()),
            std::vector<std::string>{"1: unresolved-import: import 'mylib' does not resolve"});
  // The package's own manifest picks `lib.vemo` as its entrypoint, and the exports of that file
  // become the members that `mylib.go` and `mylib.stop` are checked against.
  dir.write("vendor/github.com/a/mylib/vemo.json", R"({"version": "1.0.0", "entrypoint": "lib.vemo"})");
  dir.write("vendor/github.com/a/mylib/lib.vemo", "export fn go() = 1\n");
  EXPECT_EQ(finding_lines("import mylib\nprint([mylib.go(), mylib.stop])\n", dir.path()),
            std::vector<std::string>{"2: unknown-member: 'mylib' has no member 'stop'"});
}

// A type an import brings is the file's own to its patterns, struct literals, calls and
// annotations, whether the imports are checked (`vemo check`) or not (`vemo lint`, the
// check before a run): both give the same findings.
TEST(Imports, ImportedTypesAreTheFilesOwn) {
  TempDir dir;
  // `Corner` is left unexported on purpose while the exported `Tile` has a field of that type, so
  // the `Tile` case shows that a private field type causes no finding in the importer.
  dir.write("types.vemo",
            "export type Shape = Circle { r: Int } | Rect { w: Int, h: Int } | Dot\n"
            "type Corner = Corner { at: Int }\nexport type Tile = Tile { corner: Corner }\n");
  // Re-exports the type without declaring it, so the `hub` case has to follow one more module to
  // find the variants.
  dir.write("hub.vemo", "export { Shape } from \"./types\"\n");
  dir.write("vemo.json", R"({"version": "1.0.0", "entrypoint": "main.vemo", "dependencies": {"shapes": "github.com/a/shapes@1.0.0"}})");
  dir.write("vendor/github.com/a/shapes/vemo.json", R"({"version": "1.0.0", "entrypoint": "lib.vemo"})");
  // The package's `Shape` has no `Rect`, but the shared match names just `Circle` and `Dot`, so it
  // fits both definitions.
  dir.write("vendor/github.com/a/shapes/lib.vemo", "export type Shape = Circle { r: Int } | Dot\n");
  // The `_` arm keeps the match exhaustive whichever `Shape` is in scope. Any finding in the cases
  // that append this text therefore comes from how the import is handled.
  const std::string match = "fn f(s) = match s { Circle(r) => r, Dot => 0, _ => 1 }\nprint(f(1))\n";
  // Pairs a program with the exact findings expected of it, where an empty list means none.
  // Importing the single variant `Circle` still brings the whole type for coverage, so that case
  // must report `Rect` and `Dot` as missing.
  const struct {
    std::string source;
    std::vector<std::string> findings;
  } cases[] = {
      // Used only in patterns, a field type, a struct literal, an `ai` type.
      {"import \"./types\" { Circle, Dot }\n" + match, {}},
      {"import \"./types\" as t\n" + match, {}},
      {"import \"./types\" { Shape }\ntype Frame = Frame { s: Shape }\nprint(Frame(null))\n", {}},
      {"import \"./types\" { Rect }\nprint(Rect { w: 1, h: 2 })\n", {}},
      {"import \"./types\" as t\nprint(ai[Shape] \"a shape\")\n", {}},
      {"import \"./hub\" { Shape }\n" + match, {}},
      {"import shapes\n" + match, {}},
      // A type's name brings its variants' constructors.
      {"import \"./types\" { Shape }\nprint(Circle(1))\n", {}},
      {"import \"./types\" { Tile }\nprint(match Tile(null) { Tile(c) => c })\n", {}},
      // Fields are checked, and matches over the type must cover it.
      {"import \"./types\" { Circle }\nprint(Circle(\"five\"))\n",
       {"2: field-type-mismatch: field `r` of `Circle` expects Int, got string"}},
      {"import \"./types\" as t\nprint(Circle { r: \"five\" })\n",
       {"2: field-type-mismatch: field `r` of `Circle` expects Int, got string"}},
      {"import \"./types\" as t\nprint(t.Rect(1, \"two\"))\n",
       {"2: field-type-mismatch: field `h` of `Rect` expects Int, got string"}},
      {"import \"./types\" { Circle }\nfn f(s) = match s { Circle(r) => r }\nprint(f(1))\n",
       {"2: non-exhaustive-match: match over Shape does not cover: Rect, Dot"}},
      // A variant of a module's type is not a name of the file without its import.
      {"import \"./types\" as t\nprint(Circle(1))\n",
       {"1: unused-import: import './types' is never used", "2: undefined-variable: 'Circle' is not defined"}},
      {"import \"./types\" { Rect }\nprint(1)\n", {"1: unused-import: imported 'Rect' from './types' is never used"}},
  };
  // Each program is analysed twice, first with import checks on and then with them off but the
  // type directory given. Streaming the source identifies the failing case, since the rows have no
  // names.
  for (const auto& c : cases) {
    EXPECT_EQ(finding_lines(c.source, dir.path()), c.findings) << c.source;
    EXPECT_EQ(finding_lines(c.source, std::nullopt, dir.path()), c.findings) << c.source;
  }
}

TEST(Imports, ResolveImportFile) {
  TempDir dir;
  // The content can be empty because resolution is asked for a path, not for members.
  dir.write("lib/geo.vemo", "");
  // Both packages are declared, but just `pkg` gets a vendored manifest below, which separates a
  // named entrypoint from the fallback.
  dir.write("vemo.json", R"({"version": "1.0.0", "entrypoint": "main.vemo",
                             "dependencies": {"pkg": "github.com/a/pkg@1.0.0", "other": "github.com/a/other@1.0.0"}})");
  dir.write("vendor/github.com/a/pkg/vemo.json", R"({"version": "1.0.0", "entrypoint": "src/start.vemo"})");
  // The document itself is never written to disk: its text is passed separately, and its path
  // gives the place that relative imports start from.
  const std::string doc = dir.path("main.vemo");
  const std::string text =
      "import \"./lib/geo\" as g\nimport \"./lib/gone\"\nimport std.fs\nimport pkg\nimport other\nimport std.os { env }\n";
  // The expected path is built with the import's leading `./`, so a change that normalises the
  // result would alter this comparison.
  EXPECT_EQ(resolve_import_file(text, doc, "g"), dir.path("./lib/geo.vemo"));
  // The alias `g` replaces the module's own name, so `geo` is not bound.
  EXPECT_EQ(resolve_import_file(text, doc, "geo"), std::nullopt);
  // A relative import whose file is missing yields nothing, even though the import statement names
  // it.
  EXPECT_EQ(resolve_import_file(text, doc, "gone"), std::nullopt);
  EXPECT_EQ(resolve_import_file(text, doc, "fs"), std::nullopt);
  EXPECT_EQ(resolve_import_file(text, doc, "env"), std::nullopt);
  EXPECT_EQ(resolve_import_file(text, doc, "pkg"), dir.path("vendor/github.com/a/pkg/src/start.vemo"));
  // With no vendored manifest to name an entrypoint, the path falls back to `main.vemo`. It is
  // returned although no such file was written, unlike the missing relative import above.
  EXPECT_EQ(resolve_import_file(text, doc, "other"), dir.path("vendor/github.com/a/other/main.vemo"));
  // Text that does not parse gives no target rather than an error.
  EXPECT_EQ(resolve_import_file("let x = \n", doc, "g"), std::nullopt);
}

TEST(Symbols, DocumentSymbols) {
  // The later lines probe what counts as a new symbol: `n = 2` assigns an existing name, `z = 3`
  // introduces one, and `let add = 4` repeats a name the function already took.
  auto defs = document_symbols(
      "fn add(a, b) = a + b\nfn none() = 1\ntype Shape = Circle | Square\nconst LIMIT = 3\nlet mut n = 1\n"
      "let mut (x, y) = [1, 2]\nn = 2\nz = 3\nlet add = 4\nimport std.fs\n");
  ASSERT_TRUE(defs.ok());
  std::vector<std::string> shown;
  // Each definition is flattened to name, detail, position and numeric kind. In the rows below, 0
  // is a function, 1 a type, 2 a constant and 3 a variable, so reordering that enum breaks the
  // test.
  for (const Definition& d : defs.value())
    shown.push_back(d.name + "|" + d.detail + "|" + std::to_string(d.line) + ":" + std::to_string(d.col) + "|" +
                    std::to_string(static_cast<int>(d.kind)));
  // Eight entries come from ten lines: the reassigned `n`, the second `add` and the import add
  // nothing. `x` and `y` share 6:1 because both point at the start of their statement.
  EXPECT_EQ(shown, (std::vector<std::string>{"add|fn add(a, b)|1:1|0", "none|fn none()|2:1|0", "Shape|type Shape|3:1|1",
                                             "LIMIT|const LIMIT|4:1|2", "n|let n|5:1|3", "x|mut (x, y)|6:1|3",
                                             "y|mut (x, y)|6:1|3", "z|z|8:1|3"}));
  EXPECT_FALSE(document_symbols("let = 1\n").ok());
}

TEST(Symbols, WorkspaceWalk) {
  TempDir dir;
  dir.write("a.vemo", "fn top() = 1\n");
  dir.write("vendor/v.vemo", "fn vendored() = 1\n");
  dir.write("deep/vendor/v.vemo", "fn vendored_deep() = 1\n");
  dir.write(".hidden/h.vemo", "fn hidden() = 1\n");
  // A script that does not parse must drop out of the result without ending the walk.
  dir.write("bad.vemo", "let = \n");
  dir.write("notes.txt", "fn text() = 1\n");
  // These two files mark the depth limit: a script eight folders down is listed, one nine folders
  // down is not.
  dir.write("1/2/3/4/5/6/7/8/eight.vemo", "fn eight() = 1\n");
  dir.write("1/2/3/4/5/6/7/8/9/nine.vemo", "fn nine() = 1\n");
  std::vector<WorkspaceSymbol> found;
  // The walk starts at depth 0 and appends to `found`.
  collect_workspace_symbols(dir.path(), 0, found);
  std::vector<std::string> names;
  for (const WorkspaceSymbol& s : found) names.push_back(s.definition.name);
  // Directory order is not fixed, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"eight", "top"}));
}

// Only regular files and folders are read: a pipe named like a script would block the
// walk on its open, and a link lists its target a second time or a file from elsewhere.
TEST(Symbols, WorkspaceWalkReadsRegularFilesOnly) {
  TempDir dir;
  dir.write("a.vemo", "fn top() = 1\n");
  // The target ends in `.txt` so that it is not listed in its own right. If `linked` appeared, it
  // could have come just through a link.
  dir.write("elsewhere/real.txt", "fn linked() = 1\n");
  dir.symlink(dir.path("elsewhere/real.txt"), "link.vemo");
  dir.symlink(dir.path("a.vemo"), "again.vemo");
  dir.symlink(dir.path("elsewhere"), "linked_dir.vemo");
  // The pipe must really exist for the test to mean anything, hence the assertion on its creation.
  ASSERT_EQ(::mkfifo(dir.path("pipe.vemo").c_str(), 0600), 0);
  std::vector<WorkspaceSymbol> found;
  collect_workspace_symbols(dir.path(), 0, found);
  std::vector<std::string> listed;
  for (const WorkspaceSymbol& s : found) listed.push_back(s.path + ": " + s.definition.name);
  // Paths are compared along with names because `again.vemo` leads to the same `top` function, and
  // the name alone could not tell the two apart.
  EXPECT_EQ(listed, (std::vector<std::string>{dir.path("a.vemo") + ": top"}));
}

TEST(Symbols, UnreferencedNames) {
  const std::vector<std::string> declared = {"used", "lonely", "", "pre", "x"};
  // Names count as whole words: `prefix` is no use of `pre`, and `used_more` is none of `used`.
  // `x` appears twice, bounded by parentheses, so it counts as referenced.
  const std::string source = "let used = 1\nprint(used)\nlet lonely = used_more + prefix\nlet pre = 2\nf(x)+(x)";
  UnreferencedNames names(declared, source);
  std::vector<std::string> yielded;
  std::string name;
  while (names.next_unreferenced_name(name)) yielded.push_back(name);
  // A name found just once, at its declaration, is unreferenced. Results keep the order of
  // `declared`.
  EXPECT_EQ(yielded, (std::vector<std::string>{"lonely", "", "pre"}));
}

}  // namespace
}  // namespace vemo::test
