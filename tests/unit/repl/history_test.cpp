// The REPL's history: its limits and its file.
#include "repl/history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace vemo {
namespace {

// Tests History both in memory and through a file. Each fixture test gets a directory of its own,
// named by the process id and the test's name, so parallel runs do not collide. The raw helpers
// write and read go around History, which lets a test fix the exact bytes on disk and not merely
// that load undoes save.
class HistoryFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vemo_history_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / ".vemo_history").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string read() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST(History, SkipsEmptyAndRepeatedEntriesAndKeepsTheNewestHundred) {
  History h;
  EXPECT_FALSE(h.add(""));
  EXPECT_TRUE(h.add("a"));
  EXPECT_FALSE(h.add("a"));
  // Only an exact match with the newest entry is refused: the leading blank makes this a different
  // entry, and "a" is then taken again because " a" now stands last.
  EXPECT_TRUE(h.add(" a"));
  EXPECT_TRUE(h.add("a"));
  EXPECT_EQ(h.entries(), (std::vector<std::string>{"a", " a", "a"}));
  // Three entries are held already, so 153 are taken in all and the oldest 53 drop out: the first
  // three and "0" to "49".
  for (int i = 0; i < 150; ++i) h.add(std::to_string(i));
  ASSERT_EQ(h.entries().size(), 100u);
  EXPECT_EQ(h.entries().front(), "50");
  EXPECT_EQ(h.entries().back(), "149");
}

TEST(History, EscapesBackslashesAndLineFeeds) {
  // The last pair is a typed backslash and n, two characters. Its backslash is doubled, so that
  // reading it back cannot turn it into a line feed.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"}, {"f(1,\n2)", "f(1,\\n2)"}, {"a\\b", "a\\\\b"}, {"\\n", "\\\\n"}};
  for (const auto& [entry, line] : cases) {
    EXPECT_EQ(escape_history_entry(entry), line);
    EXPECT_EQ(unescape_history_line(line), entry);
  }
  // A backslash before anything else leaves the whole line as it stands.
  EXPECT_EQ(unescape_history_line("a\\nb\\t"), "a\\nb\\t");
}

TEST_F(HistoryFile, SavesOwnerOnlyInTheEscapedForm) {
  History h;
  h.add("let x = 1");
  h.add("f(1,\n  2)");
  ASSERT_TRUE(h.save(path_));
  // The entry with a line feed still takes one line of the file, because the break is written as a
  // backslash and n.
  EXPECT_EQ(read(), "#V2\nlet x = 1\nf(1,\\n  2)\n");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask leaves out the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  History back;
  ASSERT_TRUE(back.load(path_));
  EXPECT_EQ(back.entries(), h.entries());
}

TEST_F(HistoryFile, TightensAFileThatOthersCouldRead) {
  write("old\n");
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  History h;
  h.load(path_);
  h.add("new");
  ASSERT_TRUE(h.save(path_));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file had no "#V2" line when it was loaded; saving puts the header in and keeps the old
  // entry ahead of the new one.
  EXPECT_EQ(read(), "#V2\nold\nnew\n");
}

TEST_F(HistoryFile, ReadsTheOlderPlainFormVerbatim) {
  // Without the "#V2" header a backslash and n stay two characters. The empty line and the second
  // "second" are dropped, as add would do.
  write("first\\n\n\nsecond\nsecond\n");
  History h;
  ASSERT_TRUE(h.load(path_));
  EXPECT_EQ(h.entries(), (std::vector<std::string>{"first\\n", "second"}));
}

TEST_F(HistoryFile, KeepsTheNewestHundredOfALongFile) {
  std::string text = "#V2\n";
  for (int i = 0; i < 150; ++i) text += "entry " + std::to_string(i) + "\n";
  write(text);
  History h;
  ASSERT_TRUE(h.load(path_));
  ASSERT_EQ(h.entries().size(), 100u);
  EXPECT_EQ(h.entries().front(), "entry 50");
  // The loaded history is already full, so this entry pushes out "entry 50" and the saved file
  // still holds a hundred.
  h.add("one more");
  ASSERT_TRUE(h.save(path_));
  History again;
  again.load(path_);
  EXPECT_EQ(again.entries().size(), 100u);
  EXPECT_EQ(again.entries().back(), "one more");
}

TEST_F(HistoryFile, IsNotWrittenWhenNothingWasAdded) {
  write("#V2\nkept\n");
  History h;
  ASSERT_TRUE(h.load(path_));
  ASSERT_TRUE(h.save(path_));
  EXPECT_EQ(read(), "#V2\nkept\n");
  // An entry equal to the newest adds nothing either.
  h.add("kept");
  ASSERT_TRUE(h.save(path_));
  EXPECT_EQ(read(), "#V2\nkept\n");

  History empty;
  std::filesystem::remove(path_);
  ASSERT_TRUE(empty.save(path_));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(HistoryFile, AMissingFileIsNoHistory) {
  History h;
  EXPECT_FALSE(h.load(path_ + ".absent"));
  EXPECT_TRUE(h.entries().empty());
}

}  // namespace
}  // namespace vemo
