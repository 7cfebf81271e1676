// The edits of the line editor on its text and cursor.
#include "repl/line_buffer.h"

#include <gtest/gtest.h>

namespace vemo {
namespace {

// The text with "|" where the cursor is.
std::string shown(const LineBuffer& b) {
  // The cursor is a byte offset, so it can serve as the insert position even after characters of
  // several bytes.
  std::string t = b.text();
  t.insert(b.cursor(), "|");
  return t;
}

// Builds a buffer with its cursor at a byte offset. The loop only moves left, so it needs set to
// leave the cursor at or beyond that offset.
LineBuffer at(std::string text, size_t cursor) {
  LineBuffer b;
  b.set(std::move(text));
  while (b.cursor() > cursor) b.left();
  return b;
}

TEST(LineBuffer, MovesByCharactersNotBytes) {
  LineBuffer b;
  // The four characters take 1, 2, 3 and 4 bytes, so one step of the cursor covers a different
  // number of bytes each time.
  b.insert("aé€😀");
  b.left();
  EXPECT_EQ(shown(b), "aé€|😀");
  b.left();
  b.left();
  EXPECT_EQ(shown(b), "a|é€😀");
  b.right();
  EXPECT_EQ(shown(b), "aé|€😀");
  EXPECT_TRUE(b.backspace());
  EXPECT_EQ(shown(b), "a|€😀");
  EXPECT_TRUE(b.delete_char());
  EXPECT_EQ(shown(b), "a|😀");
}

TEST(LineBuffer, EditsAsTheEmacsKeysDo) {
  struct Case {
    const char* name;
    std::string text;
    size_t cursor;
    void (*edit)(LineBuffer&);
    const char* expected;
  };
  // In "up keeps the column" the third line starts at byte 10, so cursor 13 is column 3. The line
  // "xy" has only two characters, and the cursor stops at its end. Ctrl-K at a line's end removes
  // the line feed itself, and Ctrl-W first passes the blanks before the cursor.
  const Case cases[] = {
      {"Ctrl-A", "let x = 1", 5, [](LineBuffer& b) { b.home(); }, "|let x = 1"},
      {"Ctrl-E", "let x = 1", 2, [](LineBuffer& b) { b.end(); }, "let x = 1|"},
      {"Ctrl-A on a second line", "f(1,\n  2)", 8, [](LineBuffer& b) { b.home(); }, "f(1,\n|  2)"},
      {"Ctrl-E on a first line", "f(1,\n  2)", 1, [](LineBuffer& b) { b.end(); }, "f(1,|\n  2)"},
      {"Ctrl-K", "let x = 1", 4, [](LineBuffer& b) { b.kill_to_end(); }, "let |"},
      {"Ctrl-K at a line's end joins", "a\nb", 1, [](LineBuffer& b) { b.kill_to_end(); }, "a|b"},
      {"Ctrl-U", "let x = 1", 4, [](LineBuffer& b) { b.kill_to_start(); }, "|x = 1"},
      {"Ctrl-W", "print(a, bc)", 11, [](LineBuffer& b) { b.kill_word_before(); }, "print(a, |)"},
      {"Ctrl-W over blanks", "one two   ", 10, [](LineBuffer& b) { b.kill_word_before(); }, "one |"},
      {"Ctrl-K then Ctrl-Y", "abc", 1,
       [](LineBuffer& b) {
         // The kill takes "bc" and leaves "a"; after the move to the start, the yank puts "bc" in
         // front and leaves the cursor behind it.
         b.kill_to_end();
         b.home();
         b.yank();
       },
       "bc|a"},
      {"Alt-B", "foo_bar(baz)", 11, [](LineBuffer& b) { b.word_left(); }, "foo_bar(|baz)"},
      {"Alt-B twice", "foo_bar(baz)", 11,
       [](LineBuffer& b) {
         // The first step goes from byte 11 to 8, the start of "baz". The second passes the
         // bracket and goes to 0, since the underscore belongs to the word.
         b.word_left();
         b.word_left();
       },
       "|foo_bar(baz)"},
      {"Alt-F", "foo_bar(baz)", 0, [](LineBuffer& b) { b.word_right(); }, "foo_bar|(baz)"},
      {"up keeps the column", "abcdef\nxy\nlong line", 13, [](LineBuffer& b) { b.line_up(); }, "abcdef\nxy|\nlong line"},
      {"down keeps the column", "abcdef\nxy", 1, [](LineBuffer& b) { b.line_down(); }, "abcdef\nx|y"},
      {"replace the word before", "print(le", 8, [](LineBuffer& b) { b.replace_before_cursor(6, "len"); }, "print(len|"},
  };
  for (const Case& c : cases) {
    LineBuffer b = at(c.text, c.cursor);
    c.edit(b);
    EXPECT_EQ(shown(b), c.expected) << c.name;
  }
}

TEST(LineBuffer, UpAndDownSayWhenThereIsNoLineToGoTo) {
  LineBuffer one = at("single", 3);
  EXPECT_FALSE(one.line_up());
  EXPECT_FALSE(one.line_down());
  LineBuffer two = at("a\nb", 3);
  EXPECT_FALSE(two.line_down());
  // This move reaches the first line, so the same call fails right after it.
  EXPECT_TRUE(two.line_up());
  EXPECT_FALSE(two.line_up());
}

}  // namespace
}  // namespace vemo
