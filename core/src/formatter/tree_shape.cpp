/*
 * Reduces a parsed program to a string that can be compared with that of its formatted and
 * reparsed text. Differences the formatter itself introduces, such as braces around a branch or
 * `let` for a constant, are first rewritten to one form in a deep copy of the tree. The copy is
 * then printed as debug text and the source positions are cut out of that text, since layout moves
 * them. The rewriting has to come before the printing, because the last step sees characters and
 * no nodes.
 */
#include "formatter/tree_shape.h"

#include <string_view>

#include "formatter/format_context.h"
#include "parser/ast_debug.h"
#include "parser/visit.h"

namespace vemo {
namespace {

// Mirrors the braces the formatter puts around a bare branch: `x` becomes a block holding the one
// statement `x`. A null branch or an existing block is left as it is, so a second call changes
// nothing.
void brace_branch(ExprPtr& branch) {
  if (!branch || std::holds_alternative<ExprKind::Block>(branch->kind)) return;
  // Read before the move below, which leaves branch null.
  const Span span = branch->span;
  std::vector<Stmt> stmts;
  stmts.push_back(Stmt{span, StmtKind::Expr{std::move(branch)}, false});
  branch = make_expr(span, ExprKind::Block{std::move(stmts)});
}

// An annotation the parser found no type in is inferred, and printed as `_`, which reads
// back as the named type `_` that every value has: the same meaning, spelt two ways.
void respell_type(TypeAnn& type) {
  std::visit(Overloaded{
                 [&](TypeAnn::Infer&) { type = TypeAnn::Named{"_"}; },
                 [](TypeAnn::Generic& g) {
                   for (TypeAnn& arg : g.args) respell_type(arg);
                 },
                 [](TypeAnn::Fn& f) {
                   for (TypeAnn& p : f.params) respell_type(p);
                   if (f.result) respell_type(*f.result);
                 },
                 [](TypeAnn::Struct& st) {
                   for (auto& field : st.fields) respell_type(field.second);
                 },
                 [](TypeAnn::List& l) {
                   if (l.elem) respell_type(*l.elem);
                 },
                 [](TypeAnn::Map& m) {
                   if (m.key) respell_type(*m.key);
                   if (m.value) respell_type(*m.value);
                 },
                 [](TypeAnn::Option& o) {
                   if (o.inner) respell_type(*o.inner);
                 },
                 [](TypeAnn::Result& r) {
                   if (r.ok) respell_type(*r.ok);
                   if (r.err) respell_type(*r.err);
                 },
                 [](TypeAnn::Named&) {},
             },
             static_cast<TypeAnn::variant&>(type));
}

// A null pointer means no annotation was written; it stays null and so remains distinct from `_`.
void respell_type(TypeAnnPtr& type) {
  if (type) respell_type(*type);
}

// The walk hands out const nodes; casting that away is valid because the statements belong to the
// caller's mutable vector.
void respell(std::vector<Stmt>& program) {
  for (Stmt& root : program) {
    walk_syntax(&root, Overloaded{
                           [](const Stmt& s) {
                             auto& stmt = const_cast<Stmt&>(s);
                             if (auto* l = std::get_if<StmtKind::Let>(&stmt.kind)) respell_type(l->type_ann);
                             if (auto* c = std::get_if<StmtKind::Const>(&stmt.kind)) respell_type(c->type_ann);
                             if (auto* f = std::get_if<StmtKind::Fn>(&stmt.kind)) respell_type(f->return_type);
                             if (auto* t = std::get_if<StmtKind::TypeDef>(&stmt.kind)) {
                               for (auto& variant : t->variants) {
                                 for (auto& field : variant.second) respell_type(field.second);
                               }
                             }
                             if (auto* c = std::get_if<StmtKind::Const>(&stmt.kind)) {
                               // Constants print as `let`, so they read back as Let. The new value
                               // is built in a local first, since assigning stmt.kind destroys the
                               // Const that c points into.
                               StmtKind::Let let{std::move(c->name), false, std::move(c->type_ann),
                                                 std::move(c->value), false};
                               stmt.kind = std::move(let);
                             }
                           },
                           [](const Expr& e) {
                             auto& expr = const_cast<Expr&>(e);
                             if (auto* l = std::get_if<ExprKind::Lambda>(&expr.kind)) l->legacy_pipe = false;
                             // `ai[]` prints as written; an inferred part of a type in the brackets as `_`.
                             if (auto* a = std::get_if<ExprKind::Ai>(&expr.kind);
                                 a && a->type_ann && !std::holds_alternative<TypeAnn::Infer>(*a->type_ann)) {
                               respell_type(a->type_ann);
                             }
                             if (auto* i = std::get_if<ExprKind::If>(&expr.kind)) {
                               brace_branch(i->then_branch);
                               // An `else if` prints without braces around the inner `if`, so that
                               // one stays a direct child.
                               if (i->else_branch && !continues_else_if(*i)) {
                                 brace_branch(i->else_branch);
                               }
                             }
                           },
                           [](const auto&) {},
                       });
  }
}

// Shortens each printed position to its type name: `a Span { line: 3, col: 5 } b` becomes `a Span
// b`. The first `}` after a match ends it, which relies on a position printing no nested braces.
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
    // With no closing brace the rest is dropped: at becomes the text's length, the next search
    // fails and the final append adds nothing.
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
