/*
 * Checks the two ways of writing a dependency and the module path rule they share. A short
 * `path@version` text or a full record goes into `parse_dep_spec`, which turns both into the same
 * `ParsedDep` or gives an exact message. `validate_module_path` is tested directly first, and its
 * verdict shows up again in the refused dependencies.
 */
#include "project/dep_spec.h"

#include <gtest/gtest.h>

#include "project/module_path.h"

namespace vemo {
namespace {

// Segments between slashes must be non-empty and may not be `.` or `..`, but `...` is an ordinary
// segment. A single segment is enough, despite the `host/owner/repo` wording of the messages.
TEST(ModulePath, Rule) {
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"host/owner/repo", true},
      {"owner", true},
      {"Host_1/owner-x/repo.core/sub", true},
      {"a/.../b", true},
      {"", false},
      {"host//repo", false},
      {"/host/owner/repo", false},
      {"host/owner/repo/", false},
      {"host/./repo", false},
      {"host/../repo", false},
      {".", false},
      {"host/my repo/x", false},
      {"host/caf\u00e9/repo", false},
      {"a@b", false},
      {"host\\owner", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_module_path(c.path), c.ok) << "'" << c.path << "'";
}

DepSpec short_dep(std::string text) { return DepSpec{DepSpec::Short{std::move(text)}}; }

// `grant` defaults to an empty list, which is also what a short dependency yields, so both forms
// compare equal in `ParsedDep`.
DepSpec full_dep(std::string path, std::string version, std::vector<std::string> grant = {}) {
  return DepSpec{DepSpec::Full{std::move(path), std::move(version), std::move(grant)}};
}

TEST(DepSpec, Parsed) {
  struct Case {
    DepSpec spec;
    ParsedDep want;
  } cases[] = {
      {short_dep("host/owner/repo@v1"), {"host/owner/repo", "v1", {}}},
      {short_dep("host/owner/repo@ "), {"host/owner/repo", " ", {}}},
      {short_dep("github.com/a/b@v1.2.0-rc.1"), {"github.com/a/b", "v1.2.0-rc.1", {}}},
      {full_dep("host/owner/repo", " v2 ", {"net", "fs:read:data"}), {"host/owner/repo", " v2 ", {"net", "fs:read:data"}}},
      {full_dep("host/owner/repo", "v2"), {"host/owner/repo", "v2", {}}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_dep_spec(c.spec);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, c.want);
  }
}

// The short form splits at the last `@`: `a@b@v1` gives the path `a@b`, which then fails the path
// rule. A blank version is refused in the full form, though the short form takes `@ ` above.
TEST(DepSpec, Refused) {
  // Builds the message for short texts where the path or the version is empty or the `@` is
  // absent.
  auto shape = [](std::string text) {
    return "dependency '" + text + "': expected \"path@version\" (e.g. \"github.com/owner/repo@v1.2.0\")";
  };
  struct Case {
    DepSpec spec;
    std::string message;
  } cases[] = {
      {short_dep("host/owner/repo"), shape("host/owner/repo")},
      {short_dep("@v1"), shape("@v1")},
      {short_dep("host/owner/repo@"), shape("host/owner/repo@")},
      {short_dep(""), shape("")},
      {short_dep("a@b@v1"), "dependency: invalid module path 'a@b' (expected host/owner/repo segments)"},
      {short_dep("host//repo@v1"), "dependency: invalid module path 'host//repo' (expected host/owner/repo segments)"},
      {full_dep("host/owner/repo", ""), "dependency: 'version' is required"},
      {full_dep("host/owner/repo", " \t\u00a0"), "dependency: 'version' is required"},
      // The version is judged before the path.
      {full_dep("../x", " "), "dependency: 'version' is required"},
      {full_dep("../x", "v1"), "dependency: invalid module path '../x' (expected host/owner/repo segments)"},
      {full_dep("", "v1"), "dependency: invalid module path '' (expected host/owner/repo segments)"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_dep_spec(c.spec);
    ASSERT_FALSE(parsed.ok()) << c.message;
    EXPECT_EQ(parsed.error(), c.message);
  }
}

}  // namespace
}  // namespace vemo
