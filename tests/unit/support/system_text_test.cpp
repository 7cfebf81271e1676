#include "support/system_text.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace vemo {
namespace {

using namespace std::string_literals;

TEST(SystemText, RefusesAnInteriorNulAndPassesEverythingElse) {
  const std::string plain = "dir/a.txt";
  auto ok = system_text(plain, "path");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, plain.c_str());
  const std::string cases[] = {"a.txt\0.safe"s, "\0"s, "tail\0"s};
  for (const std::string& text : cases) {
    auto refused = system_text(text, "argument");
    ASSERT_FALSE(refused.ok()) << show_nul(text);
    EXPECT_EQ(refused.error(), "argument contains a NUL byte");
  }
}

TEST(SystemText, ShowNulMakesEveryNulVisible) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"plain", "plain"}, {"x\0y"s, "x\\0y"}, {"\0\0"s, "\\0\\0"}, {"end\0"s, "end\\0"}};
  for (const auto& [text, shown] : cases) EXPECT_EQ(show_nul(text), shown);
}

// The script reader reads through this: the rest of a path past a NUL never reaches the
// system, and a directory is no file.
TEST(SystemText, WholeFileReadsRefuseNulPathsAndDirectories) {
  auto nul = read_script_file("/etc/hostname\0.other"s);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "Couldn't read file '/etc/hostname\\0.other': file name contained an unexpected NUL byte");
  auto dir = read_script_file("/");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "Couldn't read file '/': Is a directory (os error 21)");
}

}  // namespace
}  // namespace vemo
