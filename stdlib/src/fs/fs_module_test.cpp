// std.fs beyond what a script can set up: links, cycles, a link swapped in during a
// removal, permissions of temporary files, capability refusals and the pattern tables.
#include "fs/fs_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "fs/fs_paths.h"
#include "fs/fs_remove.h"
#include "fs/fs_tree.h"
#include "harness/std_module.h"
#include "native/child_process.h"
#include "runtime/caps.h"
#include "runtime/confined_open.h"
#include "native/patterns.h"
#include "runtime/thread_state.h"
#include "runtime/value_text.h"
#include "project/tree_hash.h"
#include "unit/cli/run_binary.h"
#include "unit/project/temp_dir.h"
#include "harness/granted_package.h"

namespace vemo {
namespace {

// A fresh directory for one test, removed with everything in it at the end.
class FsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp writes the chosen name over the six X's, so the template has to be a writable
    // string. A TMPDIR that is set but empty counts as unset.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vemo-fs-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    // Done here as well as in the test that sets the hook, because a failed ASSERT leaves that
    // test early and the hook would then act on the next one.
    set_remove_open_hook(nullptr);
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  // Replaces a file that is already there. An ASSERT in a helper like this marks the test as
  // failed but returns only from the helper, so the test body goes on.
  void file(const std::string& rel, const std::string& text = "") const {
    int fd = ::open(at(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << rel;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  void dir(const std::string& rel) const { ASSERT_EQ(::mkdir(at(rel).c_str(), 0755), 0) << rel; }
  // The target comes first and is stored as written: a relative one is resolved from the directory
  // holding the link, and it need not exist.
  void link(const std::string& target, const std::string& rel) const {
    ASSERT_EQ(::symlink(target.c_str(), at(rel).c_str()), 0) << rel;
  }
  // Looks at the entry itself with lstat, so a dangling link exists here although fs.exists says
  // it doesn't.
  bool exists(const std::string& rel) const {
    struct stat st;
    return ::lstat(at(rel).c_str(), &st) == 0;
  }
  // One call of an export, outside any package.
  static Expected<Value> call(const char* name, std::vector<Value> args) {
    // Calls the native function directly, which hands back the error text as a value the test can
    // compare. The name has to be one the module exports.
    return test::std_module("std.fs").find(name)->as_native().func(args.data(), args.size(), nullptr);
  }
  // The program's value on both engines, which must agree.
  std::string run(const std::string& source) const {
    // `root` is passed in as a global, so the scripts can build paths below the test's own
    // directory.
    test::Globals globals = {test::std_module_global("std.fs"), {"root", Value::string(root_)}};
    test::EngineResults r = test::run_on_both_engines(source, globals);
    // A disagreement is reported with the script's source, and the caller still gets one result to
    // compare.
    EXPECT_EQ(r.vm, r.tree) << source;
    return r.vm;
  }

  std::string root_;
};

TEST_F(FsTree, LinksAreFollowedForTypesButNeverForRemoval) {
  dir("d");
  file("d/f", "x");
  link(at("d"), "to_dir");
  link(at("d/f"), "to_file");
  link(at("gone"), "dangling");
  // All three questions follow links: the dangling link has an entry but no target, so it doesn't
  // exist, while the other two answer for what they point to.
  EXPECT_EQ(run("[fs.exists(root + \"/dangling\"), fs.is_file(root + \"/to_file\"), fs.is_dir(root + \"/to_dir\")]"),
            "List([Bool(false), Bool(true), Bool(true)])");
  // Removing the link to a directory takes the link alone.
  auto r = call("remove", {Value::string(at("to_dir"))});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(exists("to_dir"));
  EXPECT_TRUE(exists("d/f"));
  // A link inside a removed tree goes, its target stays.
  dir("tree");
  // The link sits inside a real directory this time, so the recursive removal meets it as an entry
  // and has to unlink it without descending.
  link(at("d"), "tree/inner");
  r = call("remove", {Value::string(at("tree"))});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(exists("tree"));
  EXPECT_TRUE(exists("d/f"));
}

TEST_F(FsTree, ATrailingSlashNeverTakesARemovalThroughALink) {
  dir("d");
  dir("d/sub");
  file("d/f", "keep");
  file("d/sub/g", "keep");
  link(at("d"), "link");
  link(at("d/f"), "flink");
  link(at("gone"), "dangling");
  // The rows share one set of files, and all of it is looked at after each row, so damage shows up
  // beside the path that caused it.
  struct Row {
    const char* path;
    const char* error;  // "" when the removal succeeds
    const char* gone;   // what the removal takes
  };
  const Row rows[] = {
      {"link/", "", "link"},
      {"link//", "", "link"},
      {"link/.", "Invalid argument (os error 22)", ""},
      {"d/.", "Invalid argument (os error 22)", ""},
      {"d/sub/..", "Invalid argument (os error 22)", ""},
      {"flink/", "Not a directory (os error 20)", ""},
      {"dangling/", "Not a directory (os error 20)", ""},
  };
  for (const Row& row : rows) {
    auto r = call("remove", {Value::string(at(row.path))});
    if (*row.error == '\0') {
      EXPECT_TRUE(r) << row.path << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << row.path;
      EXPECT_EQ(r.error(), "fs.remove: can't remove '" + at(row.path) + "': " + row.error);
    }
    // Of the three links, only the one the row names may be missing. A row that fails must leave
    // all three.
    for (const char* name : {"link", "flink", "dangling"})
      EXPECT_EQ(exists(name), std::string(name) != row.gone) << row.path << " " << name;
    EXPECT_TRUE(exists("d/f") && exists("d/sub/g")) << row.path;
    // The first two rows both take this link, so it is put back for the rows that follow.
    if (!exists("link")) link(at("d"), "link");
  }
  // A directory itself still goes whole with a slash after its name.
  auto r = call("remove", {Value::string(at("d//"))});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(exists("d"));
}

// The moment the removal is about to open tree/sub, sub is replaced by a link to a
// directory outside the tree. The link must be unlinked, the outside left whole.
std::string g_swap_parent;
void swap_in_link(int parent_fd, const char* name) {
  // The hook hears of every directory the removal is about to open, tree itself included; only sub
  // is to be exchanged.
  if (std::string(name) != "sub") return;
  std::string cmd = "rm -rf '" + g_swap_parent + "/sub'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // With R/tree as the parent, the link points to R/tree/../outside, the directory beside the
  // tree.
  ASSERT_EQ(::symlinkat((g_swap_parent + "/../outside").c_str(), parent_fd, "sub"), 0);
}

TEST_F(FsTree, ALinkSwappedInDuringARemovalIsNotFollowed) {
  dir("outside");
  file("outside/keep", "precious");
  dir("tree");
  dir("tree/sub");
  file("tree/sub/x");
  file("tree/y");
  // The hook is a plain function and can't carry state, so the tree's path reaches it through this
  // global, which has to be set before the removal starts.
  g_swap_parent = at("tree");
  set_remove_open_hook(swap_in_link);
  // Calls the removal itself instead of the export, as only its handling of the swapped entry is
  // in question.
  auto removed = remove_path(at("tree"));
  set_remove_open_hook(nullptr);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(exists("tree"));
  EXPECT_TRUE(exists("outside/keep"));
}

TEST_F(FsTree, AWalkStopsAtACycleOfDirectoryLinks) {
  dir("a");
  dir("a/b");
  file("a/b/f");
  link("..", "a/b/up");  // a/b/up is a again
  link(at("a"), "a/self");
  // Replacing the temporary root by R makes the listing the same on each run.
  std::string listing =
      run("map(fs.walk(root + \"/a\"), fn(e) replace(e.path, root, \"R\") + \" \" + string(e.is_dir))");
  // Both links lead back to a, which the walk is already inside. Each is listed as a directory and
  // then not entered, so nothing such as R/a/self/b appears.
  EXPECT_EQ(listing,
            "List([String(\"R/a/b true\"), String(\"R/a/b/f false\"), String(\"R/a/b/up true\"), "
            "String(\"R/a/self true\")])");
}

TEST_F(FsTree, ALinkToADirectoryInsideTheTreeIsWalkedThrough) {
  dir("t");
  dir("other");
  file("other/f");
  link(at("other"), "t/l");
  // What lies behind the link is listed under the link's own path, R/t/l/f, and not under the
  // target's, R/other/f.
  EXPECT_EQ(run("map(fs.walk(root + \"/t\"), fn(e) [replace(e.path, root, \"R\"), e.is_dir])"),
            "List([List([String(\"R/t/l\"), Bool(true)]), List([String(\"R/t/l/f\"), Bool(false)])])");
}

TEST_F(FsTree, CopyOntoItselfFailsAndKeepsTheSource) {
  file("f", "keep me");
  link(at("f"), "alias");
  // A hard link has a path of its own that resolves to no other, so comparing resolved paths would
  // miss it. Only the device and inode numbers give it away.
  ASSERT_EQ(::link(at("f").c_str(), at("hard").c_str()), 0);
  for (const char* dst : {"f", "alias", "hard"}) {
    auto r = call("copy", {Value::string(at("f")), Value::string(at(dst))});
    ASSERT_FALSE(r) << dst;
    EXPECT_EQ(r.error(), "fs.copy: can't copy '" + at("f") + "' to '" + at(dst) +
                             "': the source and the destination are the same file");
  }
  // The content has to outlast all three attempts, which it can do only if the refusal comes
  // before the truncation.
  EXPECT_EQ(run("fs.read(root + \"/f\")"), "String(\"keep me\")");
}

TEST_F(FsTree, CopyGivesTheDestinationTheSourcesPermissions) {
  file("src", "abc");
  ASSERT_EQ(::chmod(at("src").c_str(), 0640), 0);
  // Longer than the source on purpose: without the truncation the copy would read "abcger old
  // text".
  file("dst", "longer old text");
  // The destination already exists with wider permissions, and a mode passed to open doesn't
  // change an existing file. So 0640 can only appear below if the copy sets it explicitly.
  ASSERT_EQ(::chmod(at("dst").c_str(), 0666), 0);
  // The script runs once on each engine, so the second run copies over the result of the first and
  // has to give the same text.
  EXPECT_EQ(run("fs.copy(root + \"/src\", root + \"/dst\")\nfs.read(root + \"/dst\")"), "String(\"abc\")");
  struct stat st;
  ASSERT_EQ(::stat(at("dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// fs.copy refuses a pipe without a writer at once, as it refuses a device, rather than
// waiting in its open for a writer that never comes; fs.read of a pipe that someone
// writes into reads what comes through.
TEST_F(FsTree, APipeIsRefusedByCopyAtOnceAndReadWhenSomeoneWrites) {
  ASSERT_EQ(::mkfifo(at("p").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(at("q").c_str(), 0600), 0);
  file("main.vemo",
       "import std.fs\n"
       "for src in [\"p\", \"/dev/zero\"] { print(try { fs.copy(src, \"x\") } catch (e) { e }) }\n"
       "print(fs.exists(\"x\"))\n"
       "print(fs.read(\"q\"))\n");
  // The writer gives up by itself should nobody ever read the pipe.
  auto writer = start_child("/usr/bin/python3",
                            {"-c", "import signal, sys\nsignal.alarm(30)\nopen(sys.argv[1], 'w').write('through the pipe')\n",
                             at("q")},
                            {});
  // The writer's open of q waits until something opens the pipe for reading, so the script's last
  // line is what lets it go on.
  ASSERT_TRUE(writer) << writer.error();
  // The run has a time limit, so a copy that waited for a writer on p would fail this test and not
  // hang it.
  test::BinaryRun r = test::run_vemo_within(20, root_, {"run", "main.vemo"});
  // Filled when the writer is reaped. It isn't checked, as the text that came through the pipe
  // already shows that the writer did its work.
  int status = 0;
  ::waitpid(writer->pid, &status, 0);
  close_fd(writer->out_fd);
  close_fd(writer->err_fd);
  close_fd(writer->pidfd);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string refused = "' to 'x': the source path is neither a regular file nor a symlink to a regular file\n";
  // The "false" in the middle shows that both refusals came before the destination was opened,
  // since opening it would have created x.
  EXPECT_EQ(r.out, "fs.copy: can't copy 'p" + refused + "fs.copy: can't copy '/dev/zero" + refused +
                       "false\n"
                       "through the pipe\n");
}

// Made in a directory every user may write, both are their owner's alone: outside any
// package, and on the confined road of a package whose grant is scoped.
TEST_F(FsTree, TemporaryFilesAndDirectoriesAreTheirOwnersAlone) {
  ASSERT_EQ(::setenv("TMPDIR", root_.c_str(), 1), 0);
  const PackageContextRef roads[] = {
      nullptr,
      std::make_shared<const PackageContext>(PackageContext{"pkg", {{"fs:write", normalize_scope_arg(root_)}}})};
  for (const PackageContextRef& road : roads) {
    SCOPED_TRACE(road ? "in a package" : "outside any package");
    // 027 takes no bit from the owner, so 0600 and 0700 come through whole. A file made with 0666
    // would show as 0640 and fail below.
    const mode_t mask = ::umask(027);
    Expected<Value> f = Value::null();
    Expected<Value> d = Value::null();
    {
      // The guard covers the two calls alone. The old mask is restored right after this block and
      // before the first ASSERT, because an early return would otherwise leave the mask set for
      // later tests.
      PackageContextGuard on_road(road);
      f = call("temp_file", {Value::string(".x")});
      d = call("temp_dir", {});
    }
    ::umask(mask);
    ASSERT_TRUE(f) << f.error();
    ASSERT_TRUE(d) << d.error();
    const std::string prefix = root_ + "/vemo-";
    ASSERT_EQ(f->as_string().rfind(prefix, 0), 0u) << f->as_string();
    ASSERT_EQ(d->as_string().rfind(prefix, 0), 0u) << d->as_string();
    // 36 is the length of a UUID in text form with its hyphens, and 2 that of the suffix ".x".
    EXPECT_EQ(f->as_string().size(), prefix.size() + 36 + 2);
    EXPECT_EQ(d->as_string().size(), prefix.size() + 36);
    // Eight digits, a hyphen, four digits and a hyphen fill places 0 to 13 of the UUID, so its
    // version digit stands at 14.
    EXPECT_EQ(f->as_string()[prefix.size() + 14], '4');  // version 4
    struct stat st;
    // lstat doesn't follow links, so a link in the place of the file would fail the type check.
    ASSERT_EQ(::lstat(std::string(f->as_string()).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat(std::string(d->as_string()).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  ::unsetenv("TMPDIR");
}

TEST_F(FsTree, PackagesNeedTheirGrants) {
  file("f", "x");
  // A grant without a scope: reading is allowed wherever the test directory lies, and writing
  // isn't granted at all.
  Capability read{"fs:read", std::nullopt};
  PackageContextGuard in_package(std::make_shared<const PackageContext>(PackageContext{"pkg", {read}}));
  ValueMap exports = test::std_module("std.fs");
  std::vector<Value> args{Value::string(at("f")), Value::string(at("g"))};
  // The guards of fs.copy ask for "fs:write" first.
  auto copied = exports.find("copy")->as_native().func(args.data(), args.size(), nullptr);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "package 'pkg' attempted fs.copy without the 'fs:write' capability");
  // Only the first argument is passed, so the path of f stands where the suffix goes. The refusal
  // is for the missing grant and has nothing to do with that text.
  auto temp = exports.find("temp_file")->as_native().func(args.data(), 1, nullptr);
  ASSERT_FALSE(temp);
  EXPECT_NE(temp.error().find("package 'pkg' attempted fs.temp_file"), std::string::npos) << temp.error();
  auto read_ok = exports.find("read")->as_native().func(args.data(), 1, nullptr);
  ASSERT_TRUE(read_ok) << read_ok.error();
  EXPECT_EQ(read_ok->as_string(), "x");
  // The refused copy must not have created its destination on the way.
  EXPECT_FALSE(exists("g"));
}

// Exchanges the entry a confined open is about to reach with "<name>.swap", once: the
// link put in after the grants were checked.
bool g_exchanged = false;
void exchange_once(int dir_fd, const char* name) {
  if (g_exchanged) return;
  // The exchange is atomic, so neither name is missing at any moment. The flag is set only on
  // success: an entry without a ".swap" partner makes the call fail, and the hook tries again at
  // the next open.
  const std::string swap = std::string(name) + ".swap";
  g_exchanged = ::renameat2(dir_fd, name, dir_fd, swap.c_str(), RENAME_EXCHANGE) == 0;
}

TEST_F(FsTree, AScopedWalkWhoseDirectoryTurnsIntoALinkFailsRatherThanFindNothing) {
  dir("data");
  dir("data/d");
  file("data/d/inside.txt");
  dir("outside");
  dir("outside/d");
  file("outside/d/secret.txt");
  // Relative to data, where the link sits both before and after the exchange, so under either name
  // it leads to outside/d.
  link("../outside/d", "data/d.swap");
  // The scope covers data alone, which puts outside/d beyond the grant.
  const std::string scope = normalize_scope_arg(at("data"));
  struct Row {
    const char* fn;
    std::string arg;
  } rows[] = {{"walk", at("data/d")}, {"glob", at("data/d/*")}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fn);
    // Cleared for each row, as the hook does nothing once an exchange has been made.
    g_exchanged = false;
    set_confined_open_hook(exchange_once);
    Expected<Value> got = Value::null();
    {
      PackageContextGuard in_package(
          std::make_shared<const PackageContext>(PackageContext{"pkg", {{"fs:read", scope}}}));
      std::vector<Value> args{Value::string(row.arg)};
      got = test::std_module("std.fs").find(row.fn)->as_native().func(args.data(), args.size(), nullptr);
    }
    set_confined_open_hook(nullptr);
    // Without this check a row could end in an error although the link had never been put in
    // place.
    ASSERT_TRUE(g_exchanged);
    // Swaps the two names back, so that the next row starts with a real directory at data/d again.
    ASSERT_EQ(::renameat2(AT_FDCWD, at("data/d").c_str(), AT_FDCWD, at("data/d.swap").c_str(), RENAME_EXCHANGE), 0);
    ASSERT_FALSE(got) << display_value(*got);
    // Both rows name data/d: glob reports the directory it walks and not the pattern it was given.
    EXPECT_EQ(got.error(), "fs." + std::string(row.fn) + ": can't read '" + at("data/d") +
                               "': Not a directory (os error 20)");
  }
}

using test::GrantedPackage;

TEST(StdFsGrants, AScopedWriteNeverFollowsALinkOutOfItsScope) {
  // `attempt` turns an error into its message, so each printed line is either the null of a call
  // that worked or the reason for a refusal.
  GrantedPackage p({"fs:read:./data", "fs:write:./data"},
                   "import std.fs\n"
                   "fn attempt(f) = try { f() } catch (e) { e.message }\n"
                   "export fn write(p) = attempt(fn() fs.write(p, \"from the package\"))\n"
                   "export fn append(p) = attempt(fn() fs.append(p, \"from the package\"))\n"
                   "export fn copy(a, b) = attempt(fn() fs.copy(a, b))\n"
                   "export fn mkdir(p) = attempt(fn() fs.mkdir(p))\n");
  p.write("data/ok.txt", "ok");
  p.link("../../outside.txt", "data/notes.txt");  // leads nowhere yet, and out of data/
  p.link("fresh.txt", "data/inner.txt");           // leads nowhere yet, inside data/
  // From proj/data this leads to the directory above the project, so "data/up/x" would be made
  // beside the project.
  p.link("../..", "data/up");
  const std::string out = p.run(
      "import mylib\n"
      "print(mylib.write(\"data/notes.txt\"))\n"
      "print(mylib.append(\"data/notes.txt\"))\n"
      "print(mylib.copy(\"data/ok.txt\", \"data/notes.txt\"))\n"
      // a name made on the way, then left by \"..\" for the link
      "print(mylib.mkdir(\"data/new/../up/x\"))\n"
      // a directory named like a wildcard, which the guard reads as one
      "print(mylib.mkdir(\"data/*\"))\n"
      "print(mylib.write(\"data/*/../../../outside.txt\"))\n"
      "print(mylib.write(\"data/inner.txt\"))\n");
  const std::string outside = "outside its granted scope (fs:write:R/proj/data)";
  EXPECT_EQ(out, "package 'mylib' attempted fs.write on 'data/notes.txt' " + outside + "\n" +
                     "package 'mylib' attempted fs.append on 'data/notes.txt' " + outside + "\n" +
                     "package 'mylib' attempted fs.copy on 'data/notes.txt' " + outside + "\n" +
                     "package 'mylib' attempted fs.mkdir on 'data/new/../up/x' " + outside + "\n" +
                     "null\n" +
                     "package 'mylib' attempted fs.write on 'data/*/../../../outside.txt' " + outside + "\n" +
                     "null\n");
  EXPECT_FALSE(p.exists("../outside.txt"));
  EXPECT_FALSE(p.exists("../x"));
  // mkdir makes missing directories as it goes, so this shows that the refusal came before the
  // first of them was made.
  EXPECT_FALSE(p.exists("data/new"));
  // The link that stays in scope was followed: the write created the file the link names.
  EXPECT_EQ(p.root().read("proj/data/fresh.txt"), "from the package");
}

// A scope judges where a path leads: a link outside it that leads in is followed, and the
// package's answers are the program's own.
TEST(StdFsGrants, APackageReachesItsScopeThroughALinkThatLeadsIn) {
  GrantedPackage p({"fs:read:./data"},
                   "import std.fs\n"
                   "fn attempt(f) = try { f() } catch (e) { e.message }\n"
                   "export fn read(p) = attempt(fn() fs.read(p))\n"
                   "export fn exists(p) = attempt(fn() fs.exists(p))\n"
                   "export fn is_file(p) = attempt(fn() fs.is_file(p))\n");
  p.write("data/a.txt", "A");
  p.write("secret.txt", "S");
  p.link("data/a.txt", "into.txt");
  // An absolute link to a directory, beside the relative links to files, so both kinds of target
  // are resolved against the scope.
  p.link(p.root().path("proj/data"), "abslinkdir");
  p.link("secret.txt", "out.txt");
  const std::string out = p.run(
      "import mylib\n"
      "import std.fs\n"
      "for path in [\"into.txt\", \"abslinkdir/a.txt\", \"out.txt\"] {\n"
      "    print([mylib.read(path), mylib.exists(path), mylib.is_file(path), fs.exists(path)])\n"
      "}\n");
  auto refused = [](const char* fn) {
    return "package 'mylib' attempted fs." + std::string(fn) +
           " on 'out.txt' outside its granted scope (fs:read:R/proj/data)";
  };
  // In the last column the program asks for itself and is held to no scope, so even out.txt exists
  // for it.
  EXPECT_EQ(out, "[A, true, true, true]\n[A, true, true, true]\n[" + refused("read") + ", " + refused("exists") + ", " +
                     refused("is_file") + ", true]\n");
}

// A path that cannot be resolved is judged where it lies, by its nearest ancestor that
// exists: links that go round inside the scope fail as the system fails them, and a link to
// nothing yet that lies outside is refused, wherever it points.
TEST(StdFsGrants, APathThatCannotResolveIsJudgedWhereItLies) {
  GrantedPackage p({"fs:read:./data", "fs:write:./data"},
                   "import std.fs\n"
                   "fn attempt(f) = try { f() } catch (e) { e.message }\n"
                   "export fn read(p) = attempt(fn() fs.read(p))\n"
                   "export fn exists(p) = attempt(fn() fs.exists(p))\n"
                   "export fn write(p) = attempt(fn() fs.write(p, \"from the package\"))\n");
  // The link names itself, so following it can't end, and the system gives up with error 40.
  p.link("selfloop", "data/selfloop");
  // This link lies in the project's own directory, outside data, and its target doesn't exist yet.
  // It can't be resolved, so its own place counts and not the place it points to.
  p.link("data/w.txt", "wlink");
  const std::string out = p.run(
      "import mylib\n"
      "for path in [\"data/selfloop\", \"data/selfloop/x\", \"wlink\"] {\n"
      "    print([mylib.read(path), mylib.exists(path), mylib.write(path)])\n"
      "}\n");
  const std::string loop = "Too many levels of symbolic links (os error 40)";
  auto refused = [](const char* fn, const char* cap) {
    return "package 'mylib' attempted fs." + std::string(fn) + " on 'wlink' outside its granted scope (" + cap +
           ":R/proj/data)";
  };
  // For the loop, read and write report the system's error while exists says false, since a failed
  // open gives no file type. The link outside the scope is refused for all three.
  EXPECT_EQ(out, "[fs.read: can't read 'data/selfloop': " + loop + ", false, fs.write: can't write 'data/selfloop': " +
                     loop + "]\n" + "[fs.read: can't read 'data/selfloop/x': " + loop +
                     ", false, fs.write: can't write 'data/selfloop/x': " + loop + "]\n" + "[" +
                     refused("read", "fs:read") + ", " + refused("exists", "fs:read") + ", " +
                     refused("write", "fs:write") + "]\n");
  // The write must not have created the target through the link before it was refused.
  EXPECT_FALSE(p.exists("data/w.txt"));
}

TEST(StdFsGrants, AScopedWalkListsALinkOutOfItsScopeWithoutEnteringIt) {
  GrantedPackage p({"fs:read:./data"},
                   "import std.fs\n"
                   "export fn walk(p) = map(fs.walk(p), fn(e) e.path)\n"
                   "export fn glob(p) = fs.glob(p)\n");
  p.write("data/a.txt", "");
  p.write("data/sub/f.txt", "");
  p.write("secret.txt", "");
  // Leads to the project's directory, where secret.txt lies. The package must list the link and go
  // no further, while the program walks through it.
  p.link("..", "data/up");
  p.link("sub", "data/in");  // within the grant: followed as before
  p.link("..", "data/sub/back");  // within the grant, and a cycle: listed, not entered
  const std::string out = p.run(
      "import mylib\n"
      "import std.fs\n"
      "print(mylib.walk(\"data\"))\n"
      "print(mylib.glob(\"data/**\"))\n"
      "print(mylib.glob(\"data/*/*.txt\"))\n"
      // the program itself is held to nothing
      "print(contains(map(fs.walk(\"data\"), fn(e) e.path), \"data/up/secret.txt\"))\n");
  EXPECT_EQ(out,
            "[data/a.txt, data/in, data/in/back, data/in/f.txt, data/sub, data/sub/back, data/sub/f.txt, "
            "data/up]\n"
            "[data/a.txt, data/in, data/in/back, data/in/f.txt, data/sub, data/sub/back, data/sub/f.txt, "
            "data/up]\n"
            "[data/in/f.txt, data/sub/f.txt]\n"
            "true\n");
}

TEST(StdFsPatterns, GlobsAndMatchesTranslateTheirWildcards) {
  struct Row {
    const char* pattern;
    const char* glob;
    const char* match;
  };
  const Row rows[] = {
      {"d/**/*.txt", "^d/(?:.*/)?[^/]*\\.txt$", "^d/.*.*/.*\\.txt$"},
      {"a**b", "^a.*b$", "^a.*.*b$"},
      {"***", "^.*[^/]*$", "^.*.*.*$"},
      {"?[!^]", "^[^/][!\\^]$", "^.[!\\^]$"},
      {"$()+.\\^{|}", "^\\$\\(\\)\\+\\.\\\\\\^\\{\\|\\}$", "^\\$\\(\\)\\+\\.\\\\\\^\\{\\|\\}$"},
      {"**/", "^(?:.*/)?$", "^.*.*/$"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(glob_to_regex(row.pattern), row.glob) << row.pattern;
    EXPECT_EQ(match_to_regex(row.pattern), row.match) << row.pattern;
  }
  // The base ends at the last slash before the first wildcard. In "a/[b/c]" the bracket is that
  // wildcard, so the slash inside it doesn't count and the base is "a". Without a wildcard, as in
  // "a/b/c", the last part is still left off.
  const std::pair<const char*, const char*> bases[] = {
      {"d/*.txt", "d"}, {"./**/*.txt", "."}, {"a/b/c", "a/b"}, {"*.txt", "."}, {"/*.txt", "."},
      {"/x/y*", "/x"},  {"a/[b/c]", "a"},   {"", "."},
  };
  for (const auto& [pattern, base] : bases) EXPECT_EQ(glob_base_dir(pattern), base) << pattern;
}

}  // namespace
}  // namespace vemo
