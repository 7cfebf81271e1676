#include "analysis/no_effect.h"

#include <type_traits>
#include <variant>

#include "parser/visit.h"

namespace vemo {
namespace {

template <class Kind, class... Kinds>
constexpr bool one_of = (std::is_same_v<Kind, Kinds> || ...);

// Whether evaluating the expression can do nothing but give a value: no call, no
// assignment, no await, no `ai`, no control flow. A lambda is a value; its body does not run.
bool is_pure(const Expr& expr) {
  bool pure = true;
  auto judge = [&](const auto& kind) {
    using Kind = std::decay_t<decltype(kind)>;
    if constexpr (std::is_same_v<Kind, ExprKind::Lambda>) {
      return Walk::Skip;
    } else if constexpr (one_of<Kind, ExprKind::Literal, ExprKind::Identifier, ExprKind::List, ExprKind::Struct,
                                ExprKind::Binary, ExprKind::Unary, ExprKind::Index, ExprKind::Slice,
                                ExprKind::FieldAccess, ExprKind::Range, ExprKind::InterpolatedString>) {
      return Walk::Descend;
    } else {
      pure = false;
      return Walk::Stop;
    }
  };
  walk_syntax(&expr, Overloaded{
                         [&](const Expr& e) { return std::visit(judge, e.kind); },
                         [&](const auto&) {
                           pure = false;
                           return Walk::Stop;
                         },
                     });
  return pure;
}

void report_if_pure(const Stmt& stmt, std::vector<Finding>& findings) {
  const auto* expr = std::get_if<StmtKind::Expr>(&stmt.kind);
  if (!expr || !is_pure(*expr->expr)) return;
  findings.push_back(Finding{"expression has no effect - its value is thrown away (two expressions on one line, "
                             "as in `let b = 1 2`, are two statements)",
                             lint::kNoEffect, stmt.span.line});
}

// The statements of a block whose value nobody reads: all but the last, which is the
// block's value, and the last too when the block is a loop's body.
void check_list(const std::vector<Stmt>& stmts, bool value_unused, std::vector<Finding>& findings) {
  const size_t checked = value_unused ? stmts.size() : (stmts.empty() ? 0 : stmts.size() - 1);
  for (size_t i = 0; i < checked; ++i) report_if_pure(stmts[i], findings);
}

const Expr* loop_body(const Expr& e) {
  if (const auto* f = std::get_if<ExprKind::For>(&e.kind)) return f->body.get();
  if (const auto* w = std::get_if<ExprKind::While>(&e.kind)) return w->body.get();
  if (const auto* l = std::get_if<ExprKind::Loop>(&e.kind)) return l->body.get();
  return nullptr;
}

}  // namespace

void check_no_effect(const std::vector<Stmt>& stmts, std::vector<Finding>& findings) {
  // A program's own value is thrown away, its last statement's included.
  check_list(stmts, true, findings);
  for (const Stmt& stmt : stmts)
    walk_syntax(&stmt, Overloaded{
                           [&](const Expr& e) {
                             if (const Expr* body = loop_body(e))
                               if (const auto* block = std::get_if<ExprKind::Block>(&body->kind))
                                 if (!block->stmts.empty()) report_if_pure(block->stmts.back(), findings);
                             if (const auto* block = std::get_if<ExprKind::Block>(&e.kind))
                               check_list(block->stmts, false, findings);
                           },
                           [](const auto&) {},
                       });
}

}  // namespace vemo
