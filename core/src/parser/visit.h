// One walk over the syntax tree for every tool that reads it: the compiler's pre-pass,
// the fast-path tests of assignments, the pattern records, and later the checker, the
// formatter and the language server. It reaches every statement, expression, pattern,
// type annotation, template part and sql part; a caller may leave a node's children out
// or end the walk. The walk keeps its own stack, so operator chains far deeper than
// any C++ stack are walked like any other tree.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <variant>
#include <vector>

#include "parser/ast.h"

namespace vemo {

// A node as a walk meets it.
using SyntaxNode =
    std::variant<const Stmt*, const Expr*, const Pattern*, const TypeAnn*, const TemplatePart*, const SqlPart*>;

// What the walk does after a caller has met a node.
enum class Walk : uint8_t {
  Descend,  // on into the node's children
  Skip,     // past the node's children, on with the next node
  Stop,     // end the walk
};

// Appends the direct children of a node, absent optional ones left out, in the order
// the tree holds them, which is source order except that an assignment's value comes
// before its target and a `fn`'s parameter defaults before its attributes:
//   statement: its type annotation, value, parameter defaults, attribute expressions,
//     return type, body, variant field types, assignment target's expressions;
//   expression: its sub-expressions, a block's statements, a match's pattern and body
//     per arm, a template's parts, a sql block's parts, an ai expression's type;
//   pattern: its sub-patterns, a guard's pattern then its condition;
//   type annotation: its inner types;
//   template part: its expression, then its nested parts;
//   sql part: a hole's expression.
void append_children(SyntaxNode node, std::vector<SyntaxNode>& out);

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

namespace visit_detail {

struct Pending {
  SyntaxNode node;
  bool leaving = false;
};

struct NoLeave {};

// A callback that returns nothing descends.
template <class Enter>
Walk enter_node(Enter& enter, SyntaxNode node) {
  return std::visit(
      [&](auto* p) -> Walk {
        if constexpr (std::is_void_v<decltype(enter(*p))>) {
          enter(*p);
          return Walk::Descend;
        } else {
          return enter(*p);
        }
      },
      node);
}

}  // namespace visit_detail

// Walks the subtree under `root`, parents before children, children in the order of
// `append_children`. `enter` is called with a reference to each node (`const Stmt&`,
// `const Expr&`, `const Pattern&`, `const TypeAnn&`, `const TemplatePart&`,
// `const SqlPart&`) and returns a `Walk` (or nothing, to descend); `leave` is called
// with the same reference once all the children of a node that was descended into have
// been walked. Returns false when `enter` stopped the walk.
template <class Enter, class Leave>
bool walk_syntax(SyntaxNode root, Enter&& enter, Leave&& leave) {
  constexpr bool has_leave = !std::is_same_v<std::decay_t<Leave>, visit_detail::NoLeave>;
  std::vector<visit_detail::Pending> work{{root, false}};
  std::vector<SyntaxNode> children;
  while (!work.empty()) {
    visit_detail::Pending next = work.back();
    work.pop_back();
    if constexpr (has_leave) {
      if (next.leaving) {
        std::visit([&](auto* p) { leave(*p); }, next.node);
        continue;
      }
    }
    if (std::visit([](auto* p) { return p == nullptr; }, next.node)) continue;
    const Walk step = visit_detail::enter_node(enter, next.node);
    if (step == Walk::Stop) return false;
    if (step == Walk::Skip) continue;
    if constexpr (has_leave) work.push_back({next.node, true});
    children.clear();
    append_children(next.node, children);
    for (auto it = children.rbegin(); it != children.rend(); ++it) work.push_back({*it, false});
  }
  return true;
}

template <class Enter>
bool walk_syntax(SyntaxNode root, Enter&& enter) {
  return walk_syntax(root, std::forward<Enter>(enter), visit_detail::NoLeave{});
}

// The names a statement defines, as `export` records them and the analyser reads them.
std::vector<std::string> defined_names(const Stmt& stmt);

// Calls `f` with each plain name an assignment statement stores to.
template <class F>
void each_assigned_name(const Stmt& s, F&& f) {
  auto* a = std::get_if<StmtKind::Assign>(&s.kind);
  if (!a) return;
  if (auto* n = std::get_if<AssignTarget::Name>(&a->target)) f(n->name);
  if (auto* d = std::get_if<AssignTarget::Destructure>(&a->target))
    for (const std::string& name : d->names) f(name);
}

// The name at the root of a field or index assignment's target (`a` of `a.b[i] = v`),
// whose value the assignment changes; null for any other statement, or a root that is no
// name.
const std::string* assigned_path_root(const Stmt& s);

// Adds every name that the statement or anything nested in it writes: the names of a
// destructuring `let` and the targets of plain-name and destructuring assignments.
void collect_written_names(const Stmt& stmt, std::unordered_set<std::string>& names);

}  // namespace vemo
