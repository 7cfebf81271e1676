// The test command on scratch directories: which files it finds and in what order, what
// it prints for each, the summary and the exit status.
#include "test_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "../project/temp_dir.h"
#include "runtime/builtins/stdout.h"
#include "native/script_state.h"

namespace vemo {
namespace {

using test::TempDir;

// One case that passes, printed as "  ok fine". The tests also write it into files that must be
// passed over, so a file picked up by mistake adds a line and raises the counts.
constexpr const char* kPassing = "import std.test\ntest.case(\"fine\", fn() test.eq(1, 1.0))\n";

struct CommandRun {
  // The value `run_test_command` returned, not a process status: the command runs inside the test
  // process.
  int status;
  std::string out;  // the summary's seconds replaced by "T"
  std::string err;
};

// Runs the command with `dir` as the current directory.
CommandRun captured(const TempDir& dir, const std::vector<std::string>& args) {
  // Saved as an absolute path, so that the last `chdir` works from inside the scratch directory.
  // The current directory belongs to the whole process, and the next test would otherwise start in
  // this one's.
  std::string here = std::filesystem::current_path().string();
  EXPECT_EQ(::chdir(dir.path().c_str()), 0);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int status = run_test_command(args);
  (void)flush_stdout();
  // The flush has to come first: text still waiting in the runtime's own output buffer would be
  // missing from the capture.
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(::chdir(here.c_str()), 0);
  return {status, out, err};
}

// The same for a run that reaches its summary.
CommandRun run_in(const TempDir& dir, const std::vector<std::string>& args) {
  CommandRun r = captured(dir, args);
  // Turns "(0.03s)" at the end into "(Ts)". "(0.1s)" or "(0.123s)" doesn't match, so the format of
  // the time is tested too.
  static const std::regex seconds(R"(\(\d+\.\d\ds\)\n$)");
  std::string timed = std::regex_replace(r.out, seconds, "(Ts)\n");
  // A match always changes the text, so equal strings mean that no summary ended the output.
  EXPECT_NE(timed, r.out) << "no elapsed seconds with two decimals at the end of:\n" << r.out;
  r.out = timed;
  return r;
}

// Uses `captured`, because this error comes without a summary and `run_in` would fail on that.
TEST(TestCommand, NoTestFilesIsAnError) {
  const std::string message = "No test files found (looked for tests/*.vemo and *_test.vemo).\n";
  TempDir dir;
  dir.write("empty/notes.txt", "x");
  // One level too deep for the default search, as `plain.vemo` lacks the suffix.
  dir.write("tests/sub/deep.vemo", kPassing);
  dir.write("plain.vemo", kPassing);
  // No path searches the current directory, and a flag doesn't count as a path.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"empty"}, {"--verbose", "empty"}}) {
    CommandRun r = captured(dir, args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(TestCommand, FindsTestsDirectoryFilesAndSuffixedFilesHere) {
  TempDir dir;
  for (const char* name : {"tests/b.vemo", "tests/a.vemo", "z_test.vemo", "a_test.vemo", "tests/sub/c.vemo",
                           "tests/B.VEMO", "x_test.VEMO", "tests/.vemo", "tests/notes.txt", "plain.vemo",
                           "_test.vemo", "tests/b.vemo.bak"}) {
    dir.write(name, kPassing);
  }
  // Neither argument is a path, so the default search runs. The files here come first, with "./"
  // before their names, then those of `tests`, each group sorted by bytes: "_" comes before "a".
  CommandRun r = run_in(dir, {"--verbose", "--"});
  EXPECT_EQ(r.out,
            "./_test.vemo\n  ok fine\n"
            "./a_test.vemo\n  ok fine\n"
            "./z_test.vemo\n  ok fine\n"
            "tests/a.vemo\n  ok fine\n"
            "tests/b.vemo\n  ok fine\n"
            "5 file(s), 5 case(s): 5 passed, 0 failed (Ts)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(TestCommand, ArgumentsRunInTheirOrderAndDirectoriesSorted) {
  TempDir dir;
  for (const char* name :
       {"b.vemo", "a.vemo", "d/y.vemo", "d/x.vemo", "d/notes.txt", "d/sub/z.vemo", "notes.txt", "-x"}) {
    dir.write(name, kPassing);
  }
  // A file named outright runs whatever its extension, and again each time it is named. `d` gives
  // only its direct `.vemo` files, which need no `_test` suffix. `-x` is taken as a file, while
  // `--quiet` is not.
  CommandRun r = run_in(dir, {"b.vemo", "--quiet", "d", "a.vemo", "notes.txt", "b.vemo", "-x"});
  EXPECT_EQ(r.out,
            "b.vemo\n  ok fine\n"
            "d/x.vemo\n  ok fine\n"
            "d/y.vemo\n  ok fine\n"
            "a.vemo\n  ok fine\n"
            "notes.txt\n  ok fine\n"
            "b.vemo\n  ok fine\n"
            "-x\n  ok fine\n"
            "7 file(s), 7 case(s): 7 passed, 0 failed (Ts)\n");
  EXPECT_EQ(r.status, 0);
}

TEST(TestCommand, FailedCasesAndBrokenFilesCountAsFailures) {
  TempDir dir;
  dir.write("cases.vemo",
            "import std.test\n"
            "test.case(\"one\", fn() 1)\n"
            "test.case(\"two\", fn() test.ok(0))\n"
            "test.case(\"three\", fn() test.eq(\"a\", \"a\"))\n");
  dir.write("broken.vemo", "let = \n");
  CommandRun r = run_in(dir, {"cases.vemo", "broken.vemo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("cases.vemo\n  ok one\n  FAIL two - ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("expected a truthy value, got 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  ok three\nbroken.vemo\n  FAIL broken.vemo - "), std::string::npos) << r.out;
  // A broken file adds a failure but no case: "one" and "three" pass, "two" and `broken.vemo`
  // fail, so passed and failed add up to 4 over 3 cases.
  EXPECT_TRUE(r.out.ends_with("\n2 file(s), 3 case(s): 2 passed, 2 failed (Ts)\n")) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(TestCommand, CasesBeforeAFilesErrorStillCount) {
  TempDir dir;
  dir.write("stops.vemo",
            "import std.test\n"
            "test.case(\"early\", fn() 1)\n"
            "test.eq(1, 2)\n"
            "test.case(\"late\", fn() 1)\n");
  dir.write("after.vemo", kPassing);
  // The failed `test.eq` stands outside a case, so it ends its file before "late" is reached.
  // Neither that nor the missing file stops the run: the cases are "early" and "fine", the
  // failures the two files.
  CommandRun r = run_in(dir, {"stops.vemo", "missing.vemo", "after.vemo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("stops.vemo\n  ok early\n  FAIL stops.vemo - ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("expected 2, got 1"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("late"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nmissing.vemo\n  FAIL missing.vemo - Couldn't read file 'missing.vemo': "), std::string::npos)
      << r.out;
  // The counters start again for each file.
  EXPECT_TRUE(r.out.ends_with("\nafter.vemo\n  ok fine\n3 file(s), 2 case(s): 2 passed, 2 failed (Ts)\n")) << r.out;
}

TEST(TestCommand, AFileThatIsNotUtf8IsNotRun) {
  TempDir dir;
  // In UTF-8 the byte 0xE9 must be followed by continuation bytes, and here a quote follows.
  dir.write("latin1.vemo", "print(\"ran\")\nprint(\"caf\xe9\")\n");
  CommandRun r = run_in(dir, {"latin1.vemo"});
  EXPECT_EQ(r.status, 1);
  // `rfind` from position 0 matches only at the start. Had the first line run, "ran" would stand
  // before FAIL.
  EXPECT_EQ(r.out.rfind("latin1.vemo\n  FAIL latin1.vemo - Couldn't read file 'latin1.vemo': stream did not contain valid UTF-8\n", 0),
            0u)
      << r.out;
}

TEST(TestCommand, EachFileIsTheScriptAndTheKeysAreGone) {
  TempDir dir;
  dir.write("one.vemo", kPassing);
  dir.write("two.vemo", kPassing);
  // Leftovers that the run has to replace, the arguments as well as the path.
  set_script_args("earlier.vemo", {"x", "y"});
  ::setenv("VEMO_API_KEY", "secret", 1);
  ::setenv("VEMO_LLM_API_KEY", "secret", 1);
  CommandRun r = run_in(dir, {"one.vemo", "two.vemo"});
  EXPECT_EQ(r.status, 0);
  // What the last file left behind: its own path and no arguments.
  auto stored = script_args();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->path, "two.vemo");
  EXPECT_TRUE(stored->args.empty());
  EXPECT_EQ(::getenv("VEMO_API_KEY"), nullptr);
  EXPECT_EQ(::getenv("VEMO_LLM_API_KEY"), nullptr);
}

TEST(TestCommand, RelativeImportsResolveAgainstTheFilesDirectory) {
  TempDir dir;
  dir.write("suite/helper.vemo", "export fn twice(x) = x * 2\n");
  dir.write("suite/uses.vemo",
            "import std.test\nimport \"./helper\" { twice }\ntest.case(\"twice\", fn() test.eq(twice(2), 4))\n");
  // The current directory is the parent of `suite` and holds no `helper.vemo`, so resolving the
  // import from there would fail.
  CommandRun r = run_in(dir, {"suite/uses.vemo"});
  EXPECT_EQ(r.out, "suite/uses.vemo\n  ok twice\n1 file(s), 1 case(s): 1 passed, 0 failed (Ts)\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace vemo
