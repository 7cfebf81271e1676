/*
 * Tests how the value stack grows, shrinks, moves and collapses a returning frame, using a shared
 * list as a probe: it is unique again only once the stack has let go of every reference.
 */
#include "vm/value_stack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../interpreter/value_builders.h"
#include "runtime/value_text.h"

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
  // The argument refers into the stack's own buffer, so growth must not destroy or move out the
  // old element before it has been copied.
  s.push_back(s[0]);
  EXPECT_EQ(debug_value(s.back()), "String(\"first\")");
  EXPECT_EQ(debug_value(s[0]), "String(\"first\")");
}

TEST(ValueStack, TruncateEraseAndResize) {
  ValueStack s = {I(1), I(2), I(3), I(4), I(5)};
  s.erase(s.begin() + 1);
  EXPECT_EQ(text(s), "Int(1) Int(3) Int(4) Int(5) ");
  // The end of the range is exclusive: from 1 3 4 5, positions 1 and 2 go and the 5 stays.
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
    // The move hands over all 100 references and leaves `s` empty, so each is released once, when
    // `moved` goes out of scope.
    ValueStack moved = std::move(s);
    EXPECT_EQ(moved.size(), 100u);
    EXPECT_TRUE(s.empty());
  }
  EXPECT_TRUE(shared.is_unique());
}

TEST(ValueStack, AReturnKeepsTheTopInTheSlotAndDropsTheRest) {
  struct Case {
    std::vector<int> below;  // values under the frame's first slot
    int slots;               // the frame's slots under the result
  };
  // With {7, 8} and 3 slots, six values shrink to 7, 8 and the result at index 2. With no slots
  // the result is already in place and must survive being kept where it is.
  const Case cases[] = {{{}, 0}, {{}, 1}, {{7}, 1}, {{7, 8}, 3}, {{7}, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE("below " + std::to_string(c.below.size()) + ", slots " + std::to_string(c.slots));
    Value held = L({I(1)});
    ValueStack s;
    for (int v : c.below) s.push_back(I(v));
    // The list goes into odd slots only, so the rows with 3 and 5 slots are the ones that test its
    // release.
    for (int i = 0; i < c.slots; ++i) s.push_back(i % 2 ? held : S("a text longer than fits inline, on the heap"));
    s.push_back(S("the result, also a text that lives on the heap"));
    s.keep_top_at(c.below.size());
    ASSERT_EQ(s.size(), c.below.size() + 1);
    for (size_t i = 0; i < c.below.size(); ++i) EXPECT_EQ(debug_value(s[i]), "Int(" + std::to_string(c.below[i]) + ")");
    EXPECT_EQ(debug_value(s.back()), "String(\"the result, also a text that lives on the heap\")");
    // Every dropped slot let go of what it held.
    EXPECT_TRUE(held.is_unique());
  }
}

}  // namespace
}  // namespace vemo
