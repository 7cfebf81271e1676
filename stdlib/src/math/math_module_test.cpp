// std.math's export map as a script sees it: the members in their fixed order, each
// native with its internal name and arity, none taking named arguments.
#include "math/math_module.h"

#include <gtest/gtest.h>

#include <string>

#include "harness/std_module.h"

namespace vemo {
namespace {

TEST(StdMath, MembersInOrderWithInternalNamesAndArities) {
  std::string listing;
  for (const ValueMap::Entry& e : test::std_module("std.math")) {
    listing += e.key;
    if (e.value.is(Tag::NativeFn)) {
      const NativeFnObj& fn = e.value.as_native();
      EXPECT_EQ(fn.name, "math_" + e.key);
      EXPECT_EQ(fn.accepts_named, 0) << e.key;
      listing += "/" + std::to_string(fn.arity);
    } else {
      EXPECT_TRUE(e.value.is_float()) << e.key;
    }
    listing += " ";
  }
  EXPECT_EQ(listing,
            "pi e tau inf nan sin/1 cos/1 tan/1 asin/1 acos/1 atan/1 exp/1 ln/1 log2/1 log10/1 sqrt/1 cbrt/1 "
            "atan2/2 pow/2 hypot/2 log/2 sinh/1 cosh/1 tanh/1 asinh/1 acosh/1 atanh/1 degrees/1 radians/1 "
            "trunc/1 copysign/2 fmod/2 isnan/1 isinf/1 isfinite/1 gcd/2 lcm/2 isclose/2 sign/1 clamp/3 "
            "factorial/1 ");
}

}  // namespace
}  // namespace vemo
