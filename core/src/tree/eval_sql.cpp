// `sql { ... }` blocks on the tree-walker.
#include <variant>

#include "tree/eval_kinds.h"
#include "runtime/sql.h"

namespace vemo {

// The tree-walker evaluates the holes in place: the same value as the node that
// `build_sql_query` makes, without copying the hole expressions at every run.
Outcome eval_sql(Evaluator& ev, const Expr&, const ExprKind::SqlBlock& node) {
  auto query = sql_query_text(node.parts);
  if (!query) return error_outcome(std::move(query).error());
  std::vector<Value> params;
  for (const SqlPart& part : node.parts) {
    if (const auto* hole = std::get_if<SqlPart::Param>(&part)) {
      VEMO_TRY(v, eval_expr_result(ev, *hole->expr));
      params.push_back(std::move(v));
    }
  }
  ValueMap m;
  m.set("query", Value::string(std::move(query).value()));
  m.set("params", Value::list(std::move(params)));
  return Value::map(std::move(m));
}

}  // namespace vemo
