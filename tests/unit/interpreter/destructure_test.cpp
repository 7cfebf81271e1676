/*
 * Checks how a list or range is split into an expected number of elements: the elements or error
 * text for each kind of input, and what happens to the source list when it is shared or not.
 */
#include "runtime/destructure.h"

#include <gtest/gtest.h>

#include "runtime/value_text.h"
#include "value_builders.h"

namespace vemo {
namespace {
using namespace test;

TEST(DestructureList, Table) {
  struct Case {
    Value value;
    size_t count;
    const char* result;  // display of the elements, or the error text
  };
  // A range counts as a list of its elements, so 5..5 is reported as a list of 0. The size limit
  // comes before the count check: 20000000 elements against 2 wanted gives the range error, not a
  // mismatch.
  const Case cases[] = {
      {L({I(1), I(2)}), 2, "[1, 2]"},
      {R(0, 3), 3, "[0, 1, 2]"},
      {L({I(1), I(2), I(3)}), 2, "destructuring expected 2 elements, got a list of 3"},
      {R(5, 5), 1, "destructuring expected 1 elements, got a list of 0"},
      {S("ab"), 2, "destructuring needs a list, got string"},
      {N(), 2, "destructuring needs a list, got null"},
      {R(0, 20'000'000), 2,
       "range 0..20000000 is too large to turn into a list (20000000 elements, max 10000000) - iterate it instead: "
       "a `for` loop or a range-aware builtin like `sum` or `count` streams it without building the list"},
  };
  for (const Case& c : cases) {
    auto r = destructure_list(c.value, c.count);
    std::string got = r.ok() ? display_value(Value::list(r.value())) : r.error();
    EXPECT_EQ(got, c.result);
  }
}

TEST(DestructureList, MovesElementsOutOfAnUnsharedList) {
  Value inner = S("payload");
  Value list = L({inner});
  auto moved = destructure_list(std::move(list), 1);
  ASSERT_TRUE(moved.ok());
  EXPECT_TRUE(moved.value()[0].shares_payload_with(inner));
  EXPECT_FALSE(inner.is_unique());

  // `keep` is a second owner of the list, so its elements may not be moved out even though the
  // argument is an rvalue; `keep` must still read [a].
  Value shared = L({S("a")});
  Value keep = shared;
  auto copied = destructure_list(std::move(shared), 1);
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(keep.as_list().size(), 1u);
  EXPECT_EQ(display_value(keep), "[a]");
}

}  // namespace
}  // namespace vemo
