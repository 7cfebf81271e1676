// Replacing a whole file: the old file or the new one and never a part of either, the old
// file's permissions kept, nothing left behind by a failure, and a temporary file of each
// writer's own however many write at once.
#include "support/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../project/temp_dir.h"
#include "harness/file_size_limit.h"
#include "support/fd_io.h"
#include "support/system_text.h"

namespace vemo {
namespace {

using test::TempDir;

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST(ReplaceFile, KeepsTheModeOfTheFileItReplaces) {
  TempDir dir;
  dir.write("kept", "old");
  ASSERT_EQ(::chmod(dir.path("kept").c_str(), 0751), 0);
  ASSERT_TRUE(replace_file(dir.path("kept"), "new").ok());
  EXPECT_EQ(dir.read("kept"), "new");
  EXPECT_EQ(mode_of(dir.path("kept")), 0751u);

  ASSERT_TRUE(replace_file(dir.path("fresh"), "made").ok());
  EXPECT_EQ(mode_of(dir.path("fresh")), 0666u & ~current_umask());
  ASSERT_TRUE(replace_file(dir.path("private"), "made", 0600).ok());
  EXPECT_EQ(mode_of(dir.path("private")), 0600u);
  // An existing file's own mode wins over the one for a new file.
  ASSERT_TRUE(replace_file(dir.path("kept"), "again", 0600).ok());
  EXPECT_EQ(mode_of(dir.path("kept")), 0751u);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"fresh", "kept", "private"}));
}

// The process may not write more than a few bytes to any file: the write of the
// temporary file fails part-way, and the old file stays whole with nothing beside it.
TEST(ReplaceFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  const std::string old(100, 'o');
  dir.write("target", old);
  auto written = [&] {
    test::FileSizeLimit limit(4096);
    return replace_file(dir.path("target"), std::string(1 << 20, 'n'));
  }();
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "File too large (os error 27)");
  EXPECT_EQ(dir.read("target"), old);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"target"});
}

TEST(ReplaceFile, RefusesWhatAWriteWouldNotChange) {
  TempDir dir;
  dir.mkdir("taken/inside");
  auto into_dir = replace_file(dir.path("taken"), "x");
  ASSERT_FALSE(into_dir.ok());
  EXPECT_EQ(into_dir.error(), "Is a directory (os error 21)");
  auto trailing = replace_file(dir.path("nothing/"), "x");
  ASSERT_FALSE(trailing.ok());
  EXPECT_EQ(trailing.error(), "No such file or directory (os error 2)");
  auto nul = replace_file(std::string("a\0b", 3), "x");
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), kNulInPathText);
  std::vector<std::string> left = {"taken"};
  if (::geteuid() != 0) {
    left.insert(left.begin(), "read-only");
    dir.write("read-only", "kept");
    ASSERT_EQ(::chmod(dir.path("read-only").c_str(), 0444), 0);
    auto refused = replace_file(dir.path("read-only"), "x");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
    EXPECT_EQ(dir.read("read-only"), "kept");
  }
  EXPECT_EQ(dir.names(), left);
}

// By a path a link is followed and stays a link; in a directory the name itself is
// replaced, so a link there never leads the write elsewhere. A device is written to.
TEST(ReplaceFile, LinksAndDevices) {
  TempDir dir;
  dir.write("real/target", "old");
  dir.symlink("real/target", "by-path");
  ASSERT_TRUE(replace_file(dir.path("by-path"), "through").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("by-path")));
  EXPECT_EQ(dir.read("real/target"), "through");

  dir.symlink("real/target", "in-dir");
  UniqueFd at(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(replace_file_at(at.get(), "in-dir", "own"), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(dir.path("in-dir")));
  EXPECT_EQ(dir.read("in-dir"), "own");
  EXPECT_EQ(dir.read("real/target"), "through");
  EXPECT_EQ(replace_file_at(at.get(), "..", "x"), EISDIR);
  EXPECT_EQ(replace_file_at(at.get(), "real/target", "x"), EINVAL);

  // A link to a file not made yet leads to where it is made; a loop leads nowhere.
  dir.symlink("made-later", "ahead");
  ASSERT_TRUE(replace_file(dir.path("ahead"), "made").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("ahead")));
  EXPECT_EQ(dir.read("made-later"), "made");
  dir.symlink("loop-b", "loop-a");
  dir.symlink("loop-a", "loop-b");
  auto looped = replace_file(dir.path("loop-a"), "x");
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error(), "Too many levels of symbolic links (os error 40)");

  dir.symlink("/dev/null", "sink");
  ASSERT_TRUE(replace_file(dir.path("sink"), "gone").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path("sink")));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_EQ(dir.names(),
            (std::vector<std::string>{"ahead", "by-path", "in-dir", "loop-a", "loop-b", "made-later", "real", "sink"}));
}

// However long the target's name, the temporary one fits in the directory.
TEST(ReplaceFile, TheLongestNameIsNoObstacle) {
  TempDir dir;
  const std::string longest(255, 'n');
  ASSERT_TRUE(replace_file(dir.path(longest), "first").ok());
  ASSERT_TRUE(replace_file(dir.path(longest), "second").ok());
  EXPECT_EQ(dir.read(longest), "second");
  EXPECT_EQ(dir.names(), std::vector<std::string>{longest});
}

// Writers in several threads of one process replace one file over and over while a
// reader reads it: every read is one writer's whole text. Writers sharing a temporary
// file would interleave or cut each other's bytes, and a reader would see it.
TEST(ReplaceFile, ConcurrentWritersNeverShareATemporaryAndReadersSeeWholeFiles) {
  TempDir dir;
  const std::string target = dir.path("shared");
  constexpr size_t kSize = 1 << 16;
  ASSERT_TRUE(replace_file(target, std::string(kSize, 'a')).ok());
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w) {
    writers.emplace_back([&, w] {
      const std::string text(kSize, static_cast<char>('b' + w));
      for (int i = 0; i < 20; ++i)
        if (!replace_file(target, text).ok()) ++failures;
    });
  }
  std::thread reader([&] {
    while (!done.load()) {
      const std::string seen = dir.read("shared");
      if (seen.size() != kSize || seen.find_first_not_of(seen[0]) != std::string::npos) ++failures;
    }
  });
  for (std::thread& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"shared"});
}

}  // namespace
}  // namespace vemo
