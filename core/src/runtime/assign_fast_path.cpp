/*
 * Runs list builtins and `+` on a value that its holder gives up, so the payload can be changed
 * where it lies instead of being copied. `add_in_place` appends to the left operand and hands
 * anything but text and list appends to `binary_op`. `update_list_in_place` moves a variable's
 * value into the argument array, calls the builtin and moves the result back, or restores both
 * sides. The syntax predicates are separate walks that touch no runtime value.
 */
#include "runtime/assign_fast_path.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <variant>
#include <vector>

#include "runtime/binary_op.h"
#include "runtime/value_text.h"
#include "support/out_of_memory.h"
#include "parser/ast.h"
#include "parser/visit.h"

namespace vemo {
namespace {

// The left operand given back as it was (an append that fails leaves its text alone).
InPlaceSum out_of_memory(Value left) {
  // Names the operator through `binary_op_name`, as `binary_op` does, so running out of memory
  // reads the same on both ways.
  return {std::move(left), out_of_memory_text(binary_op_name(BinaryOp::Add))};
}

// `binary_op` takes its operands by const reference, so `left` is still whole here and can be
// handed back with the error.
InPlaceSum by_binary_op(Value left, const Value& right) {
  auto sum = binary_op(BinaryOp::Add, left, right);
  if (!sum) return {std::move(left), std::move(sum).error()};
  return {std::move(sum).value(), std::nullopt};
}

}  // namespace

// Tries text first, then list with list; every other pair, such as a list and a range, is left to
// `binary_op`. Both operands come by value: a caller that wants the append without a copy must
// move its only holder in.
InPlaceSum add_in_place(Value left, Value right) {
  if (left.is_string()) {
    // This test has to come before the display branch below, which would turn a secret or bytes
    // into text. `binary_op` refuses both pairs with its own messages.
    if (right.is(Tag::Secret) || right.is(Tag::Bytes)) return by_binary_op(std::move(left), right);
    try {
      if (right.is_string()) {
        left.string_append(right.as_string());
      } else {
        // The right side is rendered into a text of its own, so a failure while rendering leaves
        // `left` untouched.
        std::string shown;
        append_display(shown, right);
        left.string_append(shown);
      }
    } catch (const std::bad_alloc&) {
      return out_of_memory(std::move(left));
    } catch (const std::length_error&) {
      return out_of_memory(std::move(left));
    }
    return {std::move(left), std::nullopt};
  }
  if (left.is_list() && right.is_list()) {
    // Room first (growing as push_back would), so a failure leaves the list as it was.
    try {
      // When another holder shares the payload, `list_mut` makes a copy for `left` alone; that
      // allocation can fail too, so it stands inside the `try`.
      std::vector<Value>& items = left.list_mut();
      size_t need = items.size() + right.as_list().size();
      // Takes at least double the old capacity, so that repeated appends do not reallocate each
      // time. With two items in a capacity of 2 and one to add, `need` is 3 and room is made for
      // max(3, 4) = 4.
      if (need > items.capacity()) items.reserve(std::max(need, 2 * items.capacity()));
    } catch (const std::bad_alloc&) {
      return out_of_memory(std::move(left));
    } catch (const std::length_error&) {
      return out_of_memory(std::move(left));
    }
    std::vector<Value>& items = left.list_mut();
    // A right list with no other holder gives its elements away by move; a shared one must keep
    // them for its other holders, so they are copied. For `x + x`, `left` already has its own copy
    // by now, so the two never are the same vector.
    if (right.is_unique()) {
      for (Value& v : right.list_mut()) items.push_back(std::move(v));
    } else {
      const auto& more = right.as_list();
      items.insert(items.end(), more.begin(), more.end());
    }
    return {std::move(left), std::nullopt};
  }
  return by_binary_op(std::move(left), right);
}

// The walk stops at the first kind not listed, and that makes the answer false. `[a, f(b)]` passes
// as a list but stops at the call inside it.
bool is_call_free_expr(const Expr& expr) {
  return walk_syntax(&expr, Overloaded{
                                [](const Expr& e) {
                                  const ExprKind& k = e.kind;
                                  bool plain = std::holds_alternative<ExprKind::Literal>(k) ||
                                               std::holds_alternative<ExprKind::Identifier>(k) ||
                                               std::holds_alternative<ExprKind::List>(k) ||
                                               std::holds_alternative<ExprKind::Struct>(k) ||
                                               std::holds_alternative<ExprKind::Binary>(k) ||
                                               std::holds_alternative<ExprKind::Unary>(k) ||
                                               std::holds_alternative<ExprKind::Index>(k) ||
                                               std::holds_alternative<ExprKind::FieldAccess>(k);
                                  return plain ? Walk::Descend : Walk::Stop;
                                },
                                [](const auto&) { return Walk::Stop; },
                            });
}

// Starts from "not mentioned" and walks until something proves otherwise. The answer errs towards
// true: a kind this function does not know costs only the fast path, while a missed read could see
// a changed value.
bool expr_mentions_name(const Expr& expr, std::string_view name) {
  bool mentioned = false;
  walk_syntax(&expr, Overloaded{
                         [&](const Expr& e) {
                           const ExprKind& k = e.kind;
                           if (const auto* id = std::get_if<ExprKind::Identifier>(&k)) {
                             // Plain assignment is enough, since a match ends the walk at once and
                             // no later identifier can reset the flag.
                             mentioned = id->name == name;
                             return mentioned ? Walk::Stop : Walk::Descend;
                           }
                           // Kinds whose parts run later or in scopes of their own (blocks,
                           // lambdas, loops, matches...) count as mentioning every name.
                           bool looked_into = std::holds_alternative<ExprKind::Literal>(k) ||
                                              std::holds_alternative<ExprKind::List>(k) ||
                                              std::holds_alternative<ExprKind::Struct>(k) ||
                                              std::holds_alternative<ExprKind::Binary>(k) ||
                                              std::holds_alternative<ExprKind::Unary>(k) ||
                                              std::holds_alternative<ExprKind::Await>(k) ||
                                              std::holds_alternative<ExprKind::Call>(k) ||
                                              std::holds_alternative<ExprKind::Index>(k) ||
                                              std::holds_alternative<ExprKind::FieldAccess>(k) ||
                                              std::holds_alternative<ExprKind::Range>(k) ||
                                              std::holds_alternative<ExprKind::InterpolatedString>(k) ||
                                              std::holds_alternative<ExprKind::Ai>(k);
                           // Calls and awaits are looked into here, though `is_call_free_expr`
                           // refuses them; only their syntax counts, not what the callee does when
                           // it runs.
                           if (looked_into) return Walk::Descend;
                           mentioned = true;
                           return Walk::Stop;
                         },
                         // An ai expression's type says nothing about names.
                         [](const TypeAnn&) { return Walk::Skip; },
                         [&](const auto&) {
                           mentioned = true;
                           return Walk::Stop;
                         },
                     });
  return mentioned;
}

bool is_list_update_name(std::string_view name) {
  static constexpr std::string_view kNames[] = {"push", "sort", "take", "insert", "unique", "reverse", "flatten"};
  for (std::string_view n : kNames) {
    if (name == n) return true;
  }
  return false;
}

// Only a bare identifier qualifies; a callee reached through a field or an index gives false. What
// the name is bound to is not checked here.
bool is_list_update_builtin(const Expr& callee) {
  const auto* id = std::get_if<ExprKind::Identifier>(&callee.kind);
  return id && is_list_update_name(id->name);
}

// Each early exit before the result is stored must leave `own` and `args` as found, because the
// caller then repeats the call the ordinary way.
bool update_list_in_place(Value& own, const Value& builtin, Value* args, size_t argc, size_t slot, bool read_before,
                          const EnvRef& scope) {
  // Compares payload identity, not contents: if the variable was given another value since the
  // argument was read, the call must use the value read.
  if (read_before && !own.shares_payload_with(args[slot])) return false;
  // The copy read before lets go here: the variable still holds the payload.
  args[slot] = std::move(own);
  auto give_back = [&] {
    // The move back comes first; after it, `args[slot]` is filled again only if it held a copy on
    // entry.
    own = std::move(args[slot]);
    if (read_before) args[slot] = own;
    return false;
  };
  // A payload that another holder shares is copied to be changed: not under the lock.
  if (!args[slot].is_unique()) return give_back();
  Expected<Value> result = builtin.as_native().func(args, argc, scope);
  // A failing builtin leaves its arguments as they were.
  if (!result) return give_back();
  own = std::move(result).value();
  return true;
}

}  // namespace vemo
