// The in-place fast paths of assignment, shared by the tree-walker and the bytecode
// compiler: `x = push(x, v)` moves the list out of `x` into the call, and `x = x + e`
// appends to the text or list that `x` holds alone. The predicates are syntactic.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/value.h"

namespace vemo {

struct Expr;

// The sum, or (on failure) the left operand given back unchanged with the error text.
struct InPlaceSum {
  Value value;
  std::optional<std::string> error;
};

// `left + right` without copying `left`'s text or list when it is held only once.
// Always the same result as `binary_op` with `Add`.
InPlaceSum add_in_place(Value left, Value right);

// Only literals, names, list and struct literals, operators, indexing and field access.
bool is_call_free_expr(const Expr& expr);

// Whether `name` may be read by `expr`; kinds it does not look into count as a mention.
bool expr_mentions_name(const Expr& expr, std::string_view name);

// A plain name among push, sort, take, insert, unique, reverse and flatten.
bool is_list_update_builtin(const Expr& callee);
bool is_list_update_name(std::string_view name);

// `x = push(x, ...)` or a sibling made on the variable's own value `own` by a caller that
// holds the locks guarding it, for when other threads may read the variable: the value
// goes into `args[slot]`, so the builtin changes a list that it holds alone, and the
// result goes back in the same step, so no reader finds the variable emptied. The
// builtin runs no script code. With `read_before`, `args[slot]` holds what was read from
// the variable at its place, and the update is made only while the variable still holds
// that. False, with `own` and `args` as they were, when it is not made (another holder
// shares the payload, which is then copied outside the lock) or the builtin fails: the
// caller then makes the call the ordinary way.
bool update_list_in_place(Value& own, const Value& builtin, Value* args, size_t argc, size_t slot, bool read_before,
                          const EnvRef& scope);

}  // namespace vemo
