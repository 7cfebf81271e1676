#include "compiler/syntax_walk.h"

#include <variant>

#include "parser/ast.h"
#include "parser/visit.h"

namespace vemo {
namespace {

// The expressions among a node's children; a sql block's holes count as its own.
std::vector<const Expr*> child_exprs(SyntaxNode node) {
  std::vector<SyntaxNode> children;
  append_children(node, children);
  std::vector<const Expr*> out;
  for (const SyntaxNode& child : children) {
    if (auto* e = std::get_if<const Expr*>(&child)) out.push_back(*e);
    if (auto* part = std::get_if<const SqlPart*>(&child))
      if (auto* hole = std::get_if<SqlPart::Param>(*part)) out.push_back(hole->expr.get());
  }
  return out;
}

}  // namespace

std::vector<const Expr*> stmt_children(const Stmt& stmt) { return child_exprs(&stmt); }

std::vector<const Expr*> expr_children(const Expr& expr) { return child_exprs(&expr); }

void collect_written_names(const Stmt& stmt, std::unordered_set<std::string>& names) {
  walk_syntax(&stmt, Overloaded{
                         [&](const Stmt& s) {
                           if (auto* d = std::get_if<StmtKind::LetDestructure>(&s.kind))
                             names.insert(d->names.begin(), d->names.end());
                           if (auto* a = std::get_if<StmtKind::Assign>(&s.kind)) {
                             if (auto* n = std::get_if<AssignTarget::Name>(&a->target)) names.insert(n->name);
                             if (auto* d = std::get_if<AssignTarget::Destructure>(&a->target))
                               names.insert(d->names.begin(), d->names.end());
                           }
                         },
                         [](const auto&) {},
                     });
}

void collect_variant_names(const Stmt& stmt, std::unordered_set<std::string>& names) {
  walk_syntax(&stmt, Overloaded{
                         [&](const Stmt& s) {
                           if (auto* t = std::get_if<StmtKind::TypeDef>(&s.kind))
                             for (const auto& variant : t->variants) names.insert(variant.first);
                         },
                         [](const auto&) {},
                     });
}

bool contains_closure(const Expr& expr) {
  return !walk_syntax(&expr, Overloaded{
                                 [](const Expr& e) {
                                   return std::holds_alternative<ExprKind::Lambda>(e.kind) ? Walk::Stop
                                                                                           : Walk::Descend;
                                 },
                                 // A `fn` statement nested in a block is a closure too.
                                 [](const Stmt& s) {
                                   return std::holds_alternative<StmtKind::Fn>(s.kind) ? Walk::Stop : Walk::Descend;
                                 },
                                 [](const auto&) { return Walk::Descend; },
                             });
}

void scan_program_features(const Stmt& stmt, ProgramFeatures& features) {
  walk_syntax(&stmt, Overloaded{
                         [&](const Stmt& s) {
                           if (s.exported) features.exported = true;
                           if (std::holds_alternative<StmtKind::Fn>(s.kind)) features.function = true;
                           if (std::holds_alternative<StmtKind::Import>(s.kind)) features.import = true;
                         },
                         [&](const Expr& e) {
                           if (std::holds_alternative<ExprKind::PyCall>(e.kind)) features.py = true;
                           if (std::holds_alternative<ExprKind::Ai>(e.kind)) features.ai = true;
                           if (std::holds_alternative<ExprKind::Lambda>(e.kind)) features.function = true;
                         },
                         [](const auto&) {},
                     });
}

}  // namespace vemo
