// Math and type builtins; cells, secrets, checks and JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "builtin_harness.h"
#include "runtime/function_value.h"
#include "runtime/shared_cell.h"

namespace vemo {
namespace {
using namespace test;

// Covers numeric limits, rounding and type names. An integer pow must fit exactly: 3 to the 39th
// does and 3 to the 40th does not, while -2 to the 63rd is INT64_MIN and fits although 2 to the
// 63rd is one too many. A negative exponent switches to floats, so 2 to the -1 is 0.5.
TEST(Math, Table) {
  Builtins b;
  // Halves round away from zero, for floats and decimals alike: 2.5 gives 3 and -2.5 gives -3. The
  // float just below one half must give 0, which adding 0.5 and flooring would get wrong. Floats
  // beyond the int range are held at its ends, but decimals fail: the ceiling of
  // -9223372036854775808.5 still fits, while its floor is one below the minimum. An exponent above
  // 4294967295 is refused even for base 1, whose result would be 1.
  run_table(b, {
      {"sqrt", {I(16)}, "4.0"},
      {"sqrt", {I(-1)}, "error: sqrt of a negative number"},
      {"sqrt", {F(NAN)}, "error: sqrt of a negative number"},
      {"sqrt", {F(-0.0)}, "-0.0"},
      {"sqrt", {F(INFINITY)}, "inf"},
      {"sqrt", {D("4")}, "error: sqrt needs a number, got decimal"},
      {"pow", {I(2), I(10)}, "1024"},
      {"pow", {I(2), I(63)}, "error: Integer overflow in pow"},
      {"pow", {I(-2), I(63)}, "-9223372036854775808"},
      {"pow", {I(3), I(40)}, "error: Integer overflow in pow"},
      {"pow", {I(3), I(39)}, "4052555153018976267"},
      {"pow", {I(0), I(0)}, "1"},
      {"pow", {I(0), I(5000000)}, "0"},
      {"pow", {I(-1), I(4294967295)}, "-1"},
      {"pow", {I(1), I(4294967295)}, "1"},
      {"pow", {I(1), I(4294967296)}, "error: Exponent too large"},
      {"pow", {I(2), I(-1)}, "0.5"},
      {"pow", {I(0), I(-1)}, "inf"},
      {"pow", {F(2.0), I(3)}, "8.0"},
      {"pow", {F(2.0), I(-2)}, "0.25"},
      {"pow", {I(4), F(0.5)}, "2.0"},
      {"pow", {F(-8.0), F(1.0 / 3.0)}, "NaN"},
      {"pow", {S("a"), I(2)}, "error: pow needs numbers, got string and int"},
      {"pow", {I(2), D("2")}, "error: pow needs numbers, got int and decimal"},
      {"pow", {I(2)}, "error: pow needs at least 2 argument(s)"},
      {"ceil", {F(2.1)}, "3"},
      {"ceil", {F(-2.1)}, "-2"},
      {"floor", {F(-2.1)}, "-3"},
      {"round", {F(2.5)}, "3"},
      {"round", {F(-2.5)}, "-3"},
      {"round", {F(2.4999)}, "2"},
      {"round", {F(0.49999999999999994)}, "0"},
      {"round", {F(1e300)}, "9223372036854775807"},
      {"floor", {F(-1e300)}, "-9223372036854775808"},
      {"round", {F(INFINITY)}, "error: Can't round a non-finite float"},
      {"ceil", {F(NAN)}, "error: Can't ceil a non-finite float"},
      {"floor", {F(-INFINITY)}, "error: Can't floor a non-finite float"},
      {"round", {D("2.5")}, "3"},
      {"round", {D("-2.5")}, "-3"},
      {"round", {D("-0.5")}, "-1"},
      {"round", {D("-0.4")}, "0"},
      {"ceil", {D("0.01")}, "1"},
      {"ceil", {D("-0.01")}, "0"},
      {"floor", {D("-0.01")}, "-1"},
      {"floor", {D("10000000000000000000")}, "error: floor: 10000000000000000000 does not fit in an int"},
      {"ceil", {D("-9223372036854775808.5")}, "-9223372036854775808"},
      {"floor", {D("-9223372036854775808.5")}, "error: floor: -9223372036854775809 does not fit in an int"},
      {"round", {I(7)}, "7"},
      {"round", {S("1")}, "error: round needs a number, got string"},
      {"abs", {I(-5)}, "5"},
      {"abs", {I(INT64_MIN)}, "error: Integer overflow in abs"},
      {"abs", {F(-0.0)}, "0.0"},
      {"abs", {D("-1")}, "error: abs needs a number, got decimal"},
      {"type_of", {R(1, 5)}, "\"list\""},
      {"type_of", {St("Point", {})}, "\"struct\""},
      {"type_of", {b.fn("len")}, "\"native_function\""},
      {"type_of", {Value::secret(I(1))}, "\"secret\""},
      {"type_of", {make_cell(I(1))}, "\"cell\""},
      {"type_of", {}, "error: type_of needs at least 1 argument(s)"},
      {"is_null", {N()}, "true"},
      {"is_null", {I(0)}, "false"},
      {"is_null", {S("")}, "false"},
      {"is_null", {L({})}, "false"},
  });
  // A default-constructed FunctionValue is enough here. Its type name has to differ from the
  // native_function that the table expects for len.
  EXPECT_EQ(b.run("type_of", {Value::adopt(Tag::Function, new FunctionValue)}), "\"function\"");
}

// The rows for wrong arguments show that the cell is checked before the missing or unsuitable
// second argument: null with 5 as the function is reported as a bad cell.
TEST(Cells, Table) {
  Builtins b;
  // All rows share this cell and depend on their order. The first cell_get expects 1, and the
  // later one expects the "x" that cell_set stored in between.
  Value c = make_cell(I(1));
  run_table(b, {
      {"cell", {}, "error: cell needs at least 1 argument(s)"},
      {"cell_get", {c}, "1"},
      {"cell_get", {I(1)}, "error: cell_get needs a cell, got int"},
      {"cell_set", {c}, "error: cell_set needs at least 2 argument(s)"},
      {"cell_set", {I(5), I(1)}, "error: cell_set needs a cell, got int"},
      {"cell_set", {c, S("x")}, "null"},
      {"cell_get", {c}, "\"x\""},
      {"cell_update", {}, "error: cell_update needs at least 1 argument(s)"},
      {"cell_update", {N(), I(5)}, "error: cell_update needs a cell, got null"},
      {"cell_update", {c}, "error: cell_update needs at least 2 argument(s)"},
      {"cell_update", {c, I(5)}, "error: cell_update needs a function, got int"},
  });
  auto made = b.call("cell", {L({I(1)})});
  // The tag is tested before as_cell is used on the result below.
  ASSERT_TRUE(made && made->is(Tag::Cell));
  EXPECT_EQ(show(made->as_cell().get()), "[1]");
}

// Four threads add 1 two hundred times each, so any update that overwrites another one leaves less
// than 800.
TEST(Cells, ConcurrentUpdatesLoseNoIncrement) {
  Builtins b;
  Value c = make_cell(I(0));
  // The result depends only on the argument, so running the callback again after a lost race does
  // no harm.
  Value add_one = native("add_one", [](const std::vector<Value>& a) -> Expected<Value> {
    // Yielding between reading the old value and returning the new one gives other threads a
    // chance to change the cell in the meantime.
    std::this_thread::yield();
    return Value::integer(a[0].as_int() + 1);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // A failed assertion here only leaves this thread's function; the total checked after the
      // joins would then fall short as well.
      for (int i = 0; i < 200; ++i) ASSERT_TRUE(b.call("cell_update", {c, add_one}));
    });
  }
  // The threads use c, b and add_one by reference, so they must end before the total is read and
  // before those locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(show(c.as_cell().get()), "800");
}

// Whether the cell changed during the callback can't be decided by comparing values for equality.
// NaN differs from itself, so such a test would see a change that never happened and retry until
// it gave up.
TEST(Cells, AnUnchangedValueThatEqualsNothingIsStillUpdated) {
  Builtins b;
  int calls = 0;
  Value keep = native("keep", [&](const std::vector<Value>& a) -> Expected<Value> {
    ++calls;
    return a[0];
  });
  for (Value held : {F(NAN), L({F(NAN)}), M({{"f", keep}})}) {
    // The counter is shared by the three held values and must restart for each.
    calls = 0;
    Value c = make_cell(held);
    EXPECT_EQ(b.run("cell_update", {c, keep}), show(held));
    // One call means that the first attempt was stored, without a retry.
    EXPECT_EQ(calls, 1);
  }
}

// cell_update calls back again whenever the cell was changed under it, and this test shows that
// the number of attempts is bounded.
TEST(Cells, AWriterThatNeverStopsExhaustsTheRetries) {
  Builtins b;
  Value c = make_cell(I(0));
  int calls = 0;
  Value meddle = native("meddle", [&](const std::vector<Value>& a) -> Expected<Value> {
    // Each call stores a new number, 1, 2, 3 and so on, so each attempt finds the cell different
    // from what it started with.
    c.as_cell().set(Value::integer(++calls));  // another writer got in first
    return Value::integer(-1);
  });
  EXPECT_EQ(b.run("cell_update", {c, meddle}), "error: cell_update: gave up after too many concurrent-write retries");
  EXPECT_EQ(calls, 10000);
  // The last value is the one set inside the 10000th callback. The -1 returned each time never
  // reached the cell.
  EXPECT_EQ(show(c.as_cell().get()), "10000");
  // A failing callback is no lost race: its error comes back at once and the cell keeps its 3.
  Value failing = native("no", [](const std::vector<Value>&) -> Expected<Value> { return error_text("no"); });
  Value d = make_cell(I(3));
  EXPECT_EQ(b.run("cell_update", {d, failing}), "error: no");
  EXPECT_EQ(show(d.as_cell().get()), "3");
}

TEST(Secrets, Table) {
  Builtins b;
  Value s = Value::secret(S("pw"));
  // Wrapping a secret again adds a layer instead of returning the same secret. One reveal
  // therefore still prints [secret], and is_secret is true for what it returned.
  auto twice = b.call("secret", {s});
  ASSERT_TRUE(twice);
  // Secrets are masked at any depth, both in the text made by string and in JSON, where the mask
  // becomes a quoted string. Only reveal gives the content back.
  run_table(b, {
      {"reveal", {s}, "\"pw\""},
      {"reveal", {*twice}, "[secret]"},
      {"is_secret", {*b.call("reveal", {*twice})}, "true"},
      {"reveal", {I(1)}, "error: reveal needs a secret, got int"},
      {"is_secret", {s}, "true"},
      {"is_secret", {S("pw")}, "false"},
      {"secret", {}, "error: secret needs at least 1 argument(s)"},
      {"string", {L({s, M({{"k", s}})})}, "\"[[secret], {k: [secret]}]\""},
      {"json_encode", {L({s})}, "\"[\"[secret]\"]\""},
  });
}

// Empty or zero values fail an assertion, but NaN and a list holding just 0 pass.
TEST(Checks, Table) {
  Builtins b;
  // The second argument of assert becomes the message as text, so null reads "null" and an empty
  // string leaves the message empty. The third argument of approx is an inclusive tolerance: 1 and
  // 2 differ by exactly 1 and pass with 1. A negative tolerance rejects even equal numbers, and
  // NaN is close to nothing, not even with an infinite one.
  run_table(b, {
      {"assert", {F(0.0)}, "error: assertion failed"},
      {"assert", {F(NAN)}, "null"},
      {"assert", {B(false), I(42)}, "error: 42"},
      {"assert", {B(false), N()}, "error: null"},
      {"assert", {B(false), S("")}, "error: "},
      {"assert", {L({})}, "error: assertion failed"},
      {"assert", {L({I(0)})}, "null"},
      {"error", {}, "error: Error: null"},
      {"error", {S("boom")}, "error: Error: boom"},
      {"error", {I(42)}, "error: Error: 42"},
      {"approx", {F(0.1 + 0.2), F(0.3)}, "true"},
      {"approx", {I(1), I(2), I(1)}, "true"},
      {"approx", {I(1), F(1.1)}, "false"},
      {"approx", {D("0.1"), F(0.1)}, "true"},
      {"approx", {I(1), I(1), F(-1.0)}, "false"},
      {"approx", {F(NAN), F(NAN), F(INFINITY)}, "false"},
      {"approx", {I(1), S("1")}, "error: approx needs numbers, got string"},
      {"approx", {S("1")}, "error: approx needs numbers, got string"},
      {"approx", {I(1)}, "error: approx needs at least 2 argument(s)"},
      {"approx", {I(1), I(1), S("t")}, "error: approx needs numbers, got string"},
  });
}

// Runs the codec through its builtins, which add argument checks and a prefix to parse errors. The
// expected texts show bare quotes inside the outer ones, since the harness prints a string without
// escaping it.
TEST(Json, Table) {
  Builtins b;
  run_table(b, {
      {"json_encode", {M({{"b", I(1)}, {"a", L({B(true), N()})}})}, "\"{\"a\":[true,null],\"b\":1}\""},
      {"json_encode", {}, "error: json_encode needs at least 1 argument(s)"},
      {"json_encode", {I(1), I(2)}, "error: json_encode takes at most 1 argument, got 2"},
      {"json_decode", {S(" [1, 2.5, -3, \"x\", null]\n")}, "[1, 2.5, -3, \"x\", null]"},
      {"json_decode", {S("1.0")}, "1.0"},
      {"json_decode", {S("9223372036854775808")}, "9.223372036854776e+18"},
      {"json_decode", {S("{\"a\":1,\"a\":2}")}, "{a: 2}"},
      {"json_decode", {S("{\"__type__\":\"P\"}")}, "{__type__: \"P\"}"},
      {"json_decode", {I(5)}, "error: json_decode needs a string, got int"},
      {"json_decode", {R(0, 1)}, "error: json_decode needs a string, got list"},
      {"json_decode", {}, "error: json_decode needs at least 1 argument(s)"},
  });
  // rfind with position 0 can only match at the start, so this is a prefix test. It leaves the
  // rest of the message open.
  EXPECT_EQ(b.run("json_decode", {S("1 2")}).rfind("error: JSON parse error: trailing characters at line 1", 0), 0u);
  EXPECT_EQ(b.run("json_decode", {S("")}).rfind("error: JSON parse error: EOF while parsing a value", 0), 0u);
}

}  // namespace
}  // namespace vemo
