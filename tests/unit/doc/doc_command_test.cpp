// `vemo doc` through the real binary: arguments, the pages on standard output or under an
// output directory, and every failure's message and status.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../cli/run_binary.h"
#include "../project/temp_dir.h"

namespace vemo::test {
namespace {

// Runs the program in a fresh temporary directory and compares standard output, standard error and
// exit status with exact text. The table drives one parameterised test of single runs: its files
// are written first, then the command starts with that directory as its working directory, so
// relative paths in arguments and messages resolve there. The separate tests after it cover what a
// row can't express: pages left on disk, a second run over the same tree, re-export cycles and
// symbolic links.
const std::string kUsage = "usage: vemo doc <file.vemo | dir> [-o <dir>]\n";
const std::string kNoFile = "No such file or directory (os error 2)";

struct Case {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;  // relative path, content
  std::string out;
  std::string err;
  int status;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failure would dump the object's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Runs : public ::testing::TestWithParam<Case> {};

TEST_P(Runs, AnswerAsTheCommandLineSays) {
  const Case& c = GetParam();
  TempDir dir;
  for (const auto& [path, content] : c.files) dir.write(path, content);
  BinaryRun run = run_vemo_in(dir.path(), c.args);
  // These are EXPECT checks so that a wrong status still comes with both streams' differences.
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.status, c.status);
}

// The title a in the page below is the file's stem, because the rows using this pair have no
// manifest.
const std::string kA = "## A.\nexport fn a() = 1\n";
const std::string kAPage = "# a\n\n## `a()`\n\nA.\n";

// A later input replaces an earlier one, which is why --verbose, taken as an input, displaces
// a.vemo. Paths are ordered component by component, not as whole strings: a/z.vemo comes before
// a.b/c.vemo because a sorts before a.b, though a slash sorts after a dot. Directories named
// vendor are skipped and hidden ones are walked. A source or page that fails gives status 1 but
// does not hold back the pages of the others.
INSTANTIATE_TEST_SUITE_P(
    Doc, Runs,
    ::testing::Values(
        Case{"no_input", {"doc"}, {}, "", kUsage, 1},
        Case{"only_output", {"doc", "-o", "out"}, {}, "", kUsage, 1},
        Case{"empty_input", {"doc", ""}, {}, "", kUsage, 1},
        Case{"dash_o_last", {"doc", "a.vemo", "-o"}, {{"a.vemo", kA}}, "", "vemo doc: -o needs a directory\n", 1},
        Case{"long_out_last", {"doc", "--out"}, {}, "", "vemo doc: -o needs a directory\n", 1},
        Case{"unknown_option_is_the_input", {"doc", "a.vemo", "--verbose"}, {{"a.vemo", kA}}, "",
             "--verbose: can't read --verbose: " + kNoFile + "\n", 1},
        Case{"last_input_wins", {"doc", "missing.vemo", "a.vemo"}, {{"a.vemo", kA}}, kAPage, "", 0},
        Case{"output_value_taken_whatever_it_looks_like", {"doc", "-o", "-o", "a.vemo"}, {{"a.vemo", kA}},
             "wrote -o/a.md\n", "", 0},
        Case{"file_taken_whatever_its_name", {"doc", "notes.txt"}, {{"notes.txt", "export let x = 1\n"}},
             "# notes\n\n## `x`\n\n*Undocumented.*\n", "", 0},
        Case{"title_from_manifest_module", {"doc", "lib/m.vemo"},
             {{"lib/m.vemo", "export let x = 1\n"}, {"lib/vemo.json", R"({"module": "host/owner/mathlib"})"}},
             "# mathlib\n\n## `x`\n\n*Undocumented.*\n", "", 0},
        Case{"manifest_of_the_current_directory_for_a_bare_name", {"doc", "m.vemo"},
             {{"m.vemo", ""}, {"vemo.json", R"({"name": "me/tool"})"}}, "# tool\n", "", 0},
        Case{"no_source_files", {"doc", "src"}, {{"src/readme.md", ""}, {"src/vendor/x.vemo", ""}, {"src/.vemo", ""}}, "",
             "vemo doc: no .vemo files under src\n", 1},
        Case{"pages_follow_each_other_in_path_order", {"doc", "."},
             {{"b.vemo", "## B.\n"}, {"a/z.vemo", ""}, {"a.vemo", kA}, {"vendor/v.vemo", "## V.\n"},
              {".hidden/h.vemo", ""}, {"a.b/c.vemo", ""}},
             "# h\n# z\n# c\n# a\n\n## `a()`\n\nA.\n# b\n\nB.\n", "", 0},
        Case{"failing_file_does_not_stop_the_others", {"doc", "src"},
             {{"src/a.vemo", kA}, {"src/b.vemo", "let x = \n"}, {"src/c.vemo", "export * from \"./gone\"\n"},
              {"src/d.vemo", "## D.\n"}},
             kAPage + "# d\n\nD.\n",
             "src/b.vemo: Parse error: Unexpected token: 'EOF' (line 2, col 1)\n"
             "src/c.vemo: can't read src/gone.vemo: " + kNoFile + "\n",
             1},
        Case{"missing_file", {"doc", "gone.vemo"}, {}, "", "gone.vemo: can't read gone.vemo: " + kNoFile + "\n", 1},
        Case{"output_directory_blocked_by_a_file", {"doc", "a.vemo", "-o", "f/out"}, {{"a.vemo", kA}, {"f", ""}}, "",
             "vemo doc: can't create f/out: Not a directory (os error 20)\n", 1},
        Case{"page_directory_blocked_by_a_file", {"doc", "src", "-o", "out"},
             {{"src/sub/x.vemo", ""}, {"src/y.vemo", ""}, {"out/sub", ""}}, "wrote out/y.md\n",
             "vemo doc: can't create out/sub: Not a directory (os error 20)\n", 1},
        Case{"page_never_replaces_its_source", {"doc", "notes.md", "-o", "."}, {{"notes.md", "export let x = 1\n"}}, "",
             "vemo doc: can't write ./notes.md: it is the source file being documented\n", 1},
        Case{"page_blocked_by_a_directory", {"doc", "src", "-o", "out"},
             {{"src/x.vemo", ""}, {"src/y.vemo", ""}, {"out/x.md/keep", ""}}, "wrote out/y.md\n",
             "vemo doc: can't write out/x.md: Is a directory (os error 21)\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The manifest beside main.vemo titles only that page; circle.vemo has none in its own directory
// and falls back to its stem. The re-exported type appears both in main.md and on its own page.
TEST(DocOutput, MirrorsTheSourceTreeAndReplacesPages) {
  TempDir dir;
  dir.write("proj/vemo.json", R"({"module": "h/o/geo"})");
  dir.write("proj/main.vemo", "## Main.\n\n## Area.\nexport fn area(w, h = 1) = w * h\nexport * from \"./shapes/circle\"\n");
  dir.write("proj/shapes/circle.vemo", "## Round.\nexport type Circle = Circle\n");
  dir.write("proj/vendor/dep/x.vemo", "export let v = 1\n");
  dir.write("docs/main.md", "an older page");
  BinaryRun run = run_vemo_in(dir.path(), {"doc", "proj/", "-o", "docs"});
  // Stops here on failure, since the pages read below would not exist.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "wrote docs/main.md\nwrote docs/shapes/circle.md\n");
  EXPECT_EQ(dir.read("docs/main.md"),
            "# geo\n\nMain.\n\n## `area(w, h = 1)`\n\nArea.\n\n## `type Circle = Circle`\n\nRound.\n");
  EXPECT_EQ(dir.read("docs/shapes/circle.md"), "# circle\n\n## `type Circle = Circle`\n\nRound.\n");
  // Nothing but the pages: no vendor page, no temporary file left beside a page.
  std::vector<std::string> written;
  // The walk also yields directories, so shapes is listed by itself, and its order is unspecified,
  // hence the sort.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path("docs")))
    written.push_back(std::filesystem::relative(entry.path(), dir.path("docs")).string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"main.md", "shapes", "shapes/circle.md"}));

  // With a single file as input the page lands directly in the output directory, without shapes,
  // and both missing levels of deep/er are created.
  BinaryRun single = run_vemo_in(dir.path(), {"doc", "proj/shapes/circle.vemo", "--out", "deep/er"});
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(single.out, "wrote deep/er/circle.md\n");
  EXPECT_EQ(dir.read("deep/er/circle.md"), "# circle\n\n## `type Circle = Circle`\n\nRound.\n");
}

// Following a.vemo leads to b.vemo, whose own export leads back. The page must still end, with a()
// listed once and b() after it.
TEST(DocOutput, ReexportCycleBackToThePageIsSkipped) {
  TempDir dir;
  dir.write("a.vemo", "export fn a() = 1\nexport * from \"./b\"\n");
  dir.write("b.vemo", "export fn b() = 2\nexport * from \"./a\"\n");
  BinaryRun run = run_vemo_in(dir.path(), {"doc", "a.vemo"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "# a\n\n## `a()`\n\n*Undocumented.*\n\n## `b()`\n\n*Undocumented.*\n");
}

TEST(DocLinks, DirectoryLinksAreFollowedWithoutLooping) {
  TempDir dir;
  dir.write("tree/a.vemo", "## A.\n");
  dir.write("elsewhere/e.vemo", "## E.\n");
  // The first argument is the link's target, read from the directory that holds the link, so this
  // one leads to the temporary root, where elsewhere is found a second time.
  dir.symlink("..", "tree/up");               // back to an ancestor: walked once
  dir.symlink("../elsewhere", "tree/linked");  // a linked directory is documented
  BinaryRun run = run_vemo_in(dir.path(), {"doc", "tree"});
  EXPECT_EQ(run.status, 0) << run.err;
  // tree/a, tree/linked/e, then tree/up/elsewhere/e: tree/up/tree leads back into the walk.
  EXPECT_EQ(run.out, "# a\n\nA.\n# e\n\nE.\n# e\n\nE.\n");
}

// A link where a directory is needed is refused just as a plain file would be, so sub/x.md fails
// and the status is 1. A link at the page's own place does not stop the page y.md.
TEST(DocLinks, PagesNeverGoThroughALinkBelowTheOutput) {
  TempDir dir;
  dir.write("src/sub/x.vemo", "## X.\n");
  dir.mkdir("outside");
  dir.mkdir("out");
  dir.symlink("../outside", "out/sub");
  dir.write("elsewhere.md", "kept");
  dir.symlink("../elsewhere.md", "out/y.md");
  dir.write("src/y.vemo", "## Y.\n");
  BinaryRun run = run_vemo_in(dir.path(), {"doc", "src", "-o", "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "vemo doc: can't create out/sub: Not a directory (os error 20)\n");
  EXPECT_EQ(run.out, "wrote out/y.md\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path("outside")));
  // The page replaced the link itself, not the file it pointed to.
  EXPECT_EQ(dir.read("elsewhere.md"), "kept");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.path("out/y.md")));
  EXPECT_EQ(dir.read("out/y.md"), "# y\n\nY.\n");
}

}  // namespace
}  // namespace vemo::test
