// How many terminal columns text takes: what the line editor places its cursor by.
#include <gtest/gtest.h>

#include "support/unicode.h"

namespace vemo {
namespace {

TEST(DisplayWidth, ByCharacterKind) {
  struct Case {
    const char* text;
    size_t width;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", 0},
           {"abc", 3},
           {"caf\xc3\xa9", 4},              // precomposed é
           {"cafe\xcc\x81", 4},             // e + combining acute
           {"\xe6\xbc\xa2\xe5\xad\x97", 4},  // two CJK ideographs
           {"\xef\xbc\xa1", 2},             // fullwidth A
           {"\xef\xbd\xb1", 1},             // halfwidth katakana
           {"\xf0\x9f\x98\x80", 2},         // an emoji
           {"a\xe2\x80\x8d" "b", 2},        // zero-width joiner between
           {"\xce\xa3\xcf\x83", 2},         // Greek
       }) {
    EXPECT_EQ(text_display_width(c.text), c.width) << c.text;
  }
}

}  // namespace
}  // namespace vemo
