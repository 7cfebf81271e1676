// Every builtin, given every small combination of awkward arguments, answers with a
// value or an error text in its own words: never a crash, a hang or an empty message
// (but the one a script gives assert).
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "builtin_harness.h"
#include "runtime/outcome.h"
#include "runtime/shared_cell.h"

namespace vemo {
namespace {
using namespace test;

std::vector<Value> awkward_values(const Builtins& b) {
  return {N(),       B(true),         I(0),      I(-1),          I(3),           F(NAN),
          F(2.5),    D("1.5"),        S(""),     S("h\xc3\xa9llo"), Bytes("\xff"), L({}),
          L({I(2), S("a"), L({})}),   R(0, 3),   R(5, 1),        M({{"a", I(1)}}), St("P", {{"x", I(1)}}),
          Value::secret(S("pw")),     make_cell(I(1)), b.fn("len")};
}

TEST(Robustness, EveryBuiltinAnswersEveryCombination) {
  Builtins b;
  // Side effects on the process (output, files, waiting) are exercised elsewhere.
  const std::set<std::string_view> skipped = {"print", "print_no_newline", "sleep", "read_file", "write_file"};
  std::vector<Value> pool = awkward_values(b);
  size_t calls = 0;
  auto check = [&](std::string_view name, std::vector<Value> args) {
    auto r = b.call(name, args);
    ++calls;
    if (!r) {
      // assert raises its message's display text whole, an empty one too.
      const bool own_message = name == "assert" && args.size() >= 2;
      EXPECT_FALSE(r.error().empty() && !(own_message && display_value(args[1]).empty())) << name;
      take_error_value(r.error());
    }
  };
  for (const BuiltinSlot& slot : builtin_slots()) {
    if (!slot.present || skipped.count(slot.name)) continue;
    check(slot.name, {});
    for (const Value& a : pool) {
      check(slot.name, {a});
      for (const Value& c : pool) {
        check(slot.name, {a, c});
        if (slot.arity < 3) continue;
        for (const Value& d : pool) check(slot.name, {a, c, d});
      }
    }
  }
  EXPECT_GT(calls, 30000u);
}

}  // namespace
}  // namespace vemo
