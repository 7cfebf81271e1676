// Cells, secrets and checks: cell, cell_get, cell_set, cell_update, secret, reveal,
// is_secret, approx, error, assert.
#include <bit>
#include <cmath>

#include "runtime/builtins/bodies.h"
#include "runtime/builtins/callbacks.h"
#include "runtime/shared_cell.h"
#include "runtime/value_compare.h"
#include "runtime/value_text.h"

namespace vemo {
namespace {

// The pointer leads into the cell that `args[0]` holds, not to a copy, so a caller must leave that
// slot alone while it uses the result; other slots may be moved from, as `builtin_cell_set` does.
Expected<SharedCell*> cell_arg(const BuiltinClosure& self, const Value* args, size_t argc) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  if (!args[0].is(Tag::Cell)) return error_text(needs_type_text(self.name, "cell", args[0]));
  return &args[0].as_cell();
}

// An Int beyond 2^53 is rounded on the way to double: 9007199254740993 becomes 9007199254740992.0.
// The error text names `approx` outright, so another builtin can't borrow this as it is.
Expected<double> number_arg(const Value& v) {
  switch (v.tag()) {
    case Tag::Int: return static_cast<double>(v.as_int());
    case Tag::Float: return v.as_float();
    case Tag::Decimal: return v.as_decimal().to_double();
    default: return error_text("approx needs numbers, got " + std::string(type_name(v)));
  }
}

// Bounds the retry loop of `cell_update`; every attempt runs the script function again.
constexpr int kCellUpdateAttempts = 10'000;

// A value nobody wrote since the snapshot is unchanged even when it equals nothing (a
// NaN, a function), so such a cell can still be updated; otherwise equality decides.
bool unchanged(const Value& current, const Value& snapshot) {
  // Two floats are settled here and never reach `values_equal`. The bit comparison lets a NaN
  // match itself, and `==` adds the pair 0.0 and -0.0, whose bits differ.
  if (current.is_float() && snapshot.is_float()) {
    return std::bit_cast<uint64_t>(current.as_float()) == std::bit_cast<uint64_t>(snapshot.as_float()) ||
           current.as_float() == snapshot.as_float();
  }
  // The payload test comes first because a function equals nothing, not even itself, and would
  // otherwise look changed on every attempt.
  return current.shares_payload_with(snapshot) || values_equal(current, snapshot);
}

}  // namespace

// The argument is moved into the cell, so its slot must not be read afterwards.
Expected<Value> builtin_cell(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  return make_cell(std::move(args[0]));
}

Expected<Value> builtin_cell_get(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto cell = cell_arg(self, args, argc);
  if (!cell) return error_text(std::move(cell).error());
  return (*cell)->get();
}

Expected<Value> builtin_cell_set(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  // The count is checked before the type: one argument of the wrong kind is reported as a missing
  // argument.
  if (argc < 2) return error_text(needs_at_least_text(self.name, 2));
  auto cell = cell_arg(self, args, argc);
  if (!cell) return error_text(std::move(cell).error());
  (*cell)->set(std::move(args[1]));
  return Value();
}

Expected<Value> builtin_cell_update(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef& scope) {
  auto cell = cell_arg(self, args, argc);
  if (!cell) return error_text(std::move(cell).error());
  // The function is checked before the first attempt, so a missing or async one is refused without
  // reading the cell.
  auto f = sync_function_arg(args, argc, self.name);
  if (!f) return f;
  SharedCell& c = **cell;
  // Optimistic: the function runs without the lock, and its result is stored only when
  // nobody changed the value in the meantime.
  for (int attempt = 0; attempt < kCellUpdateAttempts; ++attempt) {
    // Read afresh on each attempt, so a retry works on the value that beat the last one.
    Value snapshot = c.get();
    std::vector<Value> call_args;
    // A copy goes to the function, because `snapshot` is still needed for the comparison after the
    // call.
    call_args.push_back(snapshot);
    // The function may run several times for one update, so its side effects may repeat.
    auto result = call_back(*f, std::move(call_args), scope);
    // A failure or cancellation ends the update at once, without a retry and before anything is
    // stored.
    if (!result) return result;
    // With two updaters adding 1 to a cell holding 5, one stores 6; the other finds 6 where it saw
    // 5, runs again on 6 and stores 7. A value changed and then changed back to an equal one
    // passes as unchanged.
    if (c.replace_if_equal(snapshot, *result, unchanged)) return result;
  }
  return error_text("cell_update: gave up after too many concurrent-write retries");
}

Expected<Value> builtin_secret(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  return Value::secret(std::move(args[0]));
}

Expected<Value> builtin_reveal(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  if (!args[0].is(Tag::Secret)) return error_text(needs_type_text(self.name, "secret", args[0]));
  return args[0].secret_inner();
}

Expected<Value> builtin_is_secret(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  return Value::boolean(args[0].is(Tag::Secret));
}

// Arguments are checked from left to right, so a lone non-number is reported by its type and not
// as a missing second argument.
Expected<Value> builtin_approx(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  auto a = number_arg(args[0]);
  if (!a) return error_text(std::move(a).error());
  if (argc < 2) return error_text(needs_at_least_text(self.name, 2));
  auto b = number_arg(args[1]);
  if (!b) return error_text(std::move(b).error());
  // The tolerance is absolute and doesn't grow with the operands: by default 0.1 + 0.2 matches
  // 0.3, but 1000000.0 doesn't match 1000000.001.
  double tolerance = 1e-9;
  if (argc >= 3) {
    auto t = number_arg(args[2]);
    if (!t) return error_text(std::move(t).error());
    // Taken as given: a negative tolerance makes every comparison false, since a distance is never
    // below zero.
    tolerance = *t;
  }
  // Any NaN makes the comparison false.
  return Value::boolean(tolerance >= std::fabs(*a - *b));
}

// Has no successful result: the returned error text is how the script's error gets raised.
Expected<Value> builtin_error(const BuiltinClosure&, Value* args, size_t argc, const EnvRef&) {
  return error_text("Error: " + (argc == 0 ? std::string("null") : display_value(args[0])));
}

Expected<Value> builtin_assert(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  if (is_truthy(args[0])) return Value();
  // The message is rendered only once the check has failed, so a passing assert never pays for it.
  return error_text(argc >= 2 ? display_value(args[1]) : std::string("assertion failed"));
}

}  // namespace vemo
