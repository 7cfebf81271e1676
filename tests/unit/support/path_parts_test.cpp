// Folding "." and ".." out of a path under each rule for "..", with "\" a separator only
// where names come from Windows tools; the last name of a path and a name's stem.
#include "support/path_parts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vemo {
namespace {

TEST(FoldPath, EachRuleForParentSteps) {
  constexpr PathFolding kFold{};
  constexpr PathFolding kInside{.parent = ParentStep::StayInside, .backslash_separates = true};
  constexpr PathFolding kRefuse{.parent = ParentStep::Refuse};
  const struct {
    std::string path;
    PathFolding folding;
    std::optional<std::string> folded;  // joined with "/", none when refused
  } rows[] = {
      {"", kFold, ""},
      {"a/b/../c", kFold, "a/c"},
      {"/a/./b//c/", kFold, "a/b/c"},
      {"./a", kFold, "a"},
      {"..", kFold, ""},
      {"../a", kFold, "a"},               // nothing above the top to remove
      {"/../../etc", kFold, "etc"},
      {"a/../..", kFold, ""},
      {"a\\..\\b", kFold, "a\\..\\b"},    // a backslash is part of a name here
      {"lib/../util.vemo", kInside, "util.vemo"},
      {"dir\\sub\\file", kInside, "dir/sub/file"},
      {"a\\..\\b", kInside, "b"},
      {"lib/", kInside, "lib"},
      {"a/..", kInside, ""},
      {"../x", kInside, std::nullopt},
      {"a/../../x", kInside, std::nullopt},
      {"a\\..\\..\\x", kInside, std::nullopt},
      {"./a//b/", kRefuse, "a/b"},
      {"a/../b", kRefuse, std::nullopt},  // even when the rest leads back inside
      {"..", kRefuse, std::nullopt},
      {"a/b/..", kRefuse, std::nullopt},
      {"..\\x", kRefuse, "..\\x"},
      {"...", kRefuse, "..."},
  };
  for (const auto& r : rows) {
    auto parts = fold_path(r.path, r.folding);
    EXPECT_EQ(parts ? std::optional<std::string>(join_path(*parts)) : std::nullopt, r.folded)
        << r.path << " under rule " << static_cast<int>(r.folding.parent);
  }
}

TEST(FoldPath, AnAbsoluteJoinKeepsItsRoot) {
  EXPECT_EQ(join_path(*fold_path("/a/../.."), true), "/");
  EXPECT_EQ(join_path(*fold_path("//x/./y"), true), "/x/y");
  EXPECT_EQ(join_path({}), "");
}

TEST(LastPathName, TheLastNameThatIsNotADot) {
  const struct {
    std::string path;
    std::optional<std::string> name;
  } rows[] = {
      {"a.vemo", "a.vemo"},     {"./lib/geo.vemo", "geo.vemo"}, {"../util", "util"},   {"/x/y/", "y"},
      {"a//b", "b"},            {"a/.", "a"},                   {"./a/./.", "a"},     {".config", ".config"},
      {"a/..", std::nullopt},   {"../..", std::nullopt},        {"..", std::nullopt}, {".", std::nullopt},
      {"./", std::nullopt},     {"/", std::nullopt},            {"", std::nullopt},   {"/.", std::nullopt},
  };
  for (const auto& r : rows) {
    const std::optional<std::string_view> got = last_path_name(r.path);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, r.name) << r.path;
  }
}

TEST(FileStem, TheNameBeforeItsLastDotUnlessTheDotLeads) {
  EXPECT_EQ(file_stem("geo.vemo"), "geo");
  EXPECT_EQ(file_stem("a.b.vemo"), "a.b");
  EXPECT_EQ(file_stem("tool"), "tool");
  EXPECT_EQ(file_stem(".config"), ".config");
  EXPECT_EQ(file_stem(".env.vemo"), ".env");
  EXPECT_EQ(file_stem("trailing."), "trailing");
}

}  // namespace
}  // namespace vemo
