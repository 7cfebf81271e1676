// One module file loaded: its source, its key, its export table and how its
// failures read.
#include "modules/module_loader.h"

#include <gtest/gtest.h>

#include "../project/temp_dir.h"
#include "modules/import_paths.h"
#include "runtime/scope_rings.h"
#include "tree/tree_walker.h"
#include "runtime/value_text.h"

namespace vemo {
namespace {
using test::TempDir;

// Renders a whole export table as one string, such as "{a: 1, r: 5}", so one comparison covers
// both the names and their values.
std::string exports_text(const ValueMap& exports) { return display_value(Value::map(exports)); }

TEST(ModuleNames, ParentDirectory) {
  // An empty parent and no parent are different answers: "main.vemo" gives "", while "/" and ""
  // give nullopt. The work is on the text alone, so "a/.." gives "a" with the ".." taken as an
  // ordinary last name.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/srv/app/main.vemo", "/srv/app"}, {"main.vemo", ""}, {"/main.vemo", "/"},   {"a/b/", "a"},
      {"a/..", "a"},                      {"/", std::nullopt}, {"", std::nullopt}, {"./x.vemo", "."},
  };
  for (const auto& [path, parent] : cases) EXPECT_EQ(module_parent_dir(path), parent) << path;
}

TEST(ModulePaths, JoinAndDefaultExtension) {
  // Joining does not normalize, so the "./" stays in the result. An absolute second path replaces
  // the base, and an empty base adds no slash, which would have turned a relative path into one
  // from the root.
  EXPECT_EQ(join_path("/srv", "./lib"), "/srv/./lib");
  EXPECT_EQ(join_path("/srv/", "lib"), "/srv/lib");
  EXPECT_EQ(join_path("/srv", "/opt/x.vemo"), "/opt/x.vemo");
  EXPECT_EQ(join_path("", "./lib"), "./lib");
  // The extension is looked for in the last name alone: the dot in "/a.b/lib" does not count, nor
  // does the leading dot of ".env". Paths ending in ".." or a slash come back unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"./lib", "./lib.vemo"},           {"./.env", "./.env.vemo"},       {"./data.json", "./data.json"},
      {"/a.b/lib", "/a.b/lib.vemo"},     {"./x.vemo", "./x.vemo"},        {"/srv/..", "/srv/.."},
      {"/srv/", "/srv/"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(with_vemo_extension(path), want) << path;
}

class Loading : public testing::Test {
 protected:
  // Modules run on the tree-walker, as a program's run installs it.
  void SetUp() override { install_tree_walker(); }
  // Loads `rel` through its key, as an import does.
  Expected<LoadedModule> load(std::string_view rel, SyntaxErrors syntax = SyntaxErrors::Quoted) {
    // A file that does not exist fails here with the resolver's text, before load_module is
    // reached.
    auto key = resolve_module_path(dir.path(rel));
    if (!key) return ErrorText{key.error()};
    auto loaded = load_module(*key, syntax);
    // Runs after a failed load as well as a good one, while `loaded` still holds the exports.
    sweep_escaped_scopes();
    return loaded;
  }
  // value() throws when the path does not resolve, so a test must write the file before asking for
  // its key.
  std::string key(std::string_view rel) { return resolve_module_path(dir.path(rel)).value(); }
  TempDir dir;
};

TEST_F(Loading, OnlyExportedNonHiddenNamesAreExported) {
  // The two leading underscores of `__hidden` outweigh its `export`, while the single one of `_x`
  // does not. An exported type brings in its variants, here Circle and Dot.
  dir.write("m.vemo",
            "export let a = 1\n"
            "let b = 2\n"
            "export let __hidden = 3\n"
            "export let _x = 4\n"
            "export type Shape = Circle { r: int } | Dot\n");
  auto m = load("m.vemo");
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->exports.contains("a"));
  EXPECT_TRUE(m->exports.contains("_x"));
  EXPECT_TRUE(m->exports.contains("Circle"));
  EXPECT_TRUE(m->exports.contains("Dot"));
  EXPECT_FALSE(m->exports.contains("b"));
  EXPECT_FALSE(m->exports.contains("__hidden"));
  // The list of exported names is itself a binding of the module, so it has to be kept out of the
  // table.
  EXPECT_FALSE(m->exports.contains("__exports__"));
}

TEST_F(Loading, AModuleWithoutExportsExportsNothing) {
  dir.write("plain.vemo", "let a = 1\nfn f() = a\n");
  auto m = load("plain.vemo");
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->exports.empty());
}

TEST_F(Loading, ExportNamesAreReadFromTheHiddenList) {
  // "__exports__" is an ordinary binding: what it holds when the run ends decides.
  dir.write("listed.vemo", "let a = 1\nlet b = 2\n__exports__ = [\"b\", \"missing\"]\n");
  // A string where a list belongs is not an error and is not read as one name: the load succeeds
  // with an empty table.
  dir.write("junk.vemo", "let a = 1\n__exports__ = \"a\"\n");
  auto listed = load("listed.vemo");
  ASSERT_TRUE(listed) << listed.error();
  // "missing" is listed but bound to nothing, and is dropped without failing the load; `a` is
  // bound but not listed.
  EXPECT_EQ(exports_text(listed->exports), "{b: 2}");
  auto junk = load("junk.vemo");
  ASSERT_TRUE(junk) << junk.error();
  EXPECT_TRUE(junk->exports.empty());
}

TEST_F(Loading, ReExportsJoinTheExportTable) {
  dir.write("m.vemo", "export let a = 1\n__reexports__ = {r: 5}\n");
  dir.write("clash.vemo", "export let a = 1\n__reexports__ = {a: 5}\n");
  auto m = load("m.vemo");
  ASSERT_TRUE(m) << m.error();
  // `r` has no binding in the module; its name and value come straight from the map.
  EXPECT_EQ(exports_text(m->exports), "{a: 1, r: 5}");
  auto clash = load("clash.vemo");
  ASSERT_FALSE(clash);
  // A name on both sides fails the whole load, so neither the 1 nor the 5 wins silently.
  EXPECT_EQ(clash.error(), "In module '" + key("clash.vemo") + "': 'a' is both defined and re-exported");
}

TEST_F(Loading, FailuresNameTheModule) {
  dir.write("lex.vemo", "let s = \"secret text\n");
  dir.write("parse.vemo", "let password = hunter2 +\n");
  dir.write("run.vemo", "let a = [1]\nlet b = a[5]\n");
  dir.write("cont.vemo", "continue\n");
  // The first byte opens a two-byte UTF-8 sequence that the second does not complete, so the file
  // counts as unreadable and not as a syntax error.
  dir.write("bytes.vemo", "\xc3\x28");
  struct Case {
    std::string rel;
    std::string error;
  };
  const Case cases[] = {
      {"lex.vemo", "In module '{key}': This string is missing its closing quote (line 2, col 1)"},
      {"parse.vemo", "In module '{key}': Parse error: Unexpected token: 'EOF' (line 2, col 1)"},
      {"run.vemo", "In module '{key}': Runtime error: index 5 is out of bounds (len 1) (line 2, col 10)"},
      {"cont.vemo", "In module '{key}': 'continue' outside of a loop"},
      {"bytes.vemo", "Can't read module '{key}': stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    std::string want = c.error;
    // Fills in the real key, which depends on the temporary directory. Each row must hold "{key}",
    // since find would otherwise return npos and replace would throw.
    want.replace(want.find("{key}"), 5, key(c.rel));
    auto m = load(c.rel);
    ASSERT_FALSE(m) << c.rel;
    EXPECT_EQ(m.error(), want);
  }
  // Goes straight to load_module, because resolving a key for a missing file would fail first.
  auto missing = load_module(dir.path("none.vemo"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Can't read module '" + dir.path("none.vemo") + "': No such file or directory (os error 2)");
}

// Beside its text, a load whose code failed gives the module's own error: where in the
// module, the calls inside it, and the text that ran.
TEST_F(Loading, ARunFailureKeepsTheModulesOwnError) {
  const std::string source = "let a = [1]\nfn at(i) = a[i]\nlet b = at(5)\n";
  dir.write("run.vemo", source);
  dir.write("parse.vemo", "let x =\n");
  std::shared_ptr<const EvalError> cause;
  auto failed = load_module(key("run.vemo"), SyntaxErrors::Quoted, &cause);
  sweep_escaped_scopes();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "In module '" + key("run.vemo") +
                                "': Runtime error: index 5 is out of bounds (len 1) (line 2, col 13)\n"
                                "  Call stack (most recent first):\n"
                                "    1. at (line 3, col 9)");
  ASSERT_TRUE(cause);
  EXPECT_EQ(cause->message, "index 5 is out of bounds (len 1)");
  ASSERT_TRUE(cause->position && cause->file);
  EXPECT_EQ(cause->position->line, 2u);
  EXPECT_EQ(cause->position->col, 13u);
  // Outside the working directory the module goes by its whole key.
  EXPECT_EQ(cause->file->name, key("run.vemo"));
  EXPECT_EQ(cause->file->text, source);
  // The stack runs from the outermost call inwards and starts with the import itself, which the
  // printed call stack above leaves out.
  ASSERT_EQ(cause->stack.size(), 2u);
  EXPECT_EQ(cause->stack[0].name, "<import>");
  EXPECT_EQ(cause->stack[0].line, 0u) << "the engine that ran the import places it";
  EXPECT_EQ(cause->stack[1].name, "at");
  EXPECT_EQ(cause->stack[1].line, 3u);
  EXPECT_EQ(cause->stack[1].file, cause->file);
  // Nothing of a module that does not parse ran: no error of its own.
  std::shared_ptr<const EvalError> none;
  EXPECT_FALSE(load_module(key("parse.vemo"), SyntaxErrors::Quoted, &none));
  EXPECT_FALSE(none);
}

TEST_F(Loading, SyntaxErrorsOfAFileNotOursGiveThePositionOnly) {
  dir.write("lex.vemo", "let s = \"secret text\n");
  dir.write("parse.vemo", "let password = hunter2 +\n");
  dir.write("fine.vemo", "export let a = 1\n");
  // The quoted form would repeat words of the source, such as an unexpected token. Here lexer and
  // parser failures shrink to the same wording and a position.
  auto lex = load("lex.vemo", SyntaxErrors::PositionOnly);
  ASSERT_FALSE(lex);
  EXPECT_EQ(lex.error(), "In module '" + key("lex.vemo") + "': syntax error (line 2, col 1)");
  auto parse = load("parse.vemo", SyntaxErrors::PositionOnly);
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error(), "In module '" + key("parse.vemo") + "': syntax error (line 2, col 1)");
  // The mode changes how a failure reads, not whether a valid file loads.
  auto fine = load("fine.vemo", SyntaxErrors::PositionOnly);
  ASSERT_TRUE(fine) << fine.error();
}

TEST_F(Loading, KeysAreCanonical) {
  dir.write("a/m.vemo", "export let a = 1\n");
  dir.symlink("a/m.vemo", "link.vemo");
  std::string canonical = key("a/m.vemo");
  // Dot segments and links both resolve away, so one file has one key by each of these routes.
  EXPECT_EQ(resolve_module_path(dir.path("a/../a/./m.vemo")).value(), canonical);
  EXPECT_EQ(resolve_module_path(dir.path("link.vemo")).value(), canonical);
  auto missing = resolve_module_path(dir.path("a/none.vemo"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // The length is given because a string built from the literal alone would end at the NUL and
  // hold just "a".
  auto nul = resolve_module_path(std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "file name contained an unexpected NUL byte");
}

}  // namespace
}  // namespace vemo
