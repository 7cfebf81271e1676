// Folding "." and ".." out of a path under each rule for "..", with "\" a separator only
// where names come from Windows tools.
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

}  // namespace
}  // namespace vemo
