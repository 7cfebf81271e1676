// std.fmt's export map as a script sees it: the members in their fixed order, each with
// its internal name and arity, none taking named arguments.
#include "fmt/fmt_module.h"

#include <gtest/gtest.h>

#include <string>

#include "harness/std_module.h"

namespace vemo {
namespace {

TEST(StdFmt, MembersInOrderWithInternalNamesAndArities) {
  std::string listing;
  for (const ValueMap::Entry& e : test::std_module("std.fmt")) {
    const NativeFnObj& fn = e.value.as_native();
    EXPECT_EQ(fn.name, "fmt_" + e.key);
    EXPECT_EQ(fn.accepts_named, 0) << e.key;
    listing += e.key + "/" + std::to_string(fn.arity) + " ";
  }
  EXPECT_EQ(listing, "fixed/2 format/1 pad_left/2 pad_right/2 truncate/2 repeat/2 ");
}

}  // namespace
}  // namespace vemo
