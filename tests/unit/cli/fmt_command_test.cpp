// `vemo fmt` through the real binary: which files it rewrites, what it prints, its exit
// status, and that a file it cannot format is never touched.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../project/temp_dir.h"
#include "run_binary.h"

namespace vemo::test {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// One row of the table test. The row's files are written to a fresh temp directory, the real
// binary runs there with args, and its two output streams and exit status must then match exactly.
// Last, the files listed in after are read back. Because the match is exact, a row also pins the
// order of messages when several files are given, and that a file already in form gets no
// "Formatted" line.
struct Case {
  const char* name;
  std::vector<std::string> args;
  // Paths are relative to the temp directory. An entry may be there just so that its directory
  // exists: sub/keep lets ./sub/../a.vemo resolve.
  Files files;   // before the run
  // A file left out of this list is not compared, so a row that expects a file to stay untouched
  // must repeat its original content here.
  Files after;   // every file of `files` whose content must then be this
  std::string out;
  std::string err;
  // One failing file makes this 1 even when the others in the same run were rewritten.
  int status;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would dump the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kUsage = "vemo fmt needs at least one file: vemo fmt [--check] <file...>\n";
const std::string kMessy = "let x   =  1\nfn f( a ) { a+1 }\n";
const std::string kClean = "let x = 1\nfn f(a) {\n    a + 1\n}\n";
const std::string kBroken = "let x = (1\nprint(x)\n";
const std::string kDeep = "x = " + std::string(100, '-') + "1\n";
// The loop writes 99 spaced signs and the return adds the last one tight against the digit: 99 + 1
// = 100, as many as kDeep has.
std::string deep_formatted() {
  std::string out = "x = ";
  for (int i = 0; i < 99; ++i) out += "- ";
  return out + "-1\n";
}
const std::string kDeepFormatted = deep_formatted();
// The file name is part of the text, so a row that expects this must call its broken file
// bad.vemo.
const std::string kParseError = "bad.vemo: Parse error: Expected ')' here, but found 'print' (line 2, col 1)\n";

std::vector<Case> cases() {
  return {
      {"no_file", {"fmt"}, {}, {}, "", kUsage, 1},
      {"only_check", {"fmt", "--check"}, {}, {}, "", kUsage, 1},
      {"unknown_option_alone", {"fmt", "--wide"}, {}, {}, "", kUsage, 1},
      {"unknown_option_beside_a_file", {"fmt", "--wide", "a.vemo"}, {{"a.vemo", kMessy}}, {{"a.vemo", kClean}},
       "Formatted a.vemo.\n", "", 0},
      {"rewrites", {"fmt", "a.vemo", "b.vemo"}, {{"a.vemo", kMessy}, {"b.vemo", kClean}},
       {{"a.vemo", kClean}, {"b.vemo", kClean}}, "Formatted a.vemo.\n", "", 0},
      // A key keeps its quotes unless it reads back as the name it is.
      {"keys_that_are_no_names", {"fmt", "k.vemo"},
       {{"k.vemo", "let m = {\"\u00b2x\": 1, \"\u0663\": 2, \"if\": 3, \"ok\": 4}\nprint(m)\n"}},
       {{"k.vemo", "let m = { \"\u00b2x\": 1, \"\u0663\": 2, if: 3, ok: 4 }\nprint(m)\n"}}, "Formatted k.vemo.\n", "",
       0},
      {"path_as_typed", {"fmt", "./sub/../a.vemo"}, {{"a.vemo", kMessy}, {"sub/keep", ""}}, {{"a.vemo", kClean}},
       "Formatted ./sub/../a.vemo.\n", "", 0},
      {"any_file_name", {"fmt", "script.txt"}, {{"script.txt", kMessy}}, {{"script.txt", kClean}},
       "Formatted script.txt.\n", "", 0},
      {"check_reports_and_leaves_alone", {"fmt", "a.vemo", "b.vemo", "--check"}, {{"a.vemo", kMessy}, {"b.vemo", kClean}},
       {{"a.vemo", kMessy}, {"b.vemo", kClean}}, "", "a.vemo: not formatted yet (run vemo fmt to fix)\n", 1},
      {"check_of_formatted_files", {"fmt", "--check", "b.vemo"}, {{"b.vemo", kClean}}, {{"b.vemo", kClean}}, "", "", 0},
      {"parse_error_leaves_the_file_and_goes_on", {"fmt", "bad.vemo", "a.vemo"}, {{"bad.vemo", kBroken}, {"a.vemo", kMessy}},
       {{"bad.vemo", kBroken}, {"a.vemo", kClean}}, "Formatted a.vemo.\n", kParseError, 1},
      {"parse_error_under_check", {"fmt", "--check", "bad.vemo"}, {{"bad.vemo", kBroken}}, {{"bad.vemo", kBroken}}, "",
       kParseError, 1},
      {"lexer_error", {"fmt", "lex.vemo"}, {{"lex.vemo", "x = 1 ! 2\n"}}, {{"lex.vemo", "x = 1 ! 2\n"}}, "",
       "lex.vemo: Unexpected character '!' (use 'not' for negation) (line 1, col 8)\n", 1},
      {"missing_file", {"fmt", "nope.vemo"}, {}, {}, "",
       "nope.vemo: couldn't read it - No such file or directory (os error 2)\n", 1},
      {"directory", {"fmt", "dir.vemo"}, {{"dir.vemo/inner.vemo", kMessy}}, {{"dir.vemo/inner.vemo", kMessy}}, "",
       "dir.vemo: couldn't read it - Is a directory (os error 21)\n", 1},
      {"invalid_utf8", {"fmt", "bin.vemo"}, {{"bin.vemo", "x = \"\xff\"\n"}}, {{"bin.vemo", "x = \"\xff\"\n"}}, "",
       "bin.vemo: couldn't read it - the file is not valid UTF-8\n", 1},
      {"empty_file_is_left_alone", {"fmt", "--check", "e.vemo"}, {{"e.vemo", ""}}, {{"e.vemo", ""}}, "", "", 0},
      {"blank_file_becomes_empty", {"fmt", "e.vemo"}, {{"e.vemo", "\n  \n\n"}}, {{"e.vemo", ""}}, "Formatted e.vemo.\n",
       "", 0},
      {"final_line_break", {"fmt", "a.vemo", "b.vemo"}, {{"a.vemo", "x = 1"}, {"b.vemo", "x = 1\n\n\n"}},
       {{"a.vemo", "x = 1\n"}, {"b.vemo", "x = 1\n"}}, "Formatted a.vemo.\nFormatted b.vemo.\n", "", 0},
      // The parentheses of a negated negation would take it past the parser's limit: it
      // keeps none, and reads back.
      {"deep_once_formatted", {"fmt", "deep.vemo", "a.vemo"}, {{"deep.vemo", kDeep}, {"a.vemo", kMessy}},
       {{"deep.vemo", kDeepFormatted}, {"a.vemo", kClean}}, "Formatted deep.vemo.\nFormatted a.vemo.\n", "", 0},
      {"only_comments", {"fmt", "c.vemo"}, {{"c.vemo", "#one\n\n\n#  two\n"}}, {{"c.vemo", "# one\n#  two\n"}},
       "Formatted c.vemo.\n", "", 0},
  };
}

class FmtCommand : public ::testing::TestWithParam<Case> {};

TEST_P(FmtCommand, RewritesAndReports) {
  const Case& c = GetParam();
  TempDir dir;
  for (const auto& [rel, content] : c.files) dir.write(rel, content);
  // Running inside the temp directory lets rows use relative paths, and messages repeat those
  // without the directory's changing name.
  BinaryRun run = run_vemo_in(dir.path(), c.args);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.status, c.status);
  for (const auto& [rel, content] : c.after) EXPECT_EQ(dir.read(rel), content) << rel;
}

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, FmtCommand, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The new text takes the file's place in one step: the file keeps its permissions, a
// link stays a link to the rewritten file, a name as long as the system allows is no
// obstacle, and no temporary file is left behind.
TEST(FmtCommandWrite, KeepsModeAndLinks) {
  TempDir dir;
  // 250 + 5 = 255 bytes, the usual limit for one name on Linux, so a temporary name made by adding
  // to this one would be refused.
  const std::string longest = std::string(250, 'n') + ".vemo";
  dir.write(longest, kMessy);
  dir.write("a.vemo", kMessy);
  dir.write("real/b.vemo", kMessy);
  dir.symlink("real/b.vemo", "link.vemo");
  // An unusual mode, so that a replacement file created with default permissions would show up
  // below.
  ASSERT_EQ(::chmod(dir.path("a.vemo").c_str(), 0751), 0);
  BinaryRun run = run_vemo_in(dir.path(), {"fmt", "a.vemo", "link.vemo", longest});
  EXPECT_EQ(run.out, "Formatted a.vemo.\nFormatted link.vemo.\nFormatted " + longest + ".\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  struct stat st{};
  ASSERT_EQ(::stat(dir.path("a.vemo").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(dir.read("a.vemo"), kClean);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("link.vemo")));
  EXPECT_EQ(dir.read("real/b.vemo"), kClean);
  EXPECT_EQ(dir.read(longest), kClean);
  // The whole listing is compared, so a leftover temporary file fails here. The long name starts
  // with n and sorts between link.vemo and real.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.vemo", "link.vemo", longest, "real"}));
  // The link's target lives here, so a temporary file made beside it would be missed by the
  // listing above.
  EXPECT_EQ(dir.names("real"), (std::vector<std::string>{"b.vemo"}));
}

// A directory the command may not write to: the file stays as it was.
TEST(FmtCommandWrite, FailureLeavesTheFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  dir.write("ro/a.vemo", kMessy);
  // Without write permission on the directory no entry can be created or renamed in it, though the
  // file can still be read. The run therefore gets as far as writing and fails there.
  ASSERT_EQ(::chmod(dir.path("ro").c_str(), 0555), 0);
  // The mode is restored straight after the run, before the checks, because entries cannot be
  // removed from a directory that denies writing.
  BinaryRun run = run_vemo_in(dir.path(), {"fmt", "ro/a.vemo"});
  ::chmod(dir.path("ro").c_str(), 0755);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "ro/a.vemo: couldn't write it - Permission denied (os error 13)\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(dir.read("ro/a.vemo"), kMessy);
}

}  // namespace
}  // namespace vemo::test
