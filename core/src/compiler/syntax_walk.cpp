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

// Calls `f` with each plain name an assignment statement stores to.
template <class F>
void each_assigned_name(const Stmt& s, F&& f) {
  auto* a = std::get_if<StmtKind::Assign>(&s.kind);
  if (!a) return;
  if (auto* n = std::get_if<AssignTarget::Name>(&a->target)) f(n->name);
  if (auto* d = std::get_if<AssignTarget::Destructure>(&a->target))
    for (const std::string& name : d->names) f(name);
}

}  // namespace

std::vector<const Expr*> stmt_children(const Stmt& stmt) { return child_exprs(&stmt); }

std::vector<const Expr*> expr_children(const Expr& expr) { return child_exprs(&expr); }

void collect_written_names(const Stmt& stmt, std::unordered_set<std::string>& names) {
  walk_syntax(&stmt, Overloaded{
                         [&](const Stmt& s) {
                           if (auto* d = std::get_if<StmtKind::LetDestructure>(&s.kind))
                             names.insert(d->names.begin(), d->names.end());
                           each_assigned_name(s, [&](const std::string& name) { names.insert(name); });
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

namespace {

// The names a lambda may reach outside itself: every name read or written inside it, its
// own parameters left out (they hide the frame's names all through the lambda). False
// when something inside captures every visible local by itself.
bool add_reached_names(const Expr& lambda, const std::vector<Param>& params, std::unordered_set<std::string>& names) {
  std::unordered_set<std::string> own;
  for (const Param& p : params) own.insert(p.name);
  auto reach = [&](const std::string& name) {
    if (!own.contains(name)) names.insert(name);
  };
  return walk_syntax(&lambda, Overloaded{
                                  [&](const Expr& e) {
                                    if (auto* id = std::get_if<ExprKind::Identifier>(&e.kind)) reach(id->name);
                                    auto* inner = std::get_if<ExprKind::Lambda>(&e.kind);
                                    return inner && inner->async_ ? Walk::Stop : Walk::Descend;
                                  },
                                  [&](const Stmt& s) {
                                    each_assigned_name(s, reach);
                                    auto* fn = std::get_if<StmtKind::Fn>(&s.kind);
                                    return fn && (fn->async_ || !fn->attrs.empty()) ? Walk::Stop : Walk::Descend;
                                  },
                                  [](const auto&) { return Walk::Descend; },
                              });
}

// Every name the frame's own code binds, closures' insides left out; false at a closure
// that takes every visible local or a nested `fn` (its name lives in a cell).
bool add_frame_names(const Expr& root, std::unordered_set<std::string>& bound, std::unordered_set<std::string>& reached) {
  bool whole = false;
  walk_syntax(&root, Overloaded{
                         [&](const Expr& e) {
                           if (auto* l = std::get_if<ExprKind::Lambda>(&e.kind)) {
                             if (l->async_ || !add_reached_names(e, l->params, reached)) {
                               whole = true;
                               return Walk::Stop;
                             }
                             return Walk::Skip;
                           }
                           if (auto* f = std::get_if<ExprKind::For>(&e.kind)) bound.insert(f->vars.begin(), f->vars.end());
                           if (auto* t = std::get_if<ExprKind::TryCatch>(&e.kind); t && t->catch_var)
                             bound.insert(*t->catch_var);
                           return Walk::Descend;
                         },
                         [&](const Stmt& s) {
                           if (std::holds_alternative<StmtKind::Fn>(s.kind)) {
                             whole = true;
                             return Walk::Stop;
                           }
                           if (auto* x = std::get_if<StmtKind::Let>(&s.kind)) bound.insert(x->name);
                           if (auto* x = std::get_if<StmtKind::Const>(&s.kind)) bound.insert(x->name);
                           if (auto* x = std::get_if<StmtKind::LetDestructure>(&s.kind))
                             bound.insert(x->names.begin(), x->names.end());
                           each_assigned_name(s, [&](const std::string& name) { bound.insert(name); });
                           return Walk::Descend;
                         },
                         [&](const Pattern& p) {
                           if (auto* id = std::get_if<Pattern::Identifier>(&p)) bound.insert(id->name);
                           if (auto* st = std::get_if<Pattern::Struct>(&p))
                             for (const auto& field : st->fields) bound.insert(field.first);
                           if (auto* d = std::get_if<Pattern::Destructure>(&p))
                             for (const auto& field : d->fields) bound.insert(field.first);
                           return Walk::Descend;
                         },
                         [&](const TemplatePart& part) {
                           if (auto* f = std::get_if<TemplatePart::For>(&part)) bound.insert(f->var);
                           return Walk::Descend;
                         },
                         [](const auto&) { return Walk::Descend; },
                     });
  return !whole;
}

}  // namespace

ReachedLocals locals_reached_by_closures(const std::vector<const Expr*>& roots, const std::vector<std::string>& params) {
  std::unordered_set<std::string> bound(params.begin(), params.end());
  std::unordered_set<std::string> reached;
  ReachedLocals out;
  for (const Expr* root : roots) {
    if (root && !add_frame_names(*root, bound, reached)) {
      out.all = true;
      return out;
    }
  }
  for (const std::string& name : reached) {
    // The compiler's own hidden locals answer to their names too.
    if (is_hidden_name(name)) {
      out.all = true;
      out.names.clear();
      return out;
    }
    if (bound.contains(name)) out.names.insert(name);
  }
  return out;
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
