// The formatter's texts: however a text is cut into pieces and joined again, it reads and
// measures as the whole, and a join a million deep is let go without a recursion as deep.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formatter/rope.h"

namespace vemo {
namespace {

struct Widths {
  std::size_t first, last, middle;
  bool newline;
};

// Joined from two pieces cut at `at`, each piece kept whole (a shared text) or plain.
Rope cut_and_joined(const std::string& text, std::size_t at, bool shared_left, bool shared_right) {
  const std::string left = text.substr(0, at), right = text.substr(at);
  Rope a = shared_left ? Rope::shared(left) : Rope(left);
  Rope b = shared_right ? Rope::shared(right) : Rope(right);
  return a + b;
}

TEST(Rope, EveryCutReadsAndMeasuresAsTheWhole) {
  const std::string wide(300, 'w');  // past the length a plain piece keeps in its tail
  const struct {
    std::string text;
    Widths widths;
  } cases[] = {
      {"", {0, 0, 0, false}},
      {"let x = 1", {9, 9, 0, false}},
      {"a\nbb", {1, 2, 0, true}},
      {"if a {\n    long middle line\n}", {6, 1, 20, true}},
      {"\u00e9t\u00e9\n\u00fc", {3, 1, 0, true}},
      {"\n\n", {0, 0, 0, true}},
      {"x\n" + wide + "\nyy\n" + wide + "z", {1, 301, 300, true}},
  };
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= c.text.size(); ++at) {
      for (int mode = 0; mode < 4; ++mode) {
        const Rope r = cut_and_joined(c.text, at, mode & 1, mode & 2);
        const std::string where = c.text.substr(0, 20) + " cut at " + std::to_string(at) + " mode " + std::to_string(mode);
        ASSERT_EQ(r.str(), c.text) << where;
        ASSERT_EQ(r.size(), c.text.size()) << where;
        const Rope::Widths w = r.widths();
        ASSERT_EQ(w.first, c.widths.first) << where;
        ASSERT_EQ(w.last, c.widths.last) << where;
        ASSERT_EQ(w.middle, c.widths.middle) << where;
        ASSERT_EQ(w.newline, c.widths.newline) << where;
        ASSERT_EQ(r.has_newline(), c.widths.newline) << where;
        ASSERT_EQ(r.front(), c.text.empty() ? '\0' : c.text.front()) << where;
        const std::size_t edge = std::min(c.text.size(), Rope::kEdge);
        ASSERT_EQ(r.last_bytes(), c.text.substr(c.text.size() - edge)) << where;
        ASSERT_TRUE(r.starts_with(c.text.substr(0, edge))) << where;
        ASSERT_FALSE(r.starts_with(c.text.substr(0, edge) + "!")) << where;
      }
    }
  }
}

// The widest line placed at a column: the first counted from the column, the others from
// the start of their line.
TEST(Rope, PlacedWidth) {
  EXPECT_EQ(Rope("abc").placed_width(10), 13u);
  EXPECT_EQ((Rope("ab\n") + Rope::shared("cdefgh")).placed_width(2), 6u);
  EXPECT_EQ((Rope("ab\n") + Rope::shared("cdefgh")).placed_width(5), 7u);
  EXPECT_EQ(Rope("a\nbcdefgh\nc").placed_width(0), 7u);
}

// A chain of a million joins, each on the text so far, as the texts of an operator chain
// are: read back in order, and let go without a recursion a million deep.
TEST(Rope, AMillionDeepJoinIsReadAndLetGo) {
  constexpr int kJoins = 1000000;
  Rope chain = Rope::shared("1");
  for (int i = 0; i < kJoins; ++i) chain = chain + Rope::shared(i % 2 ? "+" : "2");
  const std::string text = chain.str();
  ASSERT_EQ(text.size(), static_cast<std::size_t>(kJoins) + 1);
  EXPECT_EQ(text.substr(0, 5), "12+2+");
  EXPECT_EQ(chain.last_bytes(), "2+2+2+2+");
  chain = Rope();
  EXPECT_TRUE(chain.empty());
}

}  // namespace
}  // namespace vemo
