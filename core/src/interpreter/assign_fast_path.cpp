/*
 * Helps an assignment reuse the storage of its old value. add_in_place takes both operands by
 * value and returns the sum, or the left operand with an error text, so the caller can put the old
 * value back. The other functions answer questions about the syntax of an expression without
 * evaluating it. The two that walk a tree use their own work list, so deep nesting does not use up
 * the call stack.
 */
#include "interpreter/assign_fast_path.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <variant>
#include <vector>

#include "interpreter/binary_op.h"
#include "interpreter/value_text.h"
#include "support/out_of_memory.h"
#include "parser/ast.h"

namespace vemo {
namespace {

// The left operand given back as it was: a text loses what was appended before the
// allocation failed.
InPlaceSum out_of_memory(Value left, size_t text_size) {
  // Cutting back to the old size needs no new memory. For a list the caller passes 0, which is not
  // used because the left value is no string.
  if (left.is_string() && left.as_string().size() > text_size) left.string_mut().resize(text_size);
  return {std::move(left), out_of_memory_text(binary_op_name(BinaryOp::Add))};
}

InPlaceSum by_binary_op(Value left, const Value& right) {
  auto sum = binary_op(BinaryOp::Add, left, right);
  // `left` was not moved into binary_op, so it is still here to be given back with the error.
  if (!sum) return {std::move(left), std::move(sum).error()};
  return {std::move(sum).value(), std::nullopt};
}

}  // namespace

InPlaceSum add_in_place(Value left, Value right) {
  if (left.is_string()) {
    // These two kinds take the general operator, so neither is appended as display text.
    if (right.is(Tag::Secret) || right.is(Tag::Bytes)) return by_binary_op(std::move(left), right);
    // append_display may have written part of a value when memory runs out. With "ab" on the left
    // this is 2, and the text is cut back to "ab".
    size_t before = left.as_string().size();
    try {
      std::string& text = left.string_mut();
      if (right.is_string()) {
        text += right.as_string();
      } else {
        append_display(text, right);
      }
    } catch (const std::bad_alloc&) {
      return out_of_memory(std::move(left), before);
    } catch (const std::length_error&) {
      return out_of_memory(std::move(left), before);
    }
    return {std::move(left), std::nullopt};
  }
  if (left.is_list() && right.is_list()) {
    // Room first (growing as push_back would), so a failure leaves the list as it was.
    try {
      std::vector<Value>& items = left.list_mut();
      size_t need = items.size() + right.as_list().size();
      // Doubling keeps repeated small additions cheap. With size and capacity 4, adding one
      // element reserves max(5, 8) = 8; adding ten reserves max(14, 8) = 14. Reserving just the
      // needed size would reallocate on every single-element addition.
      if (need > items.capacity()) items.reserve(std::max(need, 2 * items.capacity()));
    } catch (const std::bad_alloc&) {
      return out_of_memory(std::move(left), 0);
    } catch (const std::length_error&) {
      return out_of_memory(std::move(left), 0);
    }
    std::vector<Value>& items = left.list_mut();
    // Elements may be moved out only when nobody else holds the right list; otherwise the other
    // holder would be left with emptied values.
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

// True only when the whole tree consists of the kinds named here. `a[i] + 1` passes; `a[f()]`
// fails once the call is taken from the work list. A kind not named, such as Await or Range, gives
// false, so a new kind is refused until it is added. Children are pushed unchecked and must not be
// null.
bool is_call_free_expr(const Expr& expr) {
  std::vector<const Expr*> work{&expr};
  while (!work.empty()) {
    const Expr* e = work.back();
    work.pop_back();
    const ExprKind& k = e->kind;
    if (std::holds_alternative<ExprKind::Literal>(k) || std::holds_alternative<ExprKind::Identifier>(k)) continue;
    if (const auto* n = std::get_if<ExprKind::List>(&k)) {
      for (const auto& item : n->items) work.push_back(item.get());
    } else if (const auto* n = std::get_if<ExprKind::Struct>(&k)) {
      for (const auto& field : n->fields) work.push_back(field.second.get());
    } else if (const auto* n = std::get_if<ExprKind::Binary>(&k)) {
      work.push_back(n->left.get());
      work.push_back(n->right.get());
    } else if (const auto* n = std::get_if<ExprKind::Unary>(&k)) {
      work.push_back(n->expr.get());
    } else if (const auto* n = std::get_if<ExprKind::Index>(&k)) {
      work.push_back(n->object.get());
      work.push_back(n->index.get());
    } else if (const auto* n = std::get_if<ExprKind::FieldAccess>(&k)) {
      work.push_back(n->object.get());
    } else {
      return false;
    }
  }
  return true;
}

// Looks for an identifier with this name, callees included, so `f(x)` mentions both f and x.
// Struct field names, the field after a dot and the names of named arguments do not count. A kind
// not handled below counts as a mention.
bool expr_mentions_name(const Expr& expr, std::string_view name) {
  std::vector<const Expr*> work{&expr};
  auto add = [&](const ExprPtr& e) {
    // A null child is skipped, so nodes may leave an operand out.
    if (e) work.push_back(e.get());
  };
  while (!work.empty()) {
    const Expr* e = work.back();
    work.pop_back();
    const ExprKind& k = e->kind;
    if (std::holds_alternative<ExprKind::Literal>(k)) continue;
    if (const auto* n = std::get_if<ExprKind::Identifier>(&k)) {
      if (n->name == name) return true;
    } else if (const auto* n = std::get_if<ExprKind::List>(&k)) {
      for (const auto& item : n->items) add(item);
    } else if (const auto* n = std::get_if<ExprKind::Struct>(&k)) {
      for (const auto& field : n->fields) add(field.second);
    } else if (const auto* n = std::get_if<ExprKind::Binary>(&k)) {
      add(n->left);
      add(n->right);
    } else if (const auto* n = std::get_if<ExprKind::Unary>(&k)) {
      add(n->expr);
    } else if (const auto* n = std::get_if<ExprKind::Await>(&k)) {
      add(n->expr);
    } else if (const auto* n = std::get_if<ExprKind::Call>(&k)) {
      add(n->callee);
      for (const auto& a : n->args) add(a);
      for (const auto& a : n->named) add(a.second);
    } else if (const auto* n = std::get_if<ExprKind::Index>(&k)) {
      add(n->object);
      add(n->index);
    } else if (const auto* n = std::get_if<ExprKind::FieldAccess>(&k)) {
      add(n->object);
    } else if (const auto* n = std::get_if<ExprKind::Range>(&k)) {
      add(n->start);
      add(n->end);
    } else if (const auto* n = std::get_if<ExprKind::InterpolatedString>(&k)) {
      for (const auto& p : n->parts) add(p);
    } else if (const auto* n = std::get_if<ExprKind::Ai>(&k)) {
      add(n->prompt);
    } else {
      return true;
    }
  }
  return false;
}

// Compares only the spelling of a bare name and does not look up what it is bound to. A callee
// such as `m.push` is no identifier and gives false.
bool is_list_update_builtin(const Expr& callee) {
  const auto* id = std::get_if<ExprKind::Identifier>(&callee.kind);
  if (!id) return false;
  static constexpr std::string_view kNames[] = {"push", "sort", "take", "insert", "unique", "reverse", "flatten"};
  for (std::string_view n : kNames) {
    if (id->name == n) return true;
  }
  return false;
}

}  // namespace vemo
