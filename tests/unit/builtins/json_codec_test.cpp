/*
 * Checks the JSON codec both ways: runtime values to text or to a tree, and text back to values.
 * The encoding table sends each value down both routes, directly to text and through the tree, and
 * wants identical output. Decoding is compared through debug_value, which names the type of each
 * result, and failures are compared by their full message with line and column. Further tests
 * cover nesting limits, a cell that contains itself and a round trip that joins the two
 * directions.
 */
#include "runtime/builtins/json_codec.h"

#include <gtest/gtest.h>

#include <cmath>

#include "../interpreter/value_builders.h"
#include "runtime/shared_cell.h"
#include "runtime/value_text.h"

namespace vemo {
namespace {
using namespace test;

TEST(JsonEncode, Table) {
  struct Case {
    Value v;
    // Floats keep a point or an exponent, so 1.0 never looks like an int, and those that are not
    // finite become null. Plain notation holds up to 1e15 and down to 0.00001 here, while 1e16 and
    // 1e-7 use an exponent. A decimal loses trailing zeros, and one too large for 64 bits is
    // written as a float. Keys are sorted, which puts Zed before __type__ and y last, and a
    // struct's own type name wins over a stored __type__ field: Some, not Option.
    const char* want;
  } cases[] = {
      {F(1.0), "1.0"},
      {F(1e16), "1e+16"},
      {F(1e15), "1000000000000000.0"},
      {F(0.1 + 0.2), "0.30000000000000004"},
      {F(1e-7), "1e-7"},
      {F(1.5e-7), "1.5e-7"},
      {F(0.00001), "0.00001"},
      {F(0.001234), "0.001234"},
      {F(-2.5), "-2.5"},
      {F(123.456), "123.456"},
      {F(0.0), "0.0"},
      {F(-0.0), "-0.0"},
      {F(1.7976931348623157e308), "1.7976931348623157e+308"},
      {F(5e-324), "5e-324"},
      {F(NAN), "null"},
      {F(-INFINITY), "null"},
      {I(INT64_MIN), "-9223372036854775808"},
      {D("1.50"), "1.5"},
      {D("100"), "100"},
      {D("-3"), "-3"},
      {D("79228162514264337593543950335"), "7.922816251426434e+28"},
      {M({{"b", I(1)}, {"a", L({B(true), N()})}}), "{\"a\":[true,null],\"b\":1}"},
      {L({}), "[]"},
      {M({}), "{}"},
      {St("P", {{"y", I(2)}, {"Zed", I(1)}}), "{\"Zed\":1,\"__type__\":\"P\",\"y\":2}"},
      {St("Some", {{"__type__", S("Option")}, {"value", I(1)}}), "{\"__type__\":\"Some\",\"value\":1}"},
      {Bytes("hi"), "\"aGk=\""},
      {Bytes(""), "\"\""},
      {Value::secret(S("pw")), "\"[secret]\""},
      {R(0, 2), "\"[0, 1]\""},
      {make_cell(I(5)), "5"},
      {S("q\"b\\n\n\x01\x1b\xc3\xa9/\x7f"), "\"q\\\"b\\\\n\\n\\u0001\\u001b\xc3\xa9/\x7f\""},
      {S("\b\f\r\t"), "\"\\b\\f\\r\\t\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_to_json_text(c.v), c.want) << debug_value(c.v);
    // The tree is the same mapping: written out, it is the same text.
    auto tree = value_to_json(c.v);
    // The tree is dereferenced on the next line, so a failed conversion has to end the test first.
    ASSERT_TRUE(tree) << debug_value(c.v);
    EXPECT_EQ(json_tree_text(*tree), c.want) << debug_value(c.v);
  }
}

// Text alone can't show which number kind the tree chose. A decimal without a fraction becomes an
// integer if it fits: -9223372036854775808 is kept as kind 2, the same as a negative int, while
// 18446744073709551615 needs kind 3. 1.50 joins the floats, and NaN is already null in the tree.
TEST(JsonEncode, TreeKeepsTheKindOfEachNumber) {
  const struct {
    Value v;
    size_t kind;  // index in JsonValue's variant
  } cases[] = {
      {I(-1), 2}, {D("18446744073709551615"), 3}, {D("-9223372036854775808"), 2}, {D("1.50"), 4},
      {F(2.0), 4}, {F(NAN), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(value_to_json(c.v)->v.index(), c.kind) << debug_value(c.v);
}

TEST(JsonEncode, TreeNestingLimitCountsArraysAndObjects) {
  auto nested = [](int levels) {
    Value v = I(1);
    // Lists and maps alternate, and each map wraps its content in a cell. Cells must not count as
    // a level: 128 levels include 64 of them, which would otherwise push the value past the limit
    // of 128.
    for (int i = 0; i < levels; ++i) v = i % 2 ? L({v}) : M({{"k", make_cell(v)}});
    return v;
  };
  EXPECT_TRUE(value_to_json(nested(128), 128));
  auto deep = value_to_json(nested(129), 128);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "recursion limit exceeded");
  // The same depth that failed under 128 passes under 129, so the limit is the one passed in and
  // is inclusive.
  EXPECT_TRUE(value_to_json(nested(129), 129));
}

TEST(JsonEncode, CellCycleWritesNull) {
  Value cell = make_cell(N());
  // The cell now holds a list that holds the cell. Writing starts at the cell, opens the list,
  // meets the cell again and puts null there, which gives [null].
  cell.as_cell().set(L({cell}));
  EXPECT_EQ(value_to_json_text(cell), "[null]");
  // Emptying the cell breaks the loop, so that the cell and the list no longer hold each other.
  cell.as_cell().set(N());
}

// Encoding to text has no depth limit, unlike the tree, so a writer that recursed once per level
// could run out of stack here. The 200000 wraps around the first empty list make 200001 lists,
// each worth two brackets.
TEST(JsonEncode, DeepNestingNeedsNoStack) {
  Value v = L({});
  for (int i = 0; i < 200000; ++i) v = Value::list({std::move(v)});
  EXPECT_EQ(value_to_json_text(v).size(), 2u * 200001);
}

TEST(JsonDecode, Values) {
  auto v = parse_json_value("  [1, 2.5, -3, \"x\", null]  \n");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(debug_value(*v), "List([Int(1), Float(2.5), Int(-3), String(\"x\"), Null])");
  struct Case {
    const char* text;
    // Integers stay Int up to the 64-bit limits and turn into Float one step beyond on either
    // side. A number too small for a float becomes 0 instead of failing, the last of two equal
    // keys wins, and a surrogate pair is joined into one character. A __type__ key stays an
    // ordinary map entry and does not bring a struct back.
    const char* want;
  } cases[] = {
      {"1.0", "Float(1)"},
      {"9223372036854775807", "Int(9223372036854775807)"},
      {"9223372036854775808", "Float(9223372036854776000)"},
      {"-9223372036854775808", "Int(-9223372036854775808)"},
      {"-9223372036854775809", "Float(-9223372036854776000)"},
      {"18446744073709551616", "Float(18446744073709552000)"},
      {"1e-400", "Float(0)"},
      {"{\"a\":1,\"a\":2}", "Map({\"a\": Int(2)})"},
      {"{\"__type__\":\"P\"}", "Map({\"__type__\": String(\"P\")})"},
      {"\"\\u00e9\\ud83d\\ude00\\n\\/\"", "String(\"\xc3\xa9\xf0\x9f\x98\x80\\n/\")"},
      {"true", "Bool(true)"},
      {"[[],{}]", "List([List([]), Map({})])"},
  };
  for (const auto& c : cases) {
    auto r = parse_json_value(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(debug_value(*r), c.want) << c.text;
  }
}

TEST(JsonDecode, Errors) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"1 2", "trailing characters at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"trux", "expected ident at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[\n1\n,\n]", "trailing comma at line 4 column 1"},
  };
  for (const auto& c : cases) {
    auto r = parse_json_value(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.want) << c.text;
  }
}

// The parser accepts 127 open brackets and refuses the 128th as it is read, hence column 128. Its
// budget is one level tighter than the 128 that the tree conversion accepts when given that limit.
TEST(JsonDecode, NestingBudget) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json_value(ok).ok());
  std::string deep = std::string(128, '[') + std::string(128, ']');
  auto r = parse_json_value(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
}

// Comparing the two texts instead of the values also catches a lost sign on -0.0, or 2.5 and 1
// changing their number kind.
TEST(JsonCodec, RoundTrip) {
  Value v = M({{"list", L({I(1), F(2.5), S("s\n"), N(), B(false)})}, {"m", M({{"k", F(-0.0)}})}});
  auto back = parse_json_value(value_to_json_text(v));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(value_to_json_text(*back), value_to_json_text(v));
}

}  // namespace
}  // namespace vemo
