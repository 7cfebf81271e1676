// Indexing, slicing and field access in the tree-walker: operands are evaluated here,
// the reads themselves are the shared ones of runtime/access.
#include <variant>

#include "runtime/access.h"
#include "tree/eval_kinds.h"
#include "parser/ast.h"

namespace vemo {
namespace {

Outcome from_expected(Expected<Value> r) {
  if (!r.ok()) return error_outcome(std::move(r).error());
  return std::move(r).value();
}

}  // namespace

Outcome eval_index(Evaluator& ev, const ExprKind::Index& node) {
  VEMO_TRY(object, eval_expr_forced(ev, *node.object));
  VEMO_TRY(index, eval_expr_result(ev, *node.index));
  return from_expected(index_value(object, index));
}

Outcome eval_slice(Evaluator& ev, const ExprKind::Slice& node) {
  // Every operand runs, left to right, before the slice is taken, as on the machine.
  VEMO_TRY(object, eval_expr_forced(ev, *node.object));
  std::optional<Value> start, end;
  if (node.start) {
    VEMO_TRY(s, eval_expr_result(ev, *node.start));
    start = std::move(s);
  }
  if (node.end) {
    VEMO_TRY(e, eval_expr_result(ev, *node.end));
    end = std::move(e);
  }
  return from_expected(slice_value(object, start ? &*start : nullptr, end ? &*end : nullptr, node.inclusive));
}

Outcome eval_field_access(Evaluator& ev, const ExprKind::FieldAccess& node) {
  VEMO_TRY(object, eval_expr_forced(ev, *node.object));
  return from_expected(field_value(object, node.field));
}

}  // namespace vemo
