/*
 * Lists the direct children of a syntax node and answers which names a statement defines or
 * writes. append_children dispatches on the node's type to one helper per node family, and each
 * helper hands its children to a shared Children object that appends them to the caller's vector.
 * Nothing here recurses into grandchildren: walk_syntax does that by calling append_children for
 * each node it descends into, and collect_written_names is built on that walk. The order of the
 * add calls is therefore the order in which walks visit the tree.
 */
#include "parser/visit.h"

namespace vemo {
namespace {

// Depends on T so that a static_assert using it is evaluated only when its branch is instantiated.
// The build then fails just when some alternative reaches the final else, not whenever the
// template is parsed.
template <class T>
struct always_false : std::false_type {};

// Adds children to the list, null pointers (absent optional children) left out.
class Children {
 public:
  // Borrows the caller's vector and only appends to it. The entries are raw pointers into the
  // tree, so the tree must outlive them.
  explicit Children(std::vector<SyntaxNode>& out) : out_(out) {}

  template <class T>
  void add(const T* node) {
    // T has to be one of the node types in SyntaxNode, since the pointer is converted to that
    // variant here.
    if (node) out_.push_back(node);
  }
  template <class T>
  void add(const std::unique_ptr<T>& node) {
    add(node.get());
  }
  // Nodes held by value are added by their address, so resizing the container that holds them
  // would leave the collected pointers dangling.
  void add(const Stmt& s) { add(&s); }
  void add(const Pattern& p) { add(&p); }
  void add(const TypeAnn& t) { add(&t); }
  void add(const std::vector<ExprPtr>& exprs) {
    for (const auto& e : exprs) add(e);
  }
  void add(const std::vector<TemplatePart>& parts) {
    for (const auto& p : parts) add(&p);
  }
  void add(const std::vector<Param>& params) {
    // Only the default value of a parameter is listed; a parameter with a null default adds
    // nothing.
    for (const auto& p : params) add(p.default_);
  }

 private:
  std::vector<SyntaxNode>& out_;
};

void stmt_children(const Stmt& stmt, Children& c) {
  // The chain of tests is resolved at compile time for each statement kind, so a new kind must get
  // a branch here, even an empty one, before the code builds.
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, StmtKind::Let> || std::is_same_v<T, StmtKind::Const>) {
          c.add(n.type_ann);
          c.add(n.value);
        } else if constexpr (std::is_same_v<T, StmtKind::LetDestructure>) {
          // The names bound by the destructuring are not nodes, so a walk does not meet them;
          // defined_names and collect_written_names read them from the statement itself.
          c.add(n.value);
        } else if constexpr (std::is_same_v<T, StmtKind::Fn>) {
          c.add(n.params);
          for (const FnAttr& a : n.attrs) {
            // At most one of the two tests matches, as an attribute holds one alternative;
            // attributes of other kinds add no children.
            if (auto* r = std::get_if<FnAttr::Requires>(&a)) c.add(r->expr);
            if (auto* e = std::get_if<FnAttr::Ensures>(&a)) c.add(e->expr);
          }
          c.add(n.return_type);
          c.add(n.body);
        } else if constexpr (std::is_same_v<T, StmtKind::TypeDef>) {
          // Each variant pairs its name with its fields, and each field's second member is what
          // gets listed. A variant with no fields adds nothing.
          for (const auto& variant : n.variants)
            for (const auto& field : variant.second) c.add(field.second);
        } else if constexpr (std::is_same_v<T, StmtKind::Assign>) {
          // The value goes in ahead of the target's expressions: `a[i] = v` lists v, a, i. A
          // target that is neither a field nor an index adds nothing more.
          c.add(n.value);
          if (auto* f = std::get_if<AssignTarget::Field>(&n.target)) c.add(f->object);
          if (auto* i = std::get_if<AssignTarget::Index>(&n.target)) {
            c.add(i->object);
            c.add(i->index);
          }
        } else if constexpr (std::is_same_v<T, StmtKind::Expr>) {
          c.add(n.expr);
        } else if constexpr (std::is_same_v<T, StmtKind::Return> || std::is_same_v<T, StmtKind::Break>) {
          c.add(n.value);
        } else if constexpr (std::is_same_v<T, StmtKind::Import> || std::is_same_v<T, StmtKind::ReExport> ||
                             std::is_same_v<T, StmtKind::ExportImport> || std::is_same_v<T, StmtKind::Continue>) {
        } else {
          static_assert(always_false<T>::value, "every statement kind lists its children");
        }
      },
      stmt.kind);
}

void expr_children(const Expr& expr, Children& c) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        // Literals and identifiers are leaves, so the branch is deliberately empty; leaving them
        // out of the chain would trip the assertion at its end.
        if constexpr (std::is_same_v<T, ExprKind::Literal> || std::is_same_v<T, ExprKind::Identifier>) {
        } else if constexpr (std::is_same_v<T, ExprKind::List>) {
          c.add(n.items);
        } else if constexpr (std::is_same_v<T, ExprKind::InterpolatedString>) {
          c.add(n.parts);
        } else if constexpr (std::is_same_v<T, ExprKind::Struct>) {
          for (const auto& field : n.fields) c.add(field.second);
        } else if constexpr (std::is_same_v<T, ExprKind::Binary> || std::is_same_v<T, ExprKind::Pipeline>) {
          c.add(n.left);
          c.add(n.right);
        } else if constexpr (std::is_same_v<T, ExprKind::Unary> || std::is_same_v<T, ExprKind::Await>) {
          c.add(n.expr);
        } else if constexpr (std::is_same_v<T, ExprKind::Call>) {
          c.add(n.callee);
          c.add(n.args);
          // Named arguments follow all positional ones, and only their values are listed. A call
          // `f(1, k: 2)` gives f, 1, 2.
          for (const auto& named : n.named) c.add(named.second);
        } else if constexpr (std::is_same_v<T, ExprKind::TemplateString>) {
          c.add(n.parts);
        } else if constexpr (std::is_same_v<T, ExprKind::Lambda>) {
          c.add(n.params);
          c.add(n.body);
        } else if constexpr (std::is_same_v<T, ExprKind::If>) {
          c.add(n.condition);
          c.add(n.then_branch);
          c.add(n.else_branch);
        } else if constexpr (std::is_same_v<T, ExprKind::Match>) {
          c.add(n.expr);
          // Patterns and bodies alternate arm by arm, so two arms give the matched expression,
          // pattern 1, body 1, pattern 2, body 2.
          for (const MatchArm& arm : n.arms) {
            c.add(arm.pattern);
            c.add(arm.body);
          }
        } else if constexpr (std::is_same_v<T, ExprKind::Block>) {
          for (const Stmt& s : n.stmts) c.add(s);
        } else if constexpr (std::is_same_v<T, ExprKind::Index>) {
          c.add(n.object);
          c.add(n.index);
        } else if constexpr (std::is_same_v<T, ExprKind::Slice>) {
          // Either bound may be null, in which case the list is shorter; a reader of the list
          // cannot tell from positions alone which bound a child is.
          c.add(n.object);
          c.add(n.start);
          c.add(n.end);
        } else if constexpr (std::is_same_v<T, ExprKind::FieldAccess>) {
          c.add(n.object);
        } else if constexpr (std::is_same_v<T, ExprKind::Range>) {
          c.add(n.start);
          c.add(n.end);
        } else if constexpr (std::is_same_v<T, ExprKind::TryCatch>) {
          c.add(n.try_block);
          c.add(n.catch_block);
          c.add(n.finally_block);
        } else if constexpr (std::is_same_v<T, ExprKind::For>) {
          c.add(n.iter);
          c.add(n.body);
        } else if constexpr (std::is_same_v<T, ExprKind::While>) {
          c.add(n.condition);
          c.add(n.body);
        } else if constexpr (std::is_same_v<T, ExprKind::Loop>) {
          c.add(n.body);
        } else if constexpr (std::is_same_v<T, ExprKind::SqlBlock>) {
          // The parts are added whole, text included; the expression inside a hole appears one
          // level further down, through sql_children.
          for (const SqlPart& part : n.parts) c.add(&part);
        } else if constexpr (std::is_same_v<T, ExprKind::Ai>) {
          c.add(n.prompt);
          c.add(n.type_ann);
          c.add(n.tools);
          c.add(n.session);
          c.add(n.images);
        } else if constexpr (std::is_same_v<T, ExprKind::PyCall>) {
          c.add(n.func);
          c.add(n.args);
        } else {
          static_assert(always_false<T>::value, "every expression kind lists its children");
        }
      },
      expr.kind);
}

void pattern_children(const Pattern& pattern, Children& c) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Pattern::Wildcard> || std::is_same_v<T, Pattern::Literal> ||
                      std::is_same_v<T, Pattern::Identifier>) {
        } else if constexpr (std::is_same_v<T, Pattern::Struct> || std::is_same_v<T, Pattern::Destructure>) {
          for (const auto& field : n.fields) c.add(field.second);
        } else if constexpr (std::is_same_v<T, Pattern::Enum>) {
          for (const Pattern& a : n.args) c.add(a);
        } else if constexpr (std::is_same_v<T, Pattern::List>) {
          for (const Pattern& a : n.items) c.add(a);
        } else if constexpr (std::is_same_v<T, Pattern::Guard>) {
          // The guarded pattern comes before its condition, so a walk has met the names in the
          // pattern by the time it reaches the expression that may use them.
          c.add(n.pattern);
          c.add(n.condition);
        } else {
          static_assert(always_false<T>::value, "every pattern kind lists its children");
        }
      },
      pattern);
}

void type_children(const TypeAnn& type, Children& c) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, TypeAnn::Named> || std::is_same_v<T, TypeAnn::Infer>) {
        } else if constexpr (std::is_same_v<T, TypeAnn::Generic>) {
          for (const TypeAnn& a : n.args) c.add(a);
        } else if constexpr (std::is_same_v<T, TypeAnn::Fn>) {
          // Parameter types come first and the result last, matching the written order; a null
          // result is left out.
          for (const TypeAnn& p : n.params) c.add(p);
          c.add(n.result);
        } else if constexpr (std::is_same_v<T, TypeAnn::Struct>) {
          for (const auto& field : n.fields) c.add(field.second);
        } else if constexpr (std::is_same_v<T, TypeAnn::List>) {
          c.add(n.elem);
        } else if constexpr (std::is_same_v<T, TypeAnn::Map>) {
          c.add(n.key);
          c.add(n.value);
        } else if constexpr (std::is_same_v<T, TypeAnn::Option>) {
          c.add(n.inner);
        } else if constexpr (std::is_same_v<T, TypeAnn::Result>) {
          c.add(n.ok);
          c.add(n.err);
        } else {
          static_assert(always_false<T>::value, "every type kind lists its children");
        }
      },
      type);
}

void template_children(const TemplatePart& part, Children& c) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, TemplatePart::Text>) {
        } else if constexpr (std::is_same_v<T, TemplatePart::Interp> || std::is_same_v<T, TemplatePart::Input>) {
          c.add(n.expr);
        } else if constexpr (std::is_same_v<T, TemplatePart::For>) {
          c.add(n.iter);
          c.add(n.body);
        } else if constexpr (std::is_same_v<T, TemplatePart::If>) {
          c.add(n.cond);
          // Both branches are spliced into one flat list, then-parts first, with no mark where the
          // else-parts begin. Code that must tell them apart has to read the If part itself.
          c.add(n.then_parts);
          c.add(n.else_parts);
        } else {
          static_assert(always_false<T>::value, "every template part lists its children");
        }
      },
      part);
}

void sql_children(const SqlPart& part, Children& c) {
  // Unlike the other helpers this has no compile-time check: any alternative except Param counts
  // as childless, so a new part kind that holds an expression must be added by hand.
  if (auto* hole = std::get_if<SqlPart::Param>(&part)) c.add(hole->expr);
}

}  // namespace

// Appends without clearing, so a caller that reuses one vector, as walk_syntax does, must empty it
// between nodes.
void append_children(SyntaxNode node, std::vector<SyntaxNode>& out) {
  Children c(out);
  std::visit(
      [&](auto* p) {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(p)>>;
        // A null node has no children; the test must precede the dereferences below.
        if (!p) return;
        if constexpr (std::is_same_v<T, Stmt>) {
          stmt_children(*p, c);
        } else if constexpr (std::is_same_v<T, Expr>) {
          expr_children(*p, c);
        } else if constexpr (std::is_same_v<T, Pattern>) {
          pattern_children(*p, c);
        } else if constexpr (std::is_same_v<T, TypeAnn>) {
          type_children(*p, c);
        } else if constexpr (std::is_same_v<T, TemplatePart>) {
          template_children(*p, c);
        } else {
          // Takes the one pointer type left over, SqlPart. A node type added to SyntaxNode would
          // also land here and fail to compile unless it converts to SqlPart.
          sql_children(*p, c);
        }
      },
      node);
}

// Looks at the statement alone, not at anything nested in it. Kinds without a branch give an empty
// list.
std::vector<std::string> defined_names(const Stmt& stmt) {
  const StmtKind& k = stmt.kind;
  if (const auto* s = std::get_if<StmtKind::Let>(&k)) return {s->name};
  if (const auto* s = std::get_if<StmtKind::Const>(&k)) return {s->name};
  if (const auto* s = std::get_if<StmtKind::Fn>(&k)) return {s->name};
  if (const auto* s = std::get_if<StmtKind::LetDestructure>(&k)) return s->names;
  if (const auto* s = std::get_if<StmtKind::TypeDef>(&k)) {
    // The type's own name comes first, then its variants: a type T with variants A and B gives T,
    // A, B.
    std::vector<std::string> names{s->name};
    for (const auto& variant : s->variants) names.push_back(variant.first);
    return names;
  }
  if (const auto* s = std::get_if<StmtKind::Assign>(&k)) {
    // Only a plain-name target counts as a definition here; an assignment to a field or an index
    // falls through to the empty result.
    if (const auto* name = std::get_if<AssignTarget::Name>(&s->target)) return {name->name};
  }
  return {};
}

// The result points into the statement's tree, so it is valid only as long as that tree is.
const std::string* assigned_path_root(const Stmt& s) {
  const auto* a = std::get_if<StmtKind::Assign>(&s.kind);
  if (!a) return nullptr;
  const Expr* object = nullptr;
  if (const auto* f = std::get_if<AssignTarget::Field>(&a->target)) object = f->object.get();
  if (const auto* i = std::get_if<AssignTarget::Index>(&a->target)) object = i->object.get();
  // Steps outward-in through field and index accesses until it meets an identifier. For `a.b[i].c
  // = v` it starts at `a.b[i]`, moves to `a.b`, then to `a` and returns that name; the index i is
  // never looked at. For `f().x = v` the object is a call, which ends the loop with null.
  while (object) {
    if (const auto* id = std::get_if<ExprKind::Identifier>(&object->kind)) return &id->name;
    if (const auto* f = std::get_if<ExprKind::FieldAccess>(&object->kind)) {
      object = f->object.get();
    } else if (const auto* i = std::get_if<ExprKind::Index>(&object->kind)) {
      object = i->object.get();
    } else {
      object = nullptr;
    }
  }
  return nullptr;
}

void collect_written_names(const Stmt& stmt, std::unordered_set<std::string>& names) {
  // Both lambdas return nothing, so the walk always descends, nested functions and lambdas
  // included. The non-template Stmt overload wins over the generic one for statements; other nodes
  // do nothing. Names are added to whatever the set already holds.
  walk_syntax(&stmt, Overloaded{
                         [&](const Stmt& s) {
                           if (auto* d = std::get_if<StmtKind::LetDestructure>(&s.kind))
                             names.insert(d->names.begin(), d->names.end());
                           each_assigned_name(s, [&](const std::string& name) { names.insert(name); });
                         },
                         [](const auto&) {},
                     });
}

}  // namespace vemo
