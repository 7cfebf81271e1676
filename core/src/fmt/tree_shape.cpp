/*
 * Gives a program's tree as text in which spelling and position no longer show, so two sources can
 * be compared by their structure. A copy of the statements is respelled into one form, printed
 * with debug_text and stripped of its span details; the caller's program is left untouched.
 */
#include "fmt/tree_shape.h"

#include <string_view>

#include "parser/ast_debug.h"
#include "parser/visit.h"

namespace vemo {
namespace {

void brace_branch(ExprPtr& branch) {
  if (!branch || std::holds_alternative<ExprKind::Block>(branch->kind)) return;
  // The span is read before the move below empties `branch`; the new block and its single
  // statement both carry it.
  const Span span = branch->span;
  std::vector<Stmt> stmts;
  stmts.push_back(Stmt{span, StmtKind::Expr{std::move(branch)}, false});
  branch = make_expr(span, ExprKind::Block{std::move(stmts)});
}

void respell(std::vector<Stmt>& program) {
  for (Stmt& root : program) {
    walk_syntax(&root, Overloaded{
                           [](const Stmt& s) {
                             // The walk hands out const nodes, but they belong to the non-const
                             // copy made in tree_shape, so they may be changed in place.
                             auto& stmt = const_cast<Stmt&>(s);
                             if (auto* c = std::get_if<StmtKind::Const>(&stmt.kind)) {
                               StmtKind::Let let{std::move(c->name), false, std::move(c->type_ann),
                                                 std::move(c->value), false};
                               stmt.kind = std::move(let);
                             }
                           },
                           [](const Expr& e) {
                             auto& expr = const_cast<Expr&>(e);
                             if (auto* l = std::get_if<ExprKind::Lambda>(&expr.kind)) l->legacy_pipe = false;
                             if (auto* i = std::get_if<ExprKind::If>(&expr.kind)) {
                               brace_branch(i->then_branch);
                               // An `else if` keeps its bare `if`; wrapping it would make it
                               // differ from the same chain already written without braces.
                               if (i->else_branch && !std::holds_alternative<ExprKind::If>(i->else_branch->kind)) {
                                 brace_branch(i->else_branch);
                               }
                             }
                           },
                           [](const auto&) {},
                       });
  }
}

// Cuts each span down to the bare word: "a Span { line: 1 } b" becomes "a Span b". If no closing
// brace follows, the rest of the text is dropped.
std::string without_spans(std::string_view text) {
  static constexpr std::string_view kSpan = "Span { line: ";
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = text.find(kSpan, at);
    if (found == std::string_view::npos) break;
    out.append(text, at, found - at);
    out += "Span";
    const std::size_t close = text.find('}', found);
    at = close == std::string_view::npos ? text.size() : close + 1;
  }
  out.append(text, at);
  return out;
}

}  // namespace

std::string tree_shape(const std::vector<Stmt>& program) {
  std::vector<Stmt> copy = clone_stmts(program);
  respell(copy);
  return without_spans(debug_text(copy));
}

}  // namespace vemo
