// The tree-walking evaluator's entries: statements, expressions and the two ways of
// evaluating an operand. Module loading, calls and the VM's hand-backs come in here.
#pragma once

#include <vector>

#include "tree/evaluator.h"
#include "parser/ast.h"

namespace vemo {

struct ModuleBody;

// Runs the statements in the current scope: the last statement's value, or the first
// signal met.
Outcome exec_statement(Evaluator& ev, const std::vector<Stmt>& stmts);

// One expression; an error leaving it without a position gets this expression's
// position and a copy of the call stack.
Outcome eval_expr_result(Evaluator& ev, const Expr& expr);
// The same, then a pending model stream is waited for.
Outcome eval_expr_forced(Evaluator& ev, const Expr& expr);

// A module's statements in its scope, as the module loader hands them over: its imports
// start from its own directory.
Outcome run_module_on_tree_walker(const ModuleBody& body);

// The dispatcher behind `eval_expr_result`; it stamps nothing itself.
Outcome eval_expr(Evaluator& ev, const Expr& expr);

}  // namespace vemo
