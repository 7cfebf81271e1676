// `py(name, args...)`: the function name and arguments go to the Python bridge.
#include "runtime/caps.h"
#include "tree/eval_kinds.h"
#include "runtime/py/py_bridge.h"
#include "parser/ast.h"

namespace vemo {

Outcome call_py(Evaluator& ev, const ExprKind::PyCall& node) {
  // Refused before anything is evaluated, so the arguments' side effects never happen.
  if (auto allowed = check_capability(kPyUse); !allowed.ok()) return error_outcome(std::move(allowed).error());
  VEMO_TRY(name, eval_expr_result(ev, *node.func));
  // A name that is no string is refused before the arguments are evaluated.
  if (!name.is_string()) return error_outcome(py_call(name, {}).error());
  std::vector<Value> args;
  args.reserve(node.args.size());
  for (const auto& a : node.args) {
    VEMO_TRY(v, eval_expr_result(ev, *a));
    args.push_back(std::move(v));
  }
  auto r = py_call(name, std::move(args));
  if (!r) return error_outcome(std::move(r).error());
  return std::move(r).value();
}

}  // namespace vemo
