// Opening a directory by a path found free of links: a link put anywhere on the way since
// is refused, never followed, and nothing is made beyond it.
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "../project/temp_dir.h"

namespace vemo {
namespace {

class DirWithoutLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[PATH_MAX];
    ASSERT_NE(::realpath(dir_.path().c_str(), buf), nullptr);
    root_ = buf;
    dir_.mkdir("a/b/c");
    dir_.mkdir("outside");
    dir_.symlink(root_ + "/outside", "a/l");
  }
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  // The error number of the open, 0 when it gave the directory at `rel`.
  int open_error(const std::string& path, bool create, const std::string& rel) const {
    errno = 0;
    int fd = open_dir_without_links(path, create);
    if (fd < 0) return errno;
    struct stat got, want;
    EXPECT_EQ(::fstat(fd, &got), 0);
    ::close(fd);
    EXPECT_EQ(::stat(at(rel).c_str(), &want), 0) << rel;
    EXPECT_TRUE(got.st_dev == want.st_dev && got.st_ino == want.st_ino) << path;
    return 0;
  }

  test::TempDir dir_;
  std::string root_;
};

TEST_F(DirWithoutLinks, ReachesAPathWithoutLinksAndRefusesEveryOther) {
  struct Row {
    std::string path;
    bool create;
    int error;
  };
  const Row rows[] = {
      {at("a/b/c"), false, 0},
      {at("a/b/c/"), false, 0},
      {at("a/l"), false, ENOTDIR},
      {at("a/l/x"), true, ENOTDIR},
      {at("a/b/missing"), false, ENOENT},
      {at("a/b/../b"), false, EINVAL},
      {"a/b", false, EINVAL},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(open_error(row.path, row.create, "a/b/c"), row.error) << row.path;
  }
  EXPECT_FALSE(std::filesystem::exists(at("outside/x")));
  EXPECT_FALSE(std::filesystem::exists(at("a/b/missing")));
}

TEST_F(DirWithoutLinks, MakesWhatIsMissingOnTheWay) {
  EXPECT_EQ(open_error(at("a/new/deeper"), true, "a/new/deeper"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(at("a/new/deeper")));
  EXPECT_EQ(open_error(at("a/new/deeper"), true, "a/new/deeper"), 0);
}

}  // namespace
}  // namespace vemo
