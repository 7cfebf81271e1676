#include "vm/value_stack.h"

#include <gtest/gtest.h>

#include "../interpreter/value_builders.h"
#include "interpreter/value_text.h"

namespace vemo {
namespace {
using namespace test;

std::string text(ValueStack& s) {
  std::string out;
  for (Value& v : s) out += debug_value(v) + " ";
  return out;
}

TEST(ValueStack, PushingAnElementOfItselfWhileGrowing) {
  ValueStack s;
  s.push_back(S("first"));
  // Fill to capacity so the next push must grow while its argument lives in the stack.
  while (s.size() < s.capacity()) s.push_back(I(0));
  s.push_back(s[0]);
  EXPECT_EQ(debug_value(s.back()), "String(\"first\")");
  EXPECT_EQ(debug_value(s[0]), "String(\"first\")");
}

TEST(ValueStack, TruncateEraseAndResize) {
  ValueStack s = {I(1), I(2), I(3), I(4), I(5)};
  s.erase(s.begin() + 1);
  EXPECT_EQ(text(s), "Int(1) Int(3) Int(4) Int(5) ");
  s.erase(s.begin() + 1, s.begin() + 3);
  EXPECT_EQ(text(s), "Int(1) Int(5) ");
  s.resize(4);
  EXPECT_EQ(text(s), "Int(1) Int(5) Null Null ");
  s.truncate(1);
  EXPECT_EQ(text(s), "Int(1) ");
  s.pop_back();
  EXPECT_TRUE(s.empty());
}

TEST(ValueStack, ReleasesWhatItHolds) {
  Value shared = L({I(1)});
  {
    ValueStack s;
    for (int i = 0; i < 100; ++i) s.push_back(shared);
    EXPECT_FALSE(shared.is_unique());
    ValueStack moved = std::move(s);
    EXPECT_EQ(moved.size(), 100u);
    EXPECT_TRUE(s.empty());
  }
  EXPECT_TRUE(shared.is_unique());
}

}  // namespace
}  // namespace vemo
