/*
 * Checks JSON parsing into a tree of values and writing it back as text. The parser picks a
 * number's type by its size, and on failure gives both a message and, through an optional out
 * parameter, the kind and byte offset of the fault. Writing is checked through exact text, which
 * also shows the member order and the handling of invalid bytes.
 */
#include "support/json_tree.h"

#include <gtest/gtest.h>

namespace vemo {
namespace {

TEST(JsonTree, NumbersKeepTheirKind) {
  // An integer is stored as int64_t if it fits, as uint64_t up to 2^64 - 1, and beyond that as a
  // double. 1e-400 is too small for a double and becomes 0.0, not an error.
  auto t = parse_json_tree(R"([1, -9223372036854775808, 18446744073709551615, 18446744073709551616, 2.5, 1e-400])");
  ASSERT_TRUE(t.ok()) << t.error();
  const JsonValue::Array& a = *t->as_array();
  // std::get throws if another type is held, so these lines check the stored kind together with
  // the value.
  EXPECT_EQ(std::get<int64_t>(a[0].v), 1);
  EXPECT_EQ(std::get<int64_t>(a[1].v), INT64_MIN);
  EXPECT_EQ(std::get<uint64_t>(a[2].v), UINT64_MAX);
  EXPECT_EQ(std::get<double>(a[3].v), 18446744073709551616.0);
  EXPECT_EQ(std::get<double>(a[4].v), 2.5);
  EXPECT_EQ(std::get<double>(a[5].v), 0.0);
}

// Members sort by byte, which puts "A" before "a". The same rules hold for an object built in
// code, where the later "z" wins.
TEST(JsonTree, MembersSortedAndTheLastOfARepeatedNameKept) {
  auto t = parse_json_tree(R"({"b":1,"a":2,"b":3,"A":null})");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(json_tree_text(*t), R"({"A":null,"a":2,"b":3})");
  EXPECT_EQ(json_tree_text(JsonValue::object({{"z", JsonValue::integer(1)}, {"y", JsonValue()}, {"z", JsonValue::boolean(true)}})),
            R"({"y":null,"z":true})");
}

// An invalid byte is written as U+FFFD, also when a lead byte ends the string. A whole double
// keeps ".0", so it reads back as a double.
TEST(JsonTree, WritingGivesValidUtf8AndTheCoresFloatText) {
  JsonValue v = JsonValue::array({JsonValue::string("a\xff" "b\n"), JsonValue::number(1.0), JsonValue::number(1e300),
                                  JsonValue::string("\xc3")});
  EXPECT_EQ(json_tree_text(v), "[\"a\xef\xbf\xbd" "b\\n\",1.0,1e+300,\"\xef\xbf\xbd\"]");
}

TEST(JsonTree, FaultsNameTheirKindAndByte) {
  struct Case {
    std::string text;
    JsonTreeFault fault;
    // Counted in bytes from 0 over the whole text, while the message counts columns from 1 in each
    // line. For the number out of range both are 7, since the newline takes one byte and the
    // column starts at 1.
    size_t offset;
    const char* message;
  } cases[] = {
      {R"({"x": 1)", JsonTreeFault::Syntax, 7, "EOF while parsing an object at line 1 column 7"},
      {"[1,]", JsonTreeFault::Syntax, 3, "trailing comma at line 1 column 4"},
      {"[1] x", JsonTreeFault::Syntax, 4, "trailing characters at line 1 column 5"},
      {"\n [1e999]", JsonTreeFault::OutOfRange, 7, "number out of range at line 2 column 7"},
      {std::string(128, '[') + std::string(128, ']'), JsonTreeFault::TooDeep, 127,
       "recursion limit exceeded at line 1 column 128"},
  };
  for (const Case& c : cases) {
    JsonTreeProblem problem;
    auto t = parse_json_tree(c.text, &problem);
    ASSERT_FALSE(t.ok()) << c.text;
    EXPECT_EQ(t.error(), c.message) << c.text;
    EXPECT_EQ(problem.fault, c.fault) << c.text;
    EXPECT_EQ(problem.offset, c.offset) << c.text;
  }
  // 127 nested arrays are the deepest accepted; the 128th bracket is the fault in the last row
  // above.
  EXPECT_TRUE(parse_json_tree(std::string(127, '[') + std::string(127, ']')).ok());
}

}  // namespace
}  // namespace vemo
