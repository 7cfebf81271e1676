// std.json's export map as a script sees it: the members in their fixed order, each
// native with its internal name and arity, none taking named arguments.
#include "json/json_module.h"

#include <gtest/gtest.h>

#include <string>

#include "harness/std_module.h"

namespace vemo {
namespace {

TEST(StdJson, MembersInOrderWithInternalNamesAndArities) {
  const ValueMap exports = test::std_module("std.json");
  std::string listing;
  for (const ValueMap::Entry& e : exports) {
    ASSERT_TRUE(e.value.is(Tag::NativeFn)) << e.key;
    const NativeFnObj& fn = e.value.as_native();
    EXPECT_EQ(fn.name, "json_" + e.key);
    EXPECT_EQ(fn.accepts_named, 0) << e.key;
    listing += e.key + "/" + std::to_string(fn.arity) + " ";
  }
  EXPECT_EQ(listing, "encode/1 decode/1 read/1 write/2 ");
}

}  // namespace
}  // namespace vemo
