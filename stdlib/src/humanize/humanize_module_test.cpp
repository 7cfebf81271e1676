// std.humanize's export map as a script sees it: the members in their fixed order, each
// with its internal name and arity, none taking named arguments.
#include "humanize/humanize_module.h"

#include <gtest/gtest.h>

#include <string>

#include "harness/std_module.h"

namespace vemo {
namespace {

TEST(StdHumanize, MembersInOrderWithInternalNamesAndArities) {
  std::string listing;
  for (const ValueMap::Entry& e : test::std_module("std.humanize")) {
    const NativeFnObj& fn = e.value.as_native();
    EXPECT_EQ(fn.name, "humanize_" + e.key);
    EXPECT_EQ(fn.accepts_named, 0) << e.key;
    listing += e.key + "/" + std::to_string(fn.arity) + " ";
  }
  EXPECT_EQ(listing, "duration/1 size/1 relative/2 ordinal/1 plural/2 ");
}

}  // namespace
}  // namespace vemo
