// The key decoder and the escape stripper on their own, and the shape of the module.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "harness/std_module.h"
#include "term/term_module.h"

namespace vemo {
namespace {

// Turns the incomplete state into text, so that one table can hold both kinds of result.
std::string key(std::string_view bytes) {
  auto d = decode_key(bytes);
  if (std::holds_alternative<KeyIncomplete>(d)) return "<incomplete>";
  return std::get<std::string>(d);
}

TEST(TermKeys, DecodesEachKindOfSequence) {
  struct Case {
    // A std::string and not a C string, because the first case is a single NUL byte.
    std::string bytes;
    const char* name;
  };
  // Some less obvious rows: modifier 9 leaves 8, which has none of the three known bits, so "left"
  // stands alone. In "[;5H" the empty piece is dropped and 5 becomes the first number, so no ctrl
  // is added. The eleven nines exceed 32 bits and are dropped too.
  const Case cases[] = {
      {std::string(1, '\0'), "ctrl-space"},
      {"\x01", "ctrl-a"},
      {"\x1a", "ctrl-z"},
      {"\x08", "backspace"},
      {"\x0a", "enter"},
      {"\x1d", "ctrl-]"},
      {"\x1f", "ctrl-_"},
      {"\x1b[1;2A", "shift-up"},
      {"\x1b[1;3B", "alt-down"},
      {"\x1b[1;8C", "ctrl-alt-shift-right"},
      {"\x1b[1;9D", "left"},
      {"\x1b[1;0F", "end"},
      {"\x1b[;5H", "home"},
      {"\x1b[15;6~", "ctrl-shift-f5"},
      {"\x1b[24~", "f12"},
      {"\x1b[02~", "insert"},
      {"\x1b[16~", "unknown"},
      {"\x1b[99999999999~", "unknown"},
      {"\x1b[5;;7~", "ctrl-alt-pageup"},
      {"\x1b[1;5Z", "shift-tab"},
      {"\x1b[1;5x", "unknown"},
      {"\x1bOA", "up"},
      {"\x1bOS", "f4"},
      {"\x1bOZ", "unknown"},
      {"\x1b" "a", "alt-a"},
      {"\x1b\xc3\xa9", "alt-\xc3\xa9"},
      {"\x1b\xff", "esc"},
      {"\xe6\x97\xa5", "\xe6\x97\xa5"},
      {"\xc3\x28", "unknown"},
      {"\x80", "unknown"},
      {"\xed\xa0\x80", "unknown"},
      {"\x1b", "<incomplete>"},
      {"\x1b[", "<incomplete>"},
      {"\x1b[1;5", "<incomplete>"},
      {"\x1bO", "<incomplete>"},
      {"\xe6\x97", "<incomplete>"},
      {"\x1b\xe6", "<incomplete>"},
  };
  // The length identifies a failing row, since the bytes are often unprintable.
  for (const Case& c : cases) EXPECT_EQ(key(c.bytes), c.name) << "bytes of length " << c.bytes.size();
}

TEST(TermStrip, DropsEverySequenceForm) {
  // "after" is a literal of its own because its first letters are hex digits and would otherwise
  // join the \x07 escape.
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[1;31mred\x1b[0m", "red"},
      {"\x1b]8;;u\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b]0;t\x07" "after", "after"},
      {"a\x1b[12", "a"},
      {"a\x1bxb", "axb"},
      {"a\x1b]t\x1b[1mb", "a[1mb"},
      {"\x1b\x1b[2Kz", "z"},
      {"pl\xc3\xa9in", "pl\xc3\xa9in"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_ansi(in), out);
}

// 18 colours, 7 styles, 4 moves and 15 other output functions, plus 5 for input. A new table row
// or function changes the number.
TEST(TermModule, HasItsFortyNineExports) {
  ValueMap exports = test::std_module("std.term");
  EXPECT_EQ(exports.size(), 49u);
  for (const char* name : {"red", "grey", "bold", "rgb", "style", "goto", "up", "clear_down", "read_key"}) {
    const Value* v = exports.find(name);
    // Must stop the test here, since the next line dereferences `v`.
    ASSERT_NE(v, nullptr) << name;
    // The native function carries the module's prefix; the export key does not.
    EXPECT_EQ(v->as_native().name, std::string("term_") + name);
  }
  EXPECT_TRUE(exports.find("read_key")->as_native().accepts_named);
  EXPECT_EQ(exports.find("read_key")->as_native().arity, 0u);
  EXPECT_TRUE(exports.find("style")->as_native().accepts_named);
  EXPECT_FALSE(exports.find("color")->as_native().accepts_named);
}

}  // namespace
}  // namespace vemo
