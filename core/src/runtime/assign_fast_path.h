// The in-place fast paths of assignment, shared by the tree-walker and the bytecode
// compiler: `x = push(x, v)` moves the list out of `x` into the call, and `x = x + e`
// appends to the text or list that `x` holds alone. The predicates are syntactic.
#pragma once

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

}  // namespace vemo
