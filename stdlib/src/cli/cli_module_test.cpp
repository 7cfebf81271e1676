// std.cli's export map as a script sees it: two natives in their fixed order, with their
// internal names and arities, neither taking named arguments.
#include "cli/cli_module.h"

#include <gtest/gtest.h>

#include <string>

#include "harness/std_module.h"

namespace vemo {
namespace {

TEST(StdCli, MembersInOrderWithInternalNamesAndArities) {
  std::string listing;
  for (const ValueMap::Entry& e : test::std_module("std.cli")) {
    ASSERT_TRUE(e.value.is(Tag::NativeFn)) << e.key;
    const NativeFnObj& fn = e.value.as_native();
    EXPECT_EQ(fn.name, "cli_" + e.key);
    EXPECT_EQ(fn.accepts_named, 0) << e.key;
    listing += e.key + "/" + std::to_string(fn.arity) + " ";
  }
  EXPECT_EQ(listing, "parse/2 help/1 ");
}

}  // namespace
}  // namespace vemo
