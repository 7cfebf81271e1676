#include "compiler/syntax_walk.h"

#include <type_traits>
#include <variant>

#include "parser/ast.h"

namespace vemo {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void push(std::vector<const Expr*>& out, const ExprPtr& e) {
  if (e) out.push_back(e.get());
}

// One node still to visit. Operator chains can be far deeper than any C++ stack, so
// the subtree walk keeps its own stack.
using Node = std::variant<const Stmt*, const Expr*, const TemplatePart*, const Pattern*>;

void push_parts(std::vector<Node>& work, const std::vector<TemplatePart>& parts) {
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) work.push_back(&*it);
}

// Guard conditions are no children of a `match`, yet a closure or a block inside one
// runs in the arm's frame: the subtree walk visits them, nested guards included.
void push_pattern_guards(std::vector<Node>& work, const Pattern& pattern) { work.push_back(&pattern); }

// Visits every statement and expression of the subtree, parents before children.
// `on_stmt` and `on_expr` return false to end the walk early.
template <class OnStmt, class OnExpr>
void walk(Node root, OnStmt on_stmt, OnExpr on_expr) {
  std::vector<Node> work{root};
  while (!work.empty()) {
    Node node = work.back();
    work.pop_back();
    if (auto* s = std::get_if<const Stmt*>(&node)) {
      if (!on_stmt(**s)) return;
      auto kids = stmt_children(**s);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) work.push_back(*it);
      continue;
    }
    if (auto* p = std::get_if<const TemplatePart*>(&node)) {
      std::visit(Overloaded{
                     [](const TemplatePart::Text&) {},
                     [&](const TemplatePart::Interp& i) { work.push_back(i.expr.get()); },
                     [&](const TemplatePart::Input& i) { work.push_back(i.expr.get()); },
                     [&](const TemplatePart::For& f) {
                       push_parts(work, f.body);
                       work.push_back(f.iter.get());
                     },
                     [&](const TemplatePart::If& f) {
                       push_parts(work, f.else_parts);
                       push_parts(work, f.then_parts);
                       work.push_back(f.cond.get());
                     },
                 },
                 **p);
      continue;
    }
    if (auto* p = std::get_if<const Pattern*>(&node)) {
      std::visit(Overloaded{
                     [&](const Pattern::Guard& g) {
                       if (g.condition) work.push_back(g.condition.get());
                       if (g.pattern) work.push_back(g.pattern.get());
                     },
                     [&](const Pattern::Struct& s) {
                       for (const auto& f : s.fields) work.push_back(&f.second);
                     },
                     [&](const Pattern::Enum& e) {
                       for (const auto& a : e.args) work.push_back(&a);
                     },
                     [&](const Pattern::List& l) {
                       for (const auto& a : l.items) work.push_back(&a);
                     },
                     [&](const Pattern::Destructure& d) {
                       for (const auto& f : d.fields) work.push_back(&f.second);
                     },
                     [](const auto&) {},
                 },
                 **p);
      continue;
    }
    const Expr* e = std::get<const Expr*>(node);
    if (!e) continue;
    if (!on_expr(*e)) return;
    auto kids = expr_children(*e);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) work.push_back(*it);
    if (auto* block = std::get_if<ExprKind::Block>(&e->kind)) {
      for (auto it = block->stmts.rbegin(); it != block->stmts.rend(); ++it) work.push_back(&*it);
    } else if (auto* t = std::get_if<ExprKind::TemplateString>(&e->kind)) {
      push_parts(work, t->parts);
    } else if (auto* m = std::get_if<ExprKind::Match>(&e->kind)) {
      for (const auto& arm : m->arms) push_pattern_guards(work, arm.pattern);
    }
  }
}

}  // namespace

std::vector<const Expr*> stmt_children(const Stmt& stmt) {
  std::vector<const Expr*> out;
  std::visit(Overloaded{
                 [&](const StmtKind::Let& s) { push(out, s.value); },
                 [&](const StmtKind::Const& s) { push(out, s.value); },
                 [&](const StmtKind::LetDestructure& s) { push(out, s.value); },
                 [&](const StmtKind::Fn& s) {
                   for (const auto& p : s.params) push(out, p.default_);
                   for (const auto& a : s.attrs) {
                     if (auto* r = std::get_if<FnAttr::Requires>(&a)) push(out, r->expr);
                     if (auto* en = std::get_if<FnAttr::Ensures>(&a)) push(out, en->expr);
                   }
                   push(out, s.body);
                 },
                 [&](const StmtKind::Assign& s) {
                   push(out, s.value);
                   if (auto* f = std::get_if<AssignTarget::Field>(&s.target)) push(out, f->object);
                   if (auto* i = std::get_if<AssignTarget::Index>(&s.target)) {
                     push(out, i->object);
                     push(out, i->index);
                   }
                 },
                 [&](const StmtKind::Expr& s) { push(out, s.expr); },
                 [&](const StmtKind::Return& s) { push(out, s.value); },
                 [&](const StmtKind::Break& s) { push(out, s.value); },
                 [](const auto&) {},
             },
             stmt.kind);
  return out;
}

std::vector<const Expr*> expr_children(const Expr& expr) {
  std::vector<const Expr*> out;
  std::visit(Overloaded{
                 [&](const ExprKind::List& e) {
                   for (const auto& x : e.items) push(out, x);
                 },
                 [&](const ExprKind::InterpolatedString& e) {
                   for (const auto& x : e.parts) push(out, x);
                 },
                 [&](const ExprKind::Struct& e) {
                   for (const auto& f : e.fields) push(out, f.second);
                 },
                 [&](const ExprKind::Binary& e) {
                   push(out, e.left);
                   push(out, e.right);
                 },
                 [&](const ExprKind::Pipeline& e) {
                   push(out, e.left);
                   push(out, e.right);
                 },
                 [&](const ExprKind::Unary& e) { push(out, e.expr); },
                 [&](const ExprKind::Await& e) { push(out, e.expr); },
                 [&](const ExprKind::Call& e) {
                   push(out, e.callee);
                   for (const auto& a : e.args) push(out, a);
                   for (const auto& n : e.named) push(out, n.second);
                 },
                 [&](const ExprKind::Lambda& e) {
                   for (const auto& p : e.params) push(out, p.default_);
                   push(out, e.body);
                 },
                 [&](const ExprKind::If& e) {
                   push(out, e.condition);
                   push(out, e.then_branch);
                   push(out, e.else_branch);
                 },
                 [&](const ExprKind::Match& e) {
                   push(out, e.expr);
                   for (const auto& arm : e.arms) push(out, arm.body);
                 },
                 [&](const ExprKind::Index& e) {
                   push(out, e.object);
                   push(out, e.index);
                 },
                 [&](const ExprKind::Slice& e) {
                   push(out, e.object);
                   push(out, e.start);
                   push(out, e.end);
                 },
                 [&](const ExprKind::FieldAccess& e) { push(out, e.object); },
                 [&](const ExprKind::Range& e) {
                   push(out, e.start);
                   push(out, e.end);
                 },
                 [&](const ExprKind::TryCatch& e) {
                   push(out, e.try_block);
                   push(out, e.catch_block);
                   push(out, e.finally_block);
                 },
                 [&](const ExprKind::For& e) {
                   push(out, e.iter);
                   push(out, e.body);
                 },
                 [&](const ExprKind::While& e) {
                   push(out, e.condition);
                   push(out, e.body);
                 },
                 [&](const ExprKind::Loop& e) { push(out, e.body); },
                 [&](const ExprKind::SqlBlock& e) {
                   for (const auto& part : e.parts)
                     if (auto* p = std::get_if<SqlPart::Param>(&part)) push(out, p->expr);
                 },
                 [&](const ExprKind::Ai& e) {
                   push(out, e.prompt);
                   push(out, e.tools);
                   push(out, e.session);
                   push(out, e.images);
                 },
                 [&](const ExprKind::PyCall& e) {
                   push(out, e.func);
                   for (const auto& a : e.args) push(out, a);
                 },
                 [](const auto&) {},
             },
             expr.kind);
  return out;
}

void collect_written_names(const Stmt& stmt, std::unordered_set<std::string>& names) {
  walk(
      &stmt,
      [&](const Stmt& s) {
        if (auto* d = std::get_if<StmtKind::LetDestructure>(&s.kind)) names.insert(d->names.begin(), d->names.end());
        if (auto* a = std::get_if<StmtKind::Assign>(&s.kind)) {
          if (auto* n = std::get_if<AssignTarget::Name>(&a->target)) names.insert(n->name);
          if (auto* d = std::get_if<AssignTarget::Destructure>(&a->target))
            names.insert(d->names.begin(), d->names.end());
        }
        return true;
      },
      [](const Expr&) { return true; });
}

void collect_variant_names(const Stmt& stmt, std::unordered_set<std::string>& names) {
  walk(
      &stmt,
      [&](const Stmt& s) {
        if (auto* t = std::get_if<StmtKind::TypeDef>(&s.kind))
          for (const auto& variant : t->variants) names.insert(variant.first);
        return true;
      },
      [](const Expr&) { return true; });
}

bool contains_closure(const Expr& expr) {
  bool found = false;
  walk(
      &expr, [](const Stmt&) { return true; },
      [&](const Expr& e) {
        if (std::holds_alternative<ExprKind::Lambda>(e.kind)) found = true;
        if (auto* b = std::get_if<ExprKind::Block>(&e.kind))
          for (const auto& s : b->stmts)
            if (std::holds_alternative<StmtKind::Fn>(s.kind)) found = true;
        return !found;
      });
  return found;
}

void scan_program_features(const Stmt& stmt, ProgramFeatures& features) {
  walk(
      &stmt,
      [&](const Stmt& s) {
        if (s.exported) features.exported = true;
        if (std::holds_alternative<StmtKind::Fn>(s.kind)) features.function = true;
        if (std::holds_alternative<StmtKind::Import>(s.kind)) features.import = true;
        return true;
      },
      [&](const Expr& e) {
        if (std::holds_alternative<ExprKind::PyCall>(e.kind)) features.py = true;
        if (std::holds_alternative<ExprKind::Ai>(e.kind)) features.ai = true;
        if (std::holds_alternative<ExprKind::Lambda>(e.kind)) features.function = true;
        return true;
      });
}

}  // namespace vemo
