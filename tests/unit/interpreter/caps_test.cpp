// Capability checks as a package meets them: scopes judged on resolved paths, the
// refusal texts and the error values scripts catch, grants narrowed when passed on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../builtins/builtin_harness.h"
#include "../project/temp_dir.h"
#include "runtime/caps.h"
#include "runtime/confined_open.h"
#include "support/fd_io.h"
#include "support/files.h"
#include "runtime/engine_calls.h"
#include "tree/evaluator.h"
#include "runtime/outcome.h"

namespace vemo {
namespace {

PackageContextRef package(std::vector<Capability> granted) {
  return std::make_shared<const PackageContext>(PackageContext{"pkg", std::move(granted)});
}

Capability cap(std::string name, std::optional<std::string> scope = std::nullopt) {
  return Capability{std::move(name), std::move(scope)};
}

TEST(Capabilities, UnrestrictedCodeIsNeverRefused) {
  EXPECT_TRUE(check_capability("net", "http.get").ok());
  EXPECT_TRUE(check_scoped_capability("fs:write", "fs.write", "/etc/passwd").ok());
}

TEST(Capabilities, UnscopedCheckIgnoresScopesAndNamesTheOperation) {
  PackageContextGuard in(package({cap("fs:read", "/srv/data")}));
  EXPECT_TRUE(check_capability("fs:read", "fs.read").ok());
  auto refused = check_capability("fs:write", "fs.write");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "package 'pkg' attempted fs.write without the 'fs:write' capability");
  auto value = take_error_value(refused.error());
  ASSERT_TRUE(value.has_value());
  ASSERT_TRUE(value->is(Tag::Map));
  EXPECT_EQ(value->as_map().find("kind")->as_string(), "capability");
  EXPECT_EQ(value->as_map().find("capability")->as_string(), "fs:write");
  EXPECT_EQ(value->as_map().find("package")->as_string(), "pkg");
  EXPECT_EQ(value->as_map().find("path"), nullptr);
}

TEST(Capabilities, EmptyGrantListRefusesEverything) {
  PackageContextGuard in(package({}));
  for (const char* word : {"net", "fs:read", "fs:write", "env", "exec"})
    EXPECT_FALSE(check_capability(word, "op").ok()) << word;
  auto refused = check_scoped_capability("fs:read", "fs.read", "a.txt");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "package 'pkg' attempted fs.read on 'a.txt' without the 'fs:read' capability");
}

TEST(Capabilities, ScopedCheckJudgesTheResolvedPath) {
  test::TempDir dir;
  dir.write("srv/data/a.txt", "a");
  dir.write("srv/other.txt", "o");
  dir.write("srv/database/x", "x");
  dir.symlink(dir.path("srv/other.txt"), "srv/data/link");
  dir.symlink("../../outside-new.txt", "srv/data/dangling");
  dir.symlink("fresh.txt", "srv/data/inner");
  dir.symlink("loop", "srv/data/loop");
  dir.symlink("..", "srv/data/up");
  dir.symlink("data/w.txt", "srv/wlink");
  const std::string data = normalize_scope_arg(dir.path("srv/data"));
  PackageContextGuard in(package({cap("fs:read", data)}));

  struct Case {
    std::string path;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {dir.path("srv/data/a.txt"), true},
      {dir.path("srv/data"), true},
      {dir.path("srv/data/new/deeper/file.txt"), true},   // not there yet: judged by its ancestor
      {dir.path("srv/data/../other.txt"), false},         // ".." out of the scope
      {dir.path("srv/data/link"), false},                 // a link whose target is outside
      {dir.path("srv/data/dangling"), false},             // a link to nothing yet, outside
      {dir.path("srv/data/dangling/../x"), false},
      {dir.path("srv/data/inner"), true},                 // a link to nothing yet, inside
      {dir.path("srv/data/loop"), true},                  // links that go round: where they lie
      {dir.path("srv/data/loop/x"), true},
      {dir.path("srv/wlink"), false},                     // a link to nothing yet, lying outside
      {dir.path("srv/data/new/../up/x"), false},          // ".." after a missing name, then a link
      {dir.path("srv/data/up/data/a.txt"), true},
      {dir.path("srv/data/nothere/../../other.txt"), false},
      {dir.path("srv/database/x"), false},                // a prefix of the text, not of the components
      {dir.path("srv/data/*.txt"), true},                 // wildcards: the directory they reach
      {dir.path("srv/*/a.txt"), false},
  };
  for (const Case& c : cases) {
    auto result = check_scoped_capability("fs:read", "fs.read", c.path);
    EXPECT_EQ(result.ok(), c.allowed) << c.path;
    if (!c.allowed && !result.ok()) {
      EXPECT_EQ(result.error(), "package 'pkg' attempted fs.read on '" + c.path +
                                    "' outside its granted scope (fs:read:" + data + ")");
      auto value = take_error_value(result.error());
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(value->as_map().find("path")->as_string(), c.path);
    }
  }
}

// What `path` gives a package holding `granted` on the confined road: the file's bytes,
// "refused", or the system's error.
std::string read_on_the_road(const std::vector<Capability>& granted, const std::string& path) {
  PackageContextGuard in(package(granted));
  auto opened = open_within_grants("fs:read", "fs.read", path, O_RDONLY);
  if (!opened) {
    (void)take_error_value(opened.error());
    return "refused";
  }
  if (*opened < 0) return os_error_text(errno);
  UniqueFd fd(*opened);
  std::string bytes;
  EXPECT_EQ(read_whole_fd(fd.get(), bytes), 0) << path;
  return bytes;
}

// A scope judges where a path leads, its links resolved when the call runs: a link that
// leads into the scope is followed from wherever it lies, as the program's own open
// follows it, and one that leads out, or nowhere, reaches nothing.
TEST(Capabilities, TheConfinedRoadFollowsLinksThatLeadIntoTheScope) {
  test::TempDir dir;
  dir.write("srv/data/a.txt", "inside");
  dir.write("srv/secret.txt", "SECRET");
  dir.mkdir("srv/plain");
  dir.symlink("data/a.txt", "srv/into.txt");
  dir.symlink(dir.path("srv/data"), "srv/abslinkdir");
  dir.symlink("chain2", "srv/chain1");
  dir.symlink("plain/../data/./a.txt", "srv/chain2");
  dir.symlink("..", "srv/data/up");
  dir.symlink("secret.txt", "srv/out.txt");
  dir.symlink(dir.path("srv/secret.txt"), "srv/absout");
  dir.symlink("data/../secret.txt", "srv/wander");
  dir.symlink("../into.txt", "srv/data/back");
  dir.symlink("loop2", "srv/loop1");
  dir.symlink("loop1", "srv/loop2");
  dir.symlink("data/fresh.txt", "srv/fresh");
  dir.symlink("loop", "srv/data/loop");
  dir.symlink("fresh.txt", "srv/data/fresh");
  dir.symlink("data/w.txt", "srv/wlink");
  const std::string data = normalize_scope_arg(dir.path("srv/data"));
  const std::vector<Capability> granted{cap("fs:read", data), cap("fs:write", data)};
  struct Case {
    const char* path;
    const char* got;
  };
  const Case cases[] = {
      {"srv/into.txt", "inside"},            // a link outside the scope, into it
      {"srv/abslinkdir/a.txt", "inside"},    // an absolute link to the scope itself
      {"srv/chain1", "inside"},              // a chain, ".." and "." in a target
      {"srv/plain/../into.txt", "inside"},   // out of the scope and back in by name
      {"srv/data/up/into.txt", "inside"},    // a link inside that leads out, then one back in
      {"srv/data/back", "inside"},           // a link inside to a link outside, leading in
      {"srv/out.txt", "refused"},            // a link outside, leading elsewhere outside
      {"srv/absout", "refused"},
      {"srv/wander", "refused"},             // ".." in the target, leading out
      {"srv/data/up/secret.txt", "refused"},
      {"srv/loop1", "refused"},              // links that go round, lying outside
      {"srv/data/loop", "Too many levels of symbolic links (os error 40)"},  // ... lying inside
      {"srv/fresh", "refused"},              // a link to nothing yet, lying outside
      {"srv/data/nothing/../a.txt", "No such file or directory (os error 2)"},  // as the system says
      {"srv/nothing/../into.txt", "refused"},  // it cannot resolve, and lies outside
  };
  for (const Case& c : cases) {
    const std::string path = dir.path(c.path);
    EXPECT_EQ(read_on_the_road(granted, path), c.got) << c.path;
    // The program's own open reaches what the package was let reach.
    if (std::string_view(c.got) == "inside") EXPECT_EQ(read_on_the_road({cap("fs:read")}, path), "inside") << c.path;
  }
  // Writing through such links makes the entries inside the scope, but a link to nothing
  // yet that lies outside is judged where it lies, and makes nothing.
  {
    PackageContextGuard in(package(granted));
    auto refused = open_within_grants("fs:write", "fs.write", dir.path("srv/wlink"), O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "package 'pkg' attempted fs.write on '" + dir.path("srv/wlink") +
                                   "' outside its granted scope (fs:write:" + data + ")");
    (void)take_error_value(refused.error());
    auto made = make_dirs_within_grants("fs:write", "fs.mkdir", dir.path("srv/abslinkdir/made/deeper"));
    ASSERT_TRUE(made) << made.error();
    ASSERT_GE(*made, 0) << os_error_text(errno);
    ::close(*made);
    for (const char* p : {"srv/abslinkdir/made/new.txt", "srv/data/fresh"}) {
      auto opened = open_within_grants("fs:write", "fs.write", dir.path(p), O_WRONLY | O_CREAT | O_TRUNC);
      ASSERT_TRUE(opened) << opened.error();
      ASSERT_GE(*opened, 0) << p << ": " << os_error_text(errno);
      UniqueFd fd(*opened);
      EXPECT_EQ(write_all(fd.get(), "written"), 0);
    }
  }
  EXPECT_EQ(dir.read("srv/data/made/new.txt"), "written");
  EXPECT_EQ(dir.read("srv/data/fresh.txt"), "written");
  EXPECT_NE(::access(dir.path("srv/data/w.txt").c_str(), F_OK), 0);
  EXPECT_EQ(dir.read("srv/secret.txt"), "SECRET");
}

// A link outside the scope is exchanged, again and again, with one that leads out, while a
// package opens the path through it: no open may reach outside, and some reach inside.
TEST(Capabilities, ALinkIntoTheScopeSwappedToLeadOutNeverReachesOutside) {
  test::TempDir dir;
  dir.write("srv/data/a.txt", "inside");
  dir.write("srv/outside/a.txt", "SECRET");
  dir.write("srv/secret.txt", "SECRET");
  dir.symlink("data/a.txt", "srv/into");
  dir.symlink("secret.txt", "srv/into.swap");
  dir.symlink("data", "srv/dir");
  dir.symlink("outside", "srv/dir.swap");
  const std::string data = normalize_scope_arg(dir.path("srv/data"));
  for (const char* name : {"into", "dir"}) {
    SCOPED_TRACE(name);
    const std::string link = dir.path(std::string("srv/") + name);
    const std::string swap = link + ".swap";
    const std::string path = std::string(name) == "into" ? link : link + "/a.txt";
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
      while (!stop.load())
        if (::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    });
    int leaks = 0;
    int inside = 0;
    int calls = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const auto spent = std::chrono::steady_clock::now() - start;
      if (spent > std::chrono::seconds(15) || (calls >= 2000 && inside > 0)) break;
      const std::string got = read_on_the_road({cap("fs:read", data)}, path);
      ++calls;
      if (got == "SECRET") ++leaks;
      if (got == "inside") ++inside;
    }
    stop.store(true);
    swapper.join();
    if (swaps.load() % 2 == 1)
      ASSERT_EQ(::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE), 0);
    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(leaks, 0) << "of " << calls << " calls";
    EXPECT_GT(inside, 0) << "of " << calls << " calls";
  }
}

TEST(Capabilities, GlobAtTheRootIsJudgedAsTheRoot) {
  test::TempDir dir;
  PackageContextGuard in(package({cap("fs:read", normalize_scope_arg(dir.path()))}));
  EXPECT_FALSE(check_scoped_capability("fs:read", "fs.glob", "/*").ok());
  EXPECT_TRUE(check_scoped_capability("fs:read", "fs.glob", dir.path("*.csv")).ok());
}

TEST(Capabilities, NormalisationOfPathsThatDoNotExist) {
  test::TempDir dir;
  dir.mkdir("real");
  dir.symlink(dir.path("real"), "alias");
  const std::string real = normalize_scope_arg(dir.path("real"));
  EXPECT_EQ(normalize_scope_arg(dir.path("alias/new/./x/../y")), real + "/new/y");
  dir.symlink("real/missing", "pointer");
  EXPECT_EQ(normalize_scope_arg(dir.path("pointer/x")), real + "/missing/x");
  EXPECT_EQ(normalize_scope_arg("/no-such-root-dir/a/../b"), "/no-such-root-dir/b");
  EXPECT_EQ(normalize_scope_arg("/"), "/");
}

TEST(Capabilities, ScopesResolveAgainstTheImportersDirectory) {
  test::TempDir dir;
  dir.mkdir("srv/data");
  const std::string base = normalize_scope_arg(dir.path("srv"));
  EXPECT_EQ(resolve_capability_scope(cap("fs:read", "./data"), base), cap("fs:read", base + "/data"));
  EXPECT_EQ(resolve_capability_scope(cap("fs:read", "/tmp/../etc"), base), cap("fs:read", "/etc"));
  EXPECT_EQ(resolve_capability_scope(cap("net"), base), cap("net"));
}

TEST(Capabilities, GrantsOnlyNarrowWhenPassedOn) {
  struct Case {
    std::vector<Capability> held;
    Capability wanted;
    std::vector<Capability> result;
  };
  const std::vector<Case> cases = {
      {{cap("fs:write", "/tmp")}, cap("fs:write", "/tmp/out"), {cap("fs:write", "/tmp/out")}},
      {{cap("fs:write", "/tmp/out/x")}, cap("fs:write", "/tmp/out"), {}},
      {{cap("fs:write", "/tmp")}, cap("fs:write"), {cap("fs:write", "/tmp")}},
      {{cap("fs:write", "/tmp")}, cap("fs:write", "/tmpfoo"), {}},
      {{cap("fs:read")}, cap("fs:read", "/srv"), {cap("fs:read", "/srv")}},
      {{cap("fs:read", "/a"), cap("fs:read", "/b")}, cap("fs:read"), {cap("fs:read", "/a"), cap("fs:read", "/b")}},
      {{cap("fs:read", "/a"), cap("fs:read", "/a/")}, cap("fs:read"), {cap("fs:read", "/a")}},
      {{cap("net"), cap("net")}, cap("net"), {cap("net")}},
      {{cap("env")}, cap("net"), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(narrow_capability_grants(c.held, c.wanted), c.result) << capability_to_string(c.wanted);
}

TEST(Capabilities, FileBuiltinsHoldAPackageToItsScope) {
  test::TempDir dir;
  dir.write("data/in.txt", "inside");
  dir.write("secret.txt", "secret");
  const std::string data = normalize_scope_arg(dir.path("data"));
  test::Builtins b;
  PackageContextGuard in(package({cap("fs:read", data), cap("fs:write", data)}));
  EXPECT_EQ(b.run("read_file", {Value::string(dir.path("data/in.txt"))}), "\"inside\"");
  EXPECT_EQ(b.run("read_file", {Value::string(dir.path("data/../secret.txt"))}),
            "error: package 'pkg' attempted read_file on '" + dir.path("data/../secret.txt") +
                "' outside its granted scope (fs:read:" + data + ")");
  EXPECT_EQ(b.run("write_file", {Value::string(dir.path("data/out.txt")), Value::string("x")}), "null");
  EXPECT_EQ(b.run("write_file", {Value::string(dir.path("secret.txt")), Value::string("x")}),
            "error: package 'pkg' attempted write_file on '" + dir.path("secret.txt") +
                "' outside its granted scope (fs:write:" + data + ")");
  EXPECT_EQ(dir.read("secret.txt"), "secret");
  dir.symlink("../new-secret.txt", "data/escape.txt");
  EXPECT_EQ(b.run("write_file", {Value::string(dir.path("data/escape.txt")), Value::string("x")}),
            "error: package 'pkg' attempted write_file on '" + dir.path("data/escape.txt") +
                "' outside its granted scope (fs:write:" + data + ")");
  EXPECT_FALSE(std::filesystem::exists(dir.path("new-secret.txt")));
}

// A native kept to be called later or elsewhere is judged by the grants it was handed over
// under, not by those of the thread that calls it.
TEST(Capabilities, AHandedOverNativeKeepsTheGrantsItWasHandedOverUnder) {
  const std::string refused = "package 'pkg' attempted probe without the 'fs:read' capability";
  Value probe = make_native_fn(
      "probe",
      [](Value*, size_t, const EnvRef&) -> Expected<Value> {
        auto allowed = check_capability("fs:read", "probe");
        if (allowed) return Value::string("allowed");
        (void)take_error_value(allowed.error());
        return Value::string(allowed.error());
      },
      0, false);
  auto called = [](const Value& f) { return std::string(f.as_native().func(nullptr, 0, nullptr)->as_string()); };
  Value from_package;
  {
    PackageContextGuard in(package({}));
    from_package = bound_to_current_grants(probe);
  }
  const Value from_program = bound_to_current_grants(probe);
  EXPECT_EQ(from_package.as_native().name, "probe");
  EXPECT_EQ(called(from_package), refused);
  std::string on_another_thread;
  std::thread([&] { on_another_thread = called(from_package); }).join();
  EXPECT_EQ(on_another_thread, refused);
  {
    PackageContextGuard in(package({}));
    EXPECT_EQ(called(from_program), "allowed");
    EXPECT_EQ(called(probe), refused);
  }
  EXPECT_EQ(current_package_context(), nullptr);
  EXPECT_EQ(called(probe), "allowed");
}

TEST(Capabilities, TextForm) {
  EXPECT_EQ(capability_to_string(cap("net")), "net");
  EXPECT_EQ(capability_to_string(cap("fs:read", "/srv/data")), "fs:read:/srv/data");
}

}  // namespace
}  // namespace vemo
