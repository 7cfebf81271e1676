// `vemo fix --migrate` through the real binary: which files it reads and rewrites, what
// it prints, its exit status, and that a file it cannot migrate is never touched.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// One row of the table. `files` is written into a fresh directory, `args` follows `fix` on the
// command line, and the remaining fields are what the finished run is compared with.
struct Case {
  const char* name;
  std::vector<std::string> args;
  Files files;  // before the run
  // Checked by the paths it names. The sorted walk row leaves out src/sub/b.vemo and src-x/a.vemo,
  // so for those two the printed lines are the evidence.
  Files after;  // content each file must then have
  // Both streams are compared whole, so one extra or reordered line fails the row.
  std::string out;
  std::string err;
  // In this table 0 is success, 2 is `--check` finding something to migrate, and 1 is an error. An
  // error outranks a finding: check_with_failure reports a.vemo as needing migration and still
  // ends with 1 because bad.vemo failed.
  int status;
};

// gtest finds this by argument-dependent lookup when it prints the parameter of a failed test, so
// it has to stay in the namespace of Case. The row name then stands in for a dump of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Shared by both `--list` rows and compared to the byte, so a changed description or a new codemod
// in the command has to be repeated here.
const std::string kList =
    "Run by default (`vemo fix --migrate`):\n"
    "  const     `const x = \u2026` -> `let x = \u2026` (they are identical; `let` won)\n"
    "  lambda    `|params| body` -> `fn(params) body` (one anonymous-function form)\n"
    "\n"
    "One-time codemods, opt in with `--only=<name>`:\n"
    "  exports   the removed `export { \u2026 }` block -> the inline `export` modifier\n"
    "  bytes     `*_decode` -> `*_decode_text`, `net.recv` -> `net.recv_text`\n"
    "\n"
    "A codemod belongs to one breaking release and cannot tell already-migrated\n"
    "code from code that never needed it, so running it twice changes meaning.\n";
// Expected on stderr with status 1 when no path is left, with or without `--check`.
const std::string kUsage =
    "usage: vemo fix --migrate [--check] [--only=<name>] <file.vemo | dir> ...\n"
    "       vemo fix --migrate --list\n";
// `Const` differs from the known `const` in case alone, so this text also shows that names are
// matched exactly.
const std::string kUnknown = "unknown migration 'Const' (known: const, lambda, exports, bytes)\n";

// Needs both default codemods, one per line, so a run with just one of them leaves a mixture that
// is easy to recognise: `--only=const` gives `let a = 1` followed by the untouched `|x| x + a`.
const std::string kOld = "const a = 1\nlet f = |x| x + a\n";
// kOld after both default codemods. It holds neither old form, which is why the row that starts
// from it expects no output and no change.
const std::string kNew = "let a = 1\nlet f = fn(x) x + a\n";
const std::string kCurrent = "let a = 1\n";
const std::string kBroken = "const a = 1\nlet f = |x| (x\n";
// Holds the old form of both one-time codemods and none that the default ones rewrite. Running
// `exports` or `bytes` alone must therefore leave the other's line as it is.
const std::string kExports = "export { a }\nlet a = hex_decode(s)\n";

// Row names become test names, so they must be unique and consist of letters, digits and
// underscores. The rows go from option handling through single codemods, `--check` and unreadable
// input to directory walks. Expected messages repeat paths as the command reaches them: an
// argument `.` gives `./lib/vendor/x.vemo`, while `a.vemo` stays bare.
std::vector<Case> cases() {
  // The walk row names src-x before src, yet src comes first in the output. Plain byte order would
  // put `src-x/` ahead of `src/`, because `-` is 0x2D and `/` is 0x2F; comparing component by
  // component puts `src` before `src-x`. In the same row `.vemo`, `c.vemo.txt` and `d.VEMO` stay
  // untouched, although notes.txt is migrated when named explicitly: the suffix matters to the
  // walk, not to a path given by hand. In the vendor row, odd/vemo.json is a directory and so does
  // not make odd/ a project.
  return {
      {"list", {"--migrate", "--list"}, {}, {}, kList, "", 0},
      {"list_beats_everything", {"--migrate", "--only=nope", "--list"}, {}, {}, kList, "", 0},
      {"no_path", {"--migrate"}, {}, {}, "", kUsage, 1},
      {"no_path_with_check", {"--migrate", "--check"}, {}, {}, "", kUsage, 1},
      {"unknown_name_before_paths", {"--migrate", "--only=Const"}, {}, {}, "", kUnknown, 1},
      {"unknown_name_with_path", {"--migrate", "--only=Const", "a.vemo"}, {{"a.vemo", kOld}}, {{"a.vemo", kOld}}, "",
       kUnknown, 1},
      {"default_codemods", {"--migrate", "a.vemo", "b.vemo"}, {{"a.vemo", kOld}, {"b.vemo", kCurrent}},
       {{"a.vemo", kNew}, {"b.vemo", kCurrent}}, "Migrated a.vemo.\n1 file(s) migrated.\n", "", 0},
      {"second_run_changes_nothing", {"--migrate", "a.vemo"}, {{"a.vemo", kNew}}, {{"a.vemo", kNew}}, "", "", 0},
      // The removed export block does not parse, so the default run stops at the lambda codemod.
      {"default_skips_one_time", {"--migrate", "e.vemo"}, {{"e.vemo", kExports}}, {{"e.vemo", kExports}}, "",
       "e.vemo: parse error: Parse error: the bare `export { }` list was removed - put `export` on each definition, or "
       "re-export with `export { \u2026 } from \"./file\"` (line 1, col 13)\n",
       1},
      {"only_one_time", {"--migrate", "--only=exports", "e.vemo"}, {{"e.vemo", kExports}},
       {{"e.vemo", "export let a = hex_decode(s)\n"}}, "Migrated e.vemo.\n1 file(s) migrated.\n", "", 0},
      {"only_beats_implied", {"--migrate-exports", "--only=bytes", "b.vemo"}, {{"b.vemo", "let a = hex_decode(s)\n"}},
       {{"b.vemo", "let a = hex_decode_text(s)\n"}}, "Migrated b.vemo.\n1 file(s) migrated.\n", "", 0},
      {"first_only_wins", {"--migrate", "--only=const", "--only=lambda", "a.vemo"}, {{"a.vemo", kOld}},
       {{"a.vemo", "let a = 1\nlet f = |x| x + a\n"}}, "Migrated a.vemo.\n1 file(s) migrated.\n", "", 0},
      {"implied_exports_none_found", {"--migrate-exports", "."}, {{"a.vemo", kOld}}, {{"a.vemo", kOld}}, "", "", 0},
      {"check_clean", {"--migrate", "--check", "b.vemo"}, {{"b.vemo", kCurrent}}, {{"b.vemo", kCurrent}}, "", "", 0},
      {"check_needs", {"--migrate", "--check", "a.vemo", "b.vemo"}, {{"a.vemo", kOld}, {"b.vemo", kCurrent}},
       {{"a.vemo", kOld}}, "a.vemo: needs migration\n", "", 2},
      {"check_with_failure", {"--migrate", "--check", "a.vemo", "bad.vemo"}, {{"a.vemo", kOld}, {"bad.vemo", kBroken}},
       {{"a.vemo", kOld}, {"bad.vemo", kBroken}}, "a.vemo: needs migration\n",
       "bad.vemo: parse error: Parse error: Expected ')' here, but found 'EOF' (line 3, col 1)\n", 1},
      {"syntax_error_leaves_the_file_and_goes_on", {"--migrate", "bad.vemo", "z.vemo"},
       {{"bad.vemo", kBroken}, {"z.vemo", kOld}}, {{"bad.vemo", kBroken}, {"z.vemo", kNew}},
       "Migrated z.vemo.\n1 file(s) migrated.\n",
       "bad.vemo: parse error: Parse error: Expected ')' here, but found 'EOF' (line 3, col 1)\n", 1},
      // The codemods that only lex migrate a file that does not parse, or holds a form the
      // parser no longer takes; only the lambda codemod needs the tree.
      {"token_codemods_migrate_what_does_not_parse", {"--migrate", "--only=const", "bad.vemo", "z.vemo"},
       {{"bad.vemo", "const a = (1\n"}, {"z.vemo", "const z = 1\n"}},
       {{"bad.vemo", "let a = (1\n"}, {"z.vemo", "let z = 1\n"}},
       "Migrated bad.vemo.\nMigrated z.vemo.\n2 file(s) migrated.\n", "", 0},
      {"bytes_under_check_of_what_does_not_parse", {"--migrate-bytes", "--check", "bad.vemo"},
       {{"bad.vemo", "hex_decode(\n"}}, {{"bad.vemo", "hex_decode(\n"}}, "bad.vemo: needs migration\n", "", 2},
      {"bytes_beside_a_removed_export_block", {"--migrate", "--only=bytes", "e.vemo"}, {{"e.vemo", kExports}},
       {{"e.vemo", "export { a }\nlet a = hex_decode_text(s)\n"}}, "Migrated e.vemo.\n1 file(s) migrated.\n", "", 0},
      {"exports_result_parses", {"--migrate-exports", "e.vemo"}, {{"e.vemo", "export { a, f }\nlet a = 1\nfn f() { a }\n"}},
       {{"e.vemo", "export let a = 1\nexport fn f() { a }\n"}}, "Migrated e.vemo.\n1 file(s) migrated.\n", "", 0},
      {"lex_error", {"--migrate", "l.vemo"}, {{"l.vemo", "const a = \"open\n"}}, {{"l.vemo", "const a = \"open\n"}}, "",
       "l.vemo: lex error: This string is missing its closing quote (line 2, col 1)\n", 1},
      {"missing_file", {"--migrate", "nope.vemo"}, {}, {}, "", "nope.vemo: No such file or directory (os error 2)\n", 1},
      {"invalid_utf8", {"--migrate", "bin.vemo"}, {{"bin.vemo", "const a = \"\xff\"\n"}},
       {{"bin.vemo", "const a = \"\xff\"\n"}}, "", "bin.vemo: the file is not valid UTF-8\n", 1},
      {"explicit_path_any_name", {"--migrate", "notes.txt"}, {{"notes.txt", kOld}}, {{"notes.txt", kNew}},
       "Migrated notes.txt.\n1 file(s) migrated.\n", "", 0},
      {"walk_sorted_by_component", {"--migrate", "src-x", "src"},
       {{"src-x/a.vemo", kOld}, {"src/z.vemo", kOld}, {"src/sub/b.vemo", kOld}, {"src/.vemo", kOld},
        {"src/c.vemo.txt", kOld}, {"src/d.VEMO", kOld}},
       {{"src/.vemo", kOld}, {"src/c.vemo.txt", kOld}, {"src/d.VEMO", kOld}, {"src/z.vemo", kNew}},
       "Migrated src/sub/b.vemo.\nMigrated src/z.vemo.\nMigrated src-x/a.vemo.\n3 file(s) migrated.\n", "", 0},
      {"duplicates_run_twice", {"--migrate", "--only=const", "a.vemo", "a.vemo"}, {{"a.vemo", "const a = 1\n"}},
       {{"a.vemo", "let a = 1\n"}}, "Migrated a.vemo.\n1 file(s) migrated.\n", "", 0},
      // Only the vendor/ beside a vemo.json holds installed packages.
      {"hidden_folders_and_vendor_walked_without_a_manifest", {"--migrate", "."},
       {{".cfg/a.vemo", kOld}, {"vendor/pkg/main.vemo", kOld}, {"lib/vendor/x.vemo", kOld}},
       {{".cfg/a.vemo", kNew}, {"vendor/pkg/main.vemo", kNew}, {"lib/vendor/x.vemo", kNew}},
       "Migrated ./.cfg/a.vemo.\nMigrated ./lib/vendor/x.vemo.\nMigrated ./vendor/pkg/main.vemo.\n3 file(s) migrated.\n",
       "", 0},
      {"installed_packages_skipped_other_vendor_walked", {"--migrate", "."},
       {{"vemo.json", "{}\n"}, {"vendor/pkg/main.vemo", kOld}, {"lib/vendor/x.vemo", kOld}, {"sub/vemo.json", "{}\n"},
        {"sub/vendor/y.vemo", kOld}, {"odd/vemo.json/notes.txt", ""}, {"odd/vendor/z.vemo", kOld}},
       {{"vendor/pkg/main.vemo", kOld}, {"lib/vendor/x.vemo", kNew}, {"sub/vendor/y.vemo", kOld},
        {"odd/vendor/z.vemo", kNew}},
       "Migrated ./lib/vendor/x.vemo.\nMigrated ./odd/vendor/z.vemo.\n2 file(s) migrated.\n", "", 0},
      {"empty_directory", {"--migrate", "."}, {{"notes.txt", kOld}}, {{"notes.txt", kOld}}, "", "", 0},
  };
}

// Holds no state of its own. The test body makes a new directory for each row, so rows cannot see
// each other's files.
class MigrateCommand : public ::testing::TestWithParam<Case> {};

TEST_P(MigrateCommand, RewritesAndReports) {
  const Case& c = GetParam();
  TempDir dir;
  for (const auto& [rel, content] : c.files) dir.write(rel, content);
  // Rows carry just what follows the subcommand.
  std::vector<std::string> args = {"fix"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // The process starts inside the temporary directory, so relative arguments resolve there and
  // messages hold short paths instead of a random directory name.
  BinaryRun run = run_vemo_in(dir.path(), args);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.status, c.status);
  // Read back after the process has ended. The path is added to the message because one row may
  // check several files.
  for (const auto& [rel, content] : c.after) EXPECT_EQ(dir.read(rel), content) << rel;
}

// The row name becomes the last part of the test name, which lets a single row be picked with a
// gtest filter.
INSTANTIATE_TEST_SUITE_P(Table, MigrateCommand, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The new text takes the file's place in one step with the file's permissions; the walk
// enters a link to a directory as it enters the directory, but not one that leads back up
// the walk, and a link to a file stays a link to the rewritten file.
TEST(MigrateCommandWrite, KeepsModeAndLinks) {
  TempDir dir;
  // A second tree, so that a link can lead out of the one being walked.
  TempDir outside;
  outside.write("far.vemo", kOld);
  dir.write("proj/a.vemo", kOld);
  dir.write("real/b.vemo", kOld);
  // The target comes first and the link second, as in symlink(2).
  dir.symlink(outside.path(), "proj/linked_dir");
  // A relative target is resolved from the folder that holds the link, so this one leads to
  // real/b.vemo. That file lies outside the walked proj/ and is reached through the link alone.
  dir.symlink("../real/b.vemo", "proj/link.vemo");
  // Leads back to proj itself. A walk that followed it would go on through proj/self/self and so
  // on.
  dir.symlink(".", "proj/self");
  // The same loop by a detour: proj/linked_dir/top is proj again, seen once the walk has entered
  // the other tree.
  outside.symlink(dir.path("proj"), "top");
  // A newly created file normally gets no execute bits, so 0751 would be lost if the replacement
  // kept its default mode.
  ASSERT_EQ(::chmod(dir.path("proj/a.vemo").c_str(), 0751), 0);
  BinaryRun run = run_vemo_in(dir.path(), {"fix", "--migrate", "proj"});
  // Three files, each reported once under the path of the walk. `link.vemo` comes before
  // `linked_dir` because `.` sorts before `e`, and neither loop adds a line.
  EXPECT_EQ(run.out,
            "Migrated proj/a.vemo.\nMigrated proj/link.vemo.\nMigrated proj/linked_dir/far.vemo.\n3 file(s) migrated.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  struct stat st{};
  ASSERT_EQ(::stat(dir.path("proj/a.vemo").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission bits along with setuid, setgid and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(dir.read("proj/a.vemo"), kNew);
  // is_symlink looks at the link itself. Renaming the new text over this path, instead of over the
  // file it leads to, would have left a regular file here.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("proj/link.vemo")));
  EXPECT_EQ(dir.read("real/b.vemo"), kNew);
  EXPECT_EQ(outside.read("far.vemo"), kNew);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("proj/linked_dir")));
  // The exact listing also shows that no temporary file stays behind next to the rewritten ones.
  EXPECT_EQ(dir.names("proj"), (std::vector<std::string>{"a.vemo", "link.vemo", "linked_dir", "self"}));
}

// A link that leads into a project's installed packages is not followed, whichever
// project they belong to; a link to another project or to a folder merely named vendor is.
TEST(MigrateCommandWalk, LinksIntoInstalledPackagesAreNotFollowed) {
  TempDir dir;
  dir.write("proj/vemo.json", "{}\n");
  dir.write("proj/a.vemo", kOld);
  dir.write("proj/vendor/pkg/main.vemo", kOld);
  // Three ways into the project's own packages: a link to one package, a link to the whole vendor
  // folder, and a link to a single file inside it.
  dir.symlink("vendor/pkg", "proj/vlink");
  dir.symlink("vendor", "proj/vall");
  dir.symlink("vendor/pkg/main.vemo", "proj/main_link.vemo");
  dir.write("other/vemo.json", "{}\n");
  dir.write("other/b.vemo", kOld);
  dir.write("other/vendor/q/q.vemo", kOld);
  // Entering this link reaches another project, whose own vemo.json makes its vendor/ off limits
  // as well. That is why b.vemo is migrated and q.vemo is not.
  dir.symlink("../other", "proj/other");
  // Goes straight into the other project's packages, without passing the folder that holds its
  // manifest.
  dir.symlink("../other/vendor/q", "proj/q");
  // No vemo.json lies beside this vendor folder, so it is an ordinary directory.
  dir.write("plain/vendor/c.vemo", kOld);
  dir.symlink("../plain/vendor", "proj/pv");
  BinaryRun run = run_vemo_in(dir.path(), {"fix", "--migrate", "proj"});
  // The missing lines matter as much as the three present: vlink, vall, main_link.vemo and q add
  // nothing.
  EXPECT_EQ(run.out, "Migrated proj/a.vemo.\nMigrated proj/other/b.vemo.\nMigrated proj/pv/c.vemo.\n3 file(s) migrated.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(dir.read("proj/vendor/pkg/main.vemo"), kOld);
  EXPECT_EQ(dir.read("other/vendor/q/q.vemo"), kOld);
  EXPECT_EQ(dir.read("other/b.vemo"), kNew);
  EXPECT_EQ(dir.read("plain/vendor/c.vemo"), kNew);
}

// A directory the command may not write to: the file stays as it was, the rest go on.
TEST(MigrateCommandWrite, FailureLeavesTheFile) {
  // Root may write whatever the mode bits say, so the expected failure would not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  dir.write("ro/a.vemo", kOld);
  dir.write("rw/b.vemo", kOld);
  // Takes write permission from the directory and leaves the file's own mode alone. Putting a new
  // file in the old one's place needs the directory to be writable, so this is enough to make the
  // step fail.
  ASSERT_EQ(::chmod(dir.path("ro").c_str(), 0555), 0);
  // The failing path comes first, so the second one shows that the run goes on. Write permission
  // is given back right afterwards, since deleting the file needs it on the directory.
  BinaryRun run = run_vemo_in(dir.path(), {"fix", "--migrate", "ro/a.vemo", "rw/b.vemo"});
  ::chmod(dir.path("ro").c_str(), 0755);
  EXPECT_EQ(run.out, "Migrated rw/b.vemo.\n2 file(s) migrated.\n");
  EXPECT_EQ(run.err, "ro/a.vemo: Permission denied (os error 13)\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(dir.read("ro/a.vemo"), kOld);
  EXPECT_EQ(dir.read("rw/b.vemo"), kNew);
}

}  // namespace
}  // namespace vemo::test
