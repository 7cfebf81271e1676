// Capability checks as a package meets them: scopes judged on resolved paths, the
// refusal texts and the error values scripts catch, grants narrowed when passed on.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "../builtins/builtin_harness.h"
#include "../project/temp_dir.h"
#include "runtime/caps.h"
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
      {dir.path("srv/data/loop"), false},                 // links that never end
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
