// Assignment statements and their in-place fast paths.
//
// Between taking a variable's value out and storing the result back, the variable
// holds null; no script code runs in that window, and a failure puts the taken value
// back, so `try` around `x = push(x, f())` never loses `x`. Beside other threads the
// window lies under the variable's locks, so none of them reads the null.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <variant>

#include "runtime/assign_fast_path.h"
#include "runtime/assign_path.h"
#include "runtime/destructure.h"
#include "tree/eval_kinds.h"
#include "parser/ast.h"
#include "parser/ast_debug.h"

namespace vemo {
namespace {

std::optional<Value> take_name(Evaluator& ev, std::string_view name) {
  std::unique_lock lock(ev.scope->lock);
  return take_variable(*ev.scope, name);
}

// `take_name` only while the variable still holds what `held` was read from it.
std::optional<Value> take_name_holding(Evaluator& ev, std::string_view name, const Value& held) {
  std::unique_lock lock(ev.scope->lock);
  return take_variable_holding(*ev.scope, name, held);
}

// Puts a taken value back; a failure of this store is dropped, as the store only
// undoes the take.
void put_back(Evaluator& ev, std::string_view name, Value v) {
  std::unique_lock lock(ev.scope->lock);
  (void)assign_or_define(*ev.scope, name, std::move(v));
}

// Beside other threads, which may read the variable, the list update is made whole
// under the variable's locks; false when it takes the ordinary way.
bool update_list_beside(Evaluator& ev, std::string_view name, const Value& builtin, std::vector<Value>& args,
                        size_t slot) {
  bool made = false;
  std::unique_lock lock(ev.scope->lock);
  update_variable(*ev.scope, name, [&](Value& own) {
    made = update_list_in_place(own, builtin, args.data(), args.size(), slot, true, ev.scope);
  });
  return made;
}

// `x = x + right` made whole under the variable's locks, for when other threads may read
// it; false when `x` is no mutable variable, holds a stream (waited for first) or shares
// its payload (copied outside the lock). A refused sum leaves `x` as it was and its text
// in `failed`.
bool add_beside(Evaluator& ev, std::string_view name, Value& right, std::optional<std::string>& failed) {
  bool made = false;
  std::unique_lock lock(ev.scope->lock);
  update_variable(*ev.scope, name, [&](Value& own) {
    if (own.is(Tag::StreamingResult) || !own.is_unique()) return;
    InPlaceSum sum = add_in_place(std::move(own), std::move(right));
    own = std::move(sum.value);
    failed = std::move(sum.error);
    made = true;
  });
  return made;
}

Outcome assign_name(Evaluator& ev, std::string_view name, Value value) {
  std::unique_lock lock(ev.scope->lock);
  auto r = assign_or_define(*ev.scope, name, std::move(value));
  if (!r) return error_outcome(std::move(r).error());
  return Value::null();
}

// The argument position of the one bare `x`, when `x = f(..., x, ...)` may move `x`
// into the call.
std::optional<size_t> list_update_slot(const ExprKind::Call& call, const std::string& x) {
  if (!call.named.empty() || call.args.empty()) return std::nullopt;
  if (!is_list_update_builtin(*call.callee) || expr_mentions_name(*call.callee, x)) return std::nullopt;
  std::optional<size_t> slot;
  size_t mentions = 0;
  for (size_t i = 0; i < call.args.size(); ++i) {
    const Expr& a = *call.args[i];
    const auto* id = std::get_if<ExprKind::Identifier>(&a.kind);
    if (id && id->name == x) {
      ++mentions;
      slot = i;
    } else if (expr_mentions_name(a, x)) {
      ++mentions;
      slot.reset();
    }
  }
  if (mentions != 1) return std::nullopt;
  return slot;
}

[[gnu::noinline]] Outcome assign_list_update(Evaluator& ev, const std::string& x, const Expr& value,
                                             const ExprKind::Call& call, size_t slot) {
  VEMO_TRY(callee, eval_expr_result(ev, *call.callee));
  // The arguments run as a plain call runs them, `x` read at its own place. Then, when
  // the callee is the builtin and `x` still holds what was read, the variable lets go of
  // it, so the builtin holds the list alone and changes it in place; no script code runs
  // before its result is stored.
  std::vector<Value> args;
  args.reserve(call.args.size());
  for (const auto& arg : call.args) {
    VEMO_TRY(v, eval_expr_result(ev, *arg));
    args.push_back(std::move(v));
  }
  const auto* id = std::get_if<ExprKind::Identifier>(&call.callee->kind);
  bool moved = false;
  if (id && callee.is(Tag::NativeFn) && callee.as_native().name == id->name) {
    if (threads_side_by_side()) {
      if (update_list_beside(ev, x, callee, args, slot)) return Value::null();
    } else if (std::optional<Value> own = take_name_holding(ev, x, args[slot])) {
      args[slot] = std::move(*own);
      moved = true;
    }
  }
  StackFrame frame{id ? id->name : "<expr>", value.span.line, value.span.col};
  Outcome result = call_function_keep_args(ev, callee, args, {}, std::move(frame));
  if (!result.is_value()) {
    if (moved) put_back(ev, x, std::move(args[slot]));
    return result;
  }
  return assign_name(ev, x, result.take_value());
}

// `x = x + e` with a call-free `e`: appends to `x`'s own text or list. When `x` can't be
// taken (immutable or unbound) the whole value runs the general way.
[[gnu::noinline]] Outcome assign_in_place_add(Evaluator& ev, const std::string& x, const Expr& value,
                                              const ExprKind::Binary& add) {
  Outcome right = eval_expr_forced(ev, *add.right);
  if (!right.is_value()) return right;
  std::optional<std::string> refused;
  if (threads_side_by_side() && add_beside(ev, x, right.value(), refused)) {
    if (!refused) return Value::null();
    Outcome failed = error_outcome(std::move(*refused));
    stamp_error(ev, failed.signal(), value);
    return failed;
  }
  std::optional<Value> left = take_name(ev, x);
  if (!left) {
    VEMO_TRY(v, eval_expr_result(ev, value));
    return assign_name(ev, x, std::move(v));
  }
  if (left->is(Tag::StreamingResult)) {
    auto forced = force_value(*left);
    if (!forced) {
      put_back(ev, x, std::move(*left));
      Outcome failed = error_outcome(std::move(forced).error());
      stamp_error(ev, failed.signal(), value);
      return failed;
    }
    left = std::move(forced).value();
  }
  InPlaceSum sum = add_in_place(std::move(*left), right.take_value());
  if (sum.error) {
    put_back(ev, x, std::move(sum.value));
    // Placed at the operator, as the general way places a failed sum.
    Outcome failed = error_outcome(std::move(*sum.error));
    stamp_error(ev, failed.signal(), value);
    return failed;
  }
  return assign_name(ev, x, std::move(sum.value));
}

// The root's name and the path below it from the root outwards. The keys are evaluated
// from the last bracket back to the first; a chain that does not end in a name fails
// once they have run.
struct EvaluatedPath {
  const std::string* root = nullptr;
  std::vector<PathSegment> path;
};

[[gnu::noinline]] std::optional<Signal> eval_path(Evaluator& ev, const AssignTarget& target, EvaluatedPath& out) {
  const Expr* object;
  if (const auto* f = std::get_if<AssignTarget::Field>(&target)) {
    out.path.emplace_back(f->field);
    object = f->object.get();
  } else {
    const auto& ix = std::get<AssignTarget::Index>(target);
    Outcome key = eval_expr_result(ev, *ix.index);
    if (!key.is_value()) return key.take_signal();
    out.path.emplace_back(key.take_value());
    object = ix.object.get();
  }
  for (;;) {
    if (const auto* ix = std::get_if<ExprKind::Index>(&object->kind)) {
      Outcome key = eval_expr_result(ev, *ix->index);
      if (!key.is_value()) return key.take_signal();
      out.path.emplace_back(key.take_value());
      object = ix->object.get();
    } else if (const auto* f = std::get_if<ExprKind::FieldAccess>(&object->kind)) {
      out.path.emplace_back(f->field);
      object = f->object.get();
    } else {
      break;
    }
  }
  const auto* root_name = std::get_if<ExprKind::Identifier>(&object->kind);
  if (!root_name) return error_outcome("Invalid assignment target: " + debug_text(object->kind));
  out.root = &root_name->name;
  std::reverse(out.path.begin(), out.path.end());
  return std::nullopt;
}

[[gnu::noinline]] Outcome assign_path_target(Evaluator& ev, const AssignTarget& target, const Expr& value_expr) {
  VEMO_TRY(value, eval_expr_result(ev, value_expr));
  EvaluatedPath target_path;
  if (auto stopped = eval_path(ev, target, target_path)) return std::move(*stopped);
  const std::string& r = *target_path.root;
  std::vector<PathSegment>& path = target_path.path;
  std::optional<Value> root = lookup_name(ev, r);
  if (!root) return undefined_name_outcome(ev, r);
  // The write happens in the variable's own value under its locks: a list or map held
  // only by the variable changes in place, and another thread sharing the variable sees
  // the old value or the new one. Struct declarations are found first, as that takes
  // scope locks; the copy read for it is dropped so the container stays unshared.
  StructDeclarations declarations = struct_declarations_on_path(*root, path, ev.scope);
  root.reset();
  std::optional<std::string> failed;
  bool written;
  {
    std::unique_lock lock(ev.scope->lock);
    written = update_variable(*ev.scope, r, [&](Value& own) {
      failed = assign_path(own, path, std::move(value), declarations, *ev.scope->types);
    });
  }
  if (written) {
    if (failed) return error_outcome(std::move(*failed));
    return Value::null();
  }
  // An immutable root: the write's own errors come first, then the store refuses it.
  root = lookup_name(ev, r);
  if (!root) return undefined_name_outcome(ev, r);
  if (auto err = assign_path(*root, path, std::move(value), ev.scope)) return error_outcome(std::move(*err));
  std::unique_lock lock(ev.scope->lock);
  auto stored = assign_variable(*ev.scope, r, std::move(*root));
  if (!stored) return error_outcome(std::move(stored).error());
  return Value::null();
}

// A name or a list of names: the value is stored left to right, and the names before a
// failing one keep what they were given.
Outcome exec_binding(Evaluator& ev, const AssignTarget& target, Value value) {
  if (const auto* name = std::get_if<AssignTarget::Name>(&target)) return assign_name(ev, name->name, std::move(value));
  const auto& d = std::get<AssignTarget::Destructure>(target);
  auto items = destructure_list(std::move(value), d.names.size());
  if (!items) return error_outcome(std::move(items).error());
  std::unique_lock lock(ev.scope->lock);
  for (size_t i = 0; i < d.names.size(); ++i) {
    auto r = assign_or_define(*ev.scope, d.names[i], std::move(items.value()[i]));
    if (!r) return error_outcome(std::move(r).error());
  }
  return Value::null();
}

}  // namespace

Outcome exec_assign(Evaluator& ev, const AssignTarget& target, const Expr& value) {
  if (const auto* name = std::get_if<AssignTarget::Name>(&target)) {
    if (const auto* call = std::get_if<ExprKind::Call>(&value.kind)) {
      if (auto slot = list_update_slot(*call, name->name)) {
        return assign_list_update(ev, name->name, value, *call, *slot);
      }
    }
    if (const auto* add = std::get_if<ExprKind::Binary>(&value.kind); add && add->op == BinaryOp::Add) {
      const auto* left = std::get_if<ExprKind::Identifier>(&add->left->kind);
      if (left && left->name == name->name && is_call_free_expr(*add->right)) {
        return assign_in_place_add(ev, name->name, value, *add);
      }
    }
  }
  if (std::holds_alternative<AssignTarget::Field>(target) || std::holds_alternative<AssignTarget::Index>(target)) {
    return assign_path_target(ev, target, value);
  }
  VEMO_TRY(v, eval_expr_result(ev, value));
  return exec_binding(ev, target, std::move(v));
}

}  // namespace vemo
