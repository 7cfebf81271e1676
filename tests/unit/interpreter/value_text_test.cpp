/*
 * Pins the exact text that display_value and debug_value give for runtime values, along with the
 * helpers that write bytes literals and integers. Most tests are tables: a builder makes a value,
 * the function under test renders it, and the result must equal the expected string.
 * Self-containing cells and a very deep list have tests of their own, since there the renderer
 * must stop or keep going correctly. The function tests assemble their payloads by hand, and the
 * integer test compares with std::to_string.
 */
#include "runtime/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "runtime/function_value.h"
#include "runtime/shared_cell.h"
#include "parser/ast.h"
#include "runtime/vm_function_value.h"
#include "value_builders.h"

namespace vemo {
namespace {
using namespace test;

// Strings print without quotes at any depth, and floats print without an exponent. Map keys and
// struct fields come out in byte order, not insertion order, so "B" precedes "a". A struct's
// "__type__" entry is left out of its fields, and a secret stays hidden inside a list too.
TEST(ValueText, DisplayTable) {
  struct Case {
    Value v;
    std::string want;
  } cases[] = {
      {N(), "null"},
      {B(true), "true"},
      {I(INT64_MIN), "-9223372036854775808"},
      {F(2.0), "2"},
      {F(0.5), "0.5"},
      {F(100.0), "100"},
      {F(1.25), "1.25"},
      {F(1e21), "1000000000000000000000"},
      {F(1e-7), "0.0000001"},
      // Past 2^53 the shortest digits that read back, not the binary value's exact digits.
      {F(1e23), "100000000000000000000000"},
      {F(1.5e300), "15" + std::string(299, '0')},
      {F(-9007199254740993.0), "-9007199254740992"},
      {F(123456789012345680.0), "123456789012345680"},
      {F(5e-324), "0." + std::string(323, '0') + "5"},
      {F(0.1 + 0.2), "0.30000000000000004"},
      {F(NAN), "NaN"},
      {F(INFINITY), "inf"},
      {F(-INFINITY), "-inf"},
      {F(-0.0), "-0"},
      {D("2.500"), "2.500"},
      {D("5"), "5"},
      {S("plain \"text\""), "plain \"text\""},
      {L({S("a"), I(1), F(2.0), N()}), "[a, 1, 2, null]"},
      {L({}), "[]"},
      {R(0, 3), "[0, 1, 2]"},
      {R(3, 0), "[]"},
      {M({{"b", I(2)}, {"a", I(1)}}), "{a: 1, b: 2}"},
      {M({{"B", I(1)}, {"a", I(2)}, {"ab", I(3)}}), "{B: 1, a: 2, ab: 3}"},
      {M({}), "{}"},
      {St("Point", {{"y", I(2)}, {"x", I(1)}, {"__type__", S("Point")}}), "Point{x: 1, y: 2}"},
      {St("U", {{"_", I(1)}}), "U{_: 1}"},
      {L({L({S("x")}), M({{"k", L({})}})}), "[[x], {k: []}]"},
      {Value::secret(S("pw")), "[secret]"},
      {L({Value::secret(I(1))}), "[[secret]]"},
      {make_native_fn("fs_read", nullptr, 1, false), "<native fs_read>"},
      {make_cell(I(5)), "cell(5)"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_value(c.v), c.want);
}

TEST(ValueText, CellCyclesEnd) {
  Value cell = make_cell(N());
  // The list holds the cell it is stored in, so the value can be reached from itself and rendering
  // has to stop at the second meeting.
  cell.as_cell().set(L({cell}));
  EXPECT_EQ(display_value(cell), "cell([cell(...)])");
  // A cell met twice side by side is not a cycle.
  Value inner = make_cell(I(1));
  // Only cells still being printed may be cut to "cell(...)"; remembering every cell ever seen
  // would wrongly shorten the second one here.
  EXPECT_EQ(display_value(L({inner, inner})), "[cell(1), cell(1)]");
  EXPECT_EQ(debug_value(cell), "Cell(List([Cell(...)]))");
  cell.as_cell().set(N());  // break the cycle so the payloads are freed
}

// Printable ASCII stands for itself, quotes and backslashes are escaped, and other bytes get a
// short escape or two lowercase hex digits. The case with a leading NUL passes its length, 4,
// because the string would otherwise end at that byte.
TEST(ValueText, BytesLiteralText) {
  struct Case {
    std::string bytes;
    const char* want;
  } cases[] = {
      {std::string("a\tb"), "b\"a\\tb\""},
      {std::string("\x7f"), "b\"\\x7f\""},
      {std::string(""), "b\"\""},
      {std::string("\x00\x41\xff\x0a", 4), "b\"\\x00A\\xff\\n\""},
      {std::string("\"\\\r"), "b\"\\\"\\\\\\r\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bytes_literal_text(c.bytes), c.want);
    EXPECT_EQ(display_value(Bytes(c.bytes)), c.want);
  }
}

TEST(ValueText, DebugTable) {
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {N(), "Null"},
      {B(false), "Bool(false)"},
      {I(-4), "Int(-4)"},
      {F(1.0), "Float(1)"},
      {D("1.50"), "Decimal(1.50)"},
      {S("a\"b\n\u00a0\u0301c\u00e9"), "String(\"a\\\"b\\n\\u{a0}\\u{301}c\u00e9\")"},
      {Bytes("hi"), "Bytes(b\"hi\")"},
      {L({I(1), S("x")}), "List([Int(1), String(\"x\")])"},
      {R(2, 5), "Range(2..5)"},
      {M({{"k", N()}}), "Map({\"k\": Null})"},
      {St("P", {{"x", I(1)}}), "Struct(P, {\"x\": Int(1)})"},
      {make_native_fn("len", nullptr, 1, false), "NativeFn(len)"},
      {Value::secret(I(1)), "Secret([secret])"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_value(c.v), c.want);
}

TEST(ValueText, DeeplyNestedValuesDisplayWithoutRecursion) {
  constexpr int kDepth = 1'000'000;
  Value v = L({});
  for (int i = 0; i < kDepth; ++i) v = Value::list({std::move(v)});
  std::string text = display_value(v);
  // One empty list wrapped 1,000,000 times makes 1,000,001 lists with two brackets each, so
  // 2,000,002 characters.
  EXPECT_EQ(text.size(), 2u * (kDepth + 1));
  EXPECT_EQ(text.substr(0, 3), "[[[");
  // The debug form cuts deep nesting short instead of recursing without end.
  EXPECT_NE(debug_value(v).find("..."), std::string::npos);
}

}  // namespace
}  // namespace vemo

namespace vemo {
namespace {

TEST(ValueText, FunctionTexts) {
  auto params = std::make_shared<std::vector<Param>>();
  params->push_back(Param{"a", nullptr, false});
  params->push_back(Param{"b", nullptr, true});
  // The payload goes to Value::adopt with the tag that matches its type, and the test never
  // deletes it.
  auto* f = new FunctionValue;
  f->params = params;
  Value fn = Value::adopt(Tag::Function, f);
  EXPECT_EQ(display_value(fn), "fn(a, b)");
  EXPECT_EQ(debug_value(fn),
            "Function([Param { name: \"a\", default: None, untrusted: false }, "
            "Param { name: \"b\", default: None, untrusted: true }], async=false)");

  auto* lambda = new FunctionValue;
  lambda->params = std::make_shared<std::vector<Param>>();
  lambda->is_async = true;
  Value empty = Value::adopt(Tag::Function, lambda);
  EXPECT_EQ(display_value(empty), "fn()");
  EXPECT_EQ(debug_value(empty), "Function([], async=true)");

  auto* closure = new VmClosure;
  closure->param_names = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"x", "y"});
  Value vm = Value::adopt(Tag::VmFunction, closure);
  EXPECT_EQ(type_name(vm), "function");
  EXPECT_EQ(display_value(vm), "fn(x, y)");
  EXPECT_EQ(debug_value(vm), "VmFunction([\"x\", \"y\"])");
}

// Every digit count and both signs, against the standard library's text.
TEST(ValueText, IntTextAtEveryLength) {
  std::vector<int64_t> cases = {0, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                                std::numeric_limits<int64_t>::min() + 1, 1000000000000000000, -1000000000000000001};
  // Stopping at max / 10 keeps p * 10 from overflowing: the last p is 10^17, whose largest case
  // has 18 digits. The 19-digit values therefore come from the fixed list above.
  for (int64_t p = 1; p <= std::numeric_limits<int64_t>::max() / 10; p *= 10) {
    for (int64_t v : {p - 1, p, p + 1, p * 10 - 1}) {
      cases.push_back(v);
      cases.push_back(-v);
    }
  }
  for (int64_t v : cases) {
    const std::string want = std::to_string(v);
    // The longest text is the minimum value's, a sign and 19 digits, so the buffer needs room for
    // 20 characters.
    char digits[kMaxIntText];
    EXPECT_EQ(std::string(digits, put_int(digits, v)), want);
    EXPECT_EQ(int_text_size(v), want.size()) << v;
    // Starting from "x" shows that append_int adds to the string instead of replacing it.
    std::string out = "x";
    append_int(out, v);
    EXPECT_EQ(out, "x" + want);
    EXPECT_EQ(display_value(Value::integer(v)), want);
  }
}

}  // namespace
}  // namespace vemo
