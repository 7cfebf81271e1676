/*
 * Copies and destroys syntax trees that may be too deep for plain recursion on the native stack.
 * Copying follows the child expressions with a work list and the other nested parts by recursion
 * that checks for stack room; destruction moves the nested parts onto a list and frees them from
 * there. Both sides rely on one listing of each expression kind's child slots: copying pairs the
 * slots of source and copy by position, destruction empties them. A new expression kind fails to
 * compile until its slots and its copy are written, but parts that are not slots must also be
 * added to the matching `take_parts_of`, which no check enforces.
 */
#include "parser/ast.h"

#include <type_traits>

#include "support/native_stack.h"

namespace vemo {
namespace {

// Depends on T so that the static_assert using it fires only when its branch is instantiated; a
// plain `false` there may be rejected even when every kind is handled.
template <class T>
struct always_false : std::false_type {};

// Calls `f` on every child-expression slot held directly by an expression kind (null
// optional slots included), in a fixed order. Children reached through statements,
// patterns, parameters and template parts are not slots; copies reach them by recursion
// that moves to a fresh stack when this one runs low.
template <class Kind, class F>
void for_each_slot(Kind& kind, F&& f) {
  // The kind may be const or not. Copying walks a const source and a mutable copy through this
  // same code, which is what makes the nth slot of one match the nth slot of the other.
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        // No slots here, though some of these kinds do hold expressions. Those inside a template
        // string, a block or an SQL block are cloned whole by `copy_without_slots` and taken one
        // by one by `take_parts_of`.
        if constexpr (std::is_same_v<T, ExprKind::Literal> ||
                      std::is_same_v<T, ExprKind::Identifier> ||
                      std::is_same_v<T, ExprKind::TemplateString> ||
                      std::is_same_v<T, ExprKind::Block> ||
                      std::is_same_v<T, ExprKind::SqlBlock>) {
        } else if constexpr (std::is_same_v<T, ExprKind::List>) {
          for (auto& e : n.items) f(e);
        } else if constexpr (std::is_same_v<T, ExprKind::Struct>) {
          for (auto& kv : n.fields) f(kv.second);
        } else if constexpr (std::is_same_v<T, ExprKind::Binary> ||
                             std::is_same_v<T, ExprKind::Pipeline>) {
          f(n.left);
          f(n.right);
        } else if constexpr (std::is_same_v<T, ExprKind::Unary> ||
                             std::is_same_v<T, ExprKind::Await>) {
          f(n.expr);
        } else if constexpr (std::is_same_v<T, ExprKind::Call>) {
          f(n.callee);
          for (auto& e : n.args) f(e);
          for (auto& kv : n.named) f(kv.second);
        } else if constexpr (std::is_same_v<T, ExprKind::Lambda> ||
                             std::is_same_v<T, ExprKind::Loop>) {
          f(n.body);
        } else if constexpr (std::is_same_v<T, ExprKind::If>) {
          f(n.condition);
          f(n.then_branch);
          f(n.else_branch);
        } else if constexpr (std::is_same_v<T, ExprKind::Match>) {
          f(n.expr);
          // Only the body of an arm is a slot. An expression inside its pattern, such as a guard's
          // condition, is copied and freed with the pattern.
          for (auto& arm : n.arms) f(arm.body);
        } else if constexpr (std::is_same_v<T, ExprKind::Index>) {
          f(n.object);
          f(n.index);
        } else if constexpr (std::is_same_v<T, ExprKind::Slice>) {
          f(n.object);
          f(n.start);
          f(n.end);
        } else if constexpr (std::is_same_v<T, ExprKind::FieldAccess>) {
          f(n.object);
        } else if constexpr (std::is_same_v<T, ExprKind::Range>) {
          f(n.start);
          f(n.end);
        } else if constexpr (std::is_same_v<T, ExprKind::TryCatch>) {
          f(n.try_block);
          f(n.catch_block);
          f(n.finally_block);
        } else if constexpr (std::is_same_v<T, ExprKind::For>) {
          f(n.iter);
          f(n.body);
        } else if constexpr (std::is_same_v<T, ExprKind::While>) {
          f(n.condition);
          f(n.body);
        } else if constexpr (std::is_same_v<T, ExprKind::InterpolatedString>) {
          for (auto& e : n.parts) f(e);
        } else if constexpr (std::is_same_v<T, ExprKind::Ai>) {
          // The order need not be that of the struct's fields, since source and copy are both
          // walked in this one.
          f(n.prompt);
          f(n.tools);
          f(n.session);
          f(n.images);
        } else if constexpr (std::is_same_v<T, ExprKind::PyCall>) {
          f(n.func);
          for (auto& e : n.args) f(e);
        } else {
          static_assert(always_false<T>::value, "every expression kind lists its slots");
        }
      },
      kind);
}

// As many null slots as the source has children, ready to be filled by position.
std::vector<ExprPtr> empty_slots(size_t n) {
  std::vector<ExprPtr> v;
  v.resize(n);
  return v;
}

// The names in their order, duplicates included, each with a null value, so that the slots of the
// copy line up with those of the source.
std::vector<std::pair<std::string, ExprPtr>> keys_only(
    const std::vector<std::pair<std::string, ExprPtr>>& fields) {
  std::vector<std::pair<std::string, ExprPtr>> out;
  out.reserve(fields.size());
  for (const auto& kv : fields) out.emplace_back(kv.first, nullptr);
  return out;
}

// Everything of a kind except its slots, which stay null for the caller to fill.
ExprKind copy_without_slots(const ExprKind& kind) {
  return std::visit(
      [](const auto& n) -> ExprKind {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ExprKind::Literal>) {
          return T{n.value};
        } else if constexpr (std::is_same_v<T, ExprKind::Identifier>) {
          return T{n.name};
        } else if constexpr (std::is_same_v<T, ExprKind::List>) {
          return T{empty_slots(n.items.size())};
        } else if constexpr (std::is_same_v<T, ExprKind::Struct>) {
          return T{n.name, keys_only(n.fields)};
        } else if constexpr (std::is_same_v<T, ExprKind::Binary>) {
          return T{nullptr, n.op, nullptr};
        } else if constexpr (std::is_same_v<T, ExprKind::Unary>) {
          return T{n.op, nullptr};
        } else if constexpr (std::is_same_v<T, ExprKind::Call>) {
          // The number of slots has to equal the source's, because `copy_expr` indexes the copy's
          // slots by the position of the source's. A call with two arguments and one named
          // argument has four on both sides, the callee being the first.
          return T{nullptr, empty_slots(n.args.size()), keys_only(n.named)};
        } else if constexpr (std::is_same_v<T, ExprKind::Pipeline>) {
          return T{};
        } else if constexpr (std::is_same_v<T, ExprKind::TemplateString>) {
          return T{clone_template_parts(n.parts)};
        } else if constexpr (std::is_same_v<T, ExprKind::Lambda>) {
          return T{clone_params(n.params), nullptr, n.async_, n.legacy_pipe};
        } else if constexpr (std::is_same_v<T, ExprKind::If>) {
          return T{nullptr, nullptr, nullptr, n.negated};
        } else if constexpr (std::is_same_v<T, ExprKind::Match>) {
          T out;
          out.arms.reserve(n.arms.size());
          // The pattern is complete at once. The body is a slot, so it is added as null to keep
          // the count of arms, and `copy_expr` fills it.
          for (const auto& arm : n.arms) out.arms.push_back({clone_pattern(arm.pattern), nullptr});
          return out;
        } else if constexpr (std::is_same_v<T, ExprKind::Block>) {
          return T{clone_stmts(n.stmts)};
        } else if constexpr (std::is_same_v<T, ExprKind::Index> ||
                             std::is_same_v<T, ExprKind::Await> ||
                             std::is_same_v<T, ExprKind::Loop> ||
                             std::is_same_v<T, ExprKind::While>) {
          return T{};
        } else if constexpr (std::is_same_v<T, ExprKind::Slice>) {
          return T{nullptr, nullptr, nullptr, n.inclusive};
        } else if constexpr (std::is_same_v<T, ExprKind::FieldAccess>) {
          return T{nullptr, n.field};
        } else if constexpr (std::is_same_v<T, ExprKind::Range>) {
          return T{nullptr, nullptr, n.inclusive};
        } else if constexpr (std::is_same_v<T, ExprKind::TryCatch>) {
          return T{nullptr, n.catch_var, nullptr, nullptr};
        } else if constexpr (std::is_same_v<T, ExprKind::For>) {
          return T{n.vars, nullptr, nullptr};
        } else if constexpr (std::is_same_v<T, ExprKind::InterpolatedString>) {
          return T{empty_slots(n.parts.size())};
        } else if constexpr (std::is_same_v<T, ExprKind::SqlBlock>) {
          // Parameters of an SQL block are not slots, so each is cloned completely here and never
          // reaches the work list of `copy_expr`.
          T out;
          out.parts.reserve(n.parts.size());
          for (const auto& part : n.parts) {
            if (const auto* text = std::get_if<SqlPart::Text>(&part)) {
              out.parts.emplace_back(SqlPart::Text{text->text});
            } else {
              out.parts.emplace_back(SqlPart::Param{clone_expr(std::get<SqlPart::Param>(part).expr)});
            }
          }
          return out;
        } else if constexpr (std::is_same_v<T, ExprKind::Ai>) {
          // The four nulls are the slots for the prompt, the tools, the session and the images.
          // The type annotation is not a slot and has to be cloned here.
          return T{nullptr, clone_type_ann(n.type_ann), n.stream, n.votes, nullptr, nullptr, nullptr};
        } else if constexpr (std::is_same_v<T, ExprKind::PyCall>) {
          return T{nullptr, empty_slots(n.args.size())};
        } else {
          static_assert(always_false<T>::value, "every expression kind can be copied");
        }
      },
      kind);
}

// ---- destruction ----
//
// Destroying a tree moves the parts each node owns out onto a list and destroys them one
// at a time from there, so a node's destructor only ever finds parts already emptied.
// The list is one per thread, shared by nested destructor calls (a destructor that runs
// while another empties the list works only above the mark where it started).

using Doomed = std::variant<ExprPtr, Pattern, TypeAnn, TemplatePart>;

// Set once the thread's list is gone. Thread-locals go in the reverse order of their
// making, so one made before the list (a cache of declared types) may free a tree after
// it; a flag has nothing to destroy and stays readable until the thread ends.
thread_local bool doomed_parts_gone = false;

// A wrapper that exists for its destructor. The destructor's body runs before the vector is
// destroyed, so the flag is already set if freeing the vector frees a node.
struct DoomedParts {
  std::vector<Doomed> parts;
  ~DoomedParts() { doomed_parts_gone = true; }
};

// The thread's list, or null once it is gone.
std::vector<Doomed>* doomed_parts() {
  // The flag has to be tested before the declaration below is reached, since using a thread-local
  // after its destruction is undefined.
  if (doomed_parts_gone) [[unlikely]] return nullptr;
  thread_local DoomedParts list;
  return &list.parts;
}

// An annotation held by value is moved whole. One held by pointer is moved out of its heap cell,
// and the cell stays with its owner, to be freed along with it.
void take_type(std::vector<Doomed>& out, TypeAnn& type) { out.emplace_back(std::move(type)); }
void take_type(std::vector<Doomed>& out, TypeAnnPtr& type) {
  if (type) out.emplace_back(std::move(*type));
}
// An absent part adds nothing, so an emptied node can be visited again without effect.
void take_expr(std::vector<Doomed>& out, ExprPtr& expr) {
  if (expr) out.emplace_back(std::move(expr));
}
// The list is emptied too, so that the node keeps no moved-from parts to visit again.
template <class Node>
void take_all(std::vector<Doomed>& out, std::vector<Node>& nodes) {
  // `taken` dies on return, and the moved-from nodes in it then run their own destructors. These
  // may use the same thread list, but only above its present end, so the entries just added stay
  // in place.
  std::vector<Node> taken = std::move(nodes);
  nodes.clear();
  for (Node& n : taken) out.emplace_back(std::move(n));
}
// For named fields only the values go onto the list. The names hold no nested parts and are freed
// with `taken`.
template <class Node>
void take_all(std::vector<Doomed>& out, std::vector<std::pair<std::string, Node>>& fields) {
  std::vector<std::pair<std::string, Node>> taken = std::move(fields);
  fields.clear();
  for (auto& field : taken) out.emplace_back(std::move(field.second));
}

// A statement is no entry of the list itself, so its parts are moved there directly. The kinds
// without a branch, the imports and Continue, hold no trees.
void take_parts_of(std::vector<Doomed>& out, Stmt& stmt) {
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, StmtKind::Let> || std::is_same_v<T, StmtKind::Const>) {
          take_type(out, n.type_ann);
          take_expr(out, n.value);
        } else if constexpr (std::is_same_v<T, StmtKind::LetDestructure> || std::is_same_v<T, StmtKind::Return> ||
                             std::is_same_v<T, StmtKind::Break>) {
          take_expr(out, n.value);
        } else if constexpr (std::is_same_v<T, StmtKind::Fn>) {
          for (Param& p : n.params) take_expr(out, p.default_);
          take_type(out, n.return_type);
          take_expr(out, n.body);
          // Only these two attributes hold an expression; Tool has just its description.
          for (FnAttr& attr : n.attrs) {
            if (auto* r = std::get_if<FnAttr::Requires>(&attr)) take_expr(out, r->expr);
            if (auto* e = std::get_if<FnAttr::Ensures>(&attr)) take_expr(out, e->expr);
          }
        } else if constexpr (std::is_same_v<T, StmtKind::TypeDef>) {
          for (auto& variant : n.variants)
            for (auto& field : variant.second) take_type(out, field.second);
        } else if constexpr (std::is_same_v<T, StmtKind::Assign>) {
          if (auto* f = std::get_if<AssignTarget::Field>(&n.target)) take_expr(out, f->object);
          if (auto* i = std::get_if<AssignTarget::Index>(&n.target)) {
            take_expr(out, i->object);
            take_expr(out, i->index);
          }
          take_expr(out, n.value);
        } else if constexpr (std::is_same_v<T, StmtKind::Expr>) {
          take_expr(out, n.expr);
        }
      },
      stmt.kind);
}

// Takes the slots first and then whatever the slot listing leaves out: statements, parameter
// defaults, patterns, template parts, SQL parameters and the type annotation of `ai`.
void take_parts_of(std::vector<Doomed>& out, ExprKind& kind) {
  for_each_slot(kind, [&](ExprPtr& slot) { take_expr(out, slot); });
  if (auto* b = std::get_if<ExprKind::Block>(&kind)) {
    // Each statement gives up its trees before the clear, so destroying the statements here does
    // not descend into them.
    for (Stmt& stmt : b->stmts) take_parts_of(out, stmt);
    b->stmts.clear();
  } else if (auto* l = std::get_if<ExprKind::Lambda>(&kind)) {
    for (Param& p : l->params) take_expr(out, p.default_);
  } else if (auto* m = std::get_if<ExprKind::Match>(&kind)) {
    // The bodies of the arms have already left with the slots above. Clearing the arms before that
    // would destroy each body in place, with one more nested call for every level of nested
    // matches.
    for (MatchArm& arm : m->arms) out.emplace_back(std::move(arm.pattern));
    m->arms.clear();
  } else if (auto* t = std::get_if<ExprKind::TemplateString>(&kind)) {
    take_all(out, t->parts);
  } else if (auto* q = std::get_if<ExprKind::SqlBlock>(&kind)) {
    for (SqlPart& part : q->parts)
      if (auto* param = std::get_if<SqlPart::Param>(&part)) take_expr(out, param->expr);
  } else if (auto* a = std::get_if<ExprKind::Ai>(&kind)) {
    take_type(out, a->type_ann);
  }
}

// Kinds without a branch hold no nested pattern and no expression.
void take_parts_of(std::vector<Doomed>& out, Pattern& pattern) {
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Pattern::Struct> || std::is_same_v<T, Pattern::Destructure>) {
          take_all(out, n.fields);
        } else if constexpr (std::is_same_v<T, Pattern::Enum>) {
          take_all(out, n.args);
        } else if constexpr (std::is_same_v<T, Pattern::List>) {
          take_all(out, n.items);
        } else if constexpr (std::is_same_v<T, Pattern::Guard>) {
          // A guard that was moved from is still a guard, only with a null pattern, and its
          // destructor comes through here once more. Hence the check.
          if (n.pattern) out.emplace_back(std::move(*n.pattern));
          take_expr(out, n.condition);
        }
      },
      pattern);
}

// Vectors of annotations and single ones behind a pointer both end up on the list as plain
// annotations, so the loop in `dismantle_onto` needs one case for either form.
void take_parts_of(std::vector<Doomed>& out, TypeAnn& type) {
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, TypeAnn::Generic>) {
          take_all(out, n.args);
        } else if constexpr (std::is_same_v<T, TypeAnn::Fn>) {
          take_all(out, n.params);
          take_type(out, n.result);
        } else if constexpr (std::is_same_v<T, TypeAnn::Struct>) {
          take_all(out, n.fields);
        } else if constexpr (std::is_same_v<T, TypeAnn::List>) {
          take_type(out, n.elem);
        } else if constexpr (std::is_same_v<T, TypeAnn::Map>) {
          take_type(out, n.key);
          take_type(out, n.value);
        } else if constexpr (std::is_same_v<T, TypeAnn::Option>) {
          take_type(out, n.inner);
        } else if constexpr (std::is_same_v<T, TypeAnn::Result>) {
          take_type(out, n.ok);
          take_type(out, n.err);
        }
      },
      type);
}

// The nested parts of a loop or a condition go onto the list beside their expressions, so deeply
// nested templates are flattened like expressions are. Plain text adds nothing.
void take_parts_of(std::vector<Doomed>& out, TemplatePart& part) {
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, TemplatePart::Interp> || std::is_same_v<T, TemplatePart::Input>) {
          take_expr(out, n.expr);
        } else if constexpr (std::is_same_v<T, TemplatePart::For>) {
          take_expr(out, n.iter);
          take_all(out, n.body);
        } else if constexpr (std::is_same_v<T, TemplatePart::If>) {
          take_expr(out, n.cond);
          take_all(out, n.then_parts);
          take_all(out, n.else_parts);
        }
      },
      part);
}

// Handles an expression that is itself on the list: its parts are added to the list, and the node
// dies with the entry that held it.
void take_parts_of(std::vector<Doomed>& out, ExprPtr& expr) {
  if (expr) take_parts_of(out, expr->kind);
}

template <class Node>
void dismantle_onto(std::vector<Doomed>& doomed, Node& node) {
  // Entries below the mark belong to calls further up. If the list holds 5 entries and the node
  // adds 2, the loop works until the size is back to 5, however many entries the parts add
  // meanwhile.
  const std::size_t mark = doomed.size();
  take_parts_of(doomed, node);
  while (doomed.size() > mark) {
    // The entry leaves the list before its parts are taken, because adding them may move the
    // list's elements. At the end of the turn `next` is destroyed; its destructor starts again
    // from the present size, finds the parts gone and returns at once.
    Doomed next = std::move(doomed.back());
    doomed.pop_back();
    std::visit([&](auto& part) { take_parts_of(doomed, part); }, next);
  }
}

template <class Node>
void dismantle(Node& node) {
  if (std::vector<Doomed>* shared = doomed_parts()) [[likely]] {
    dismantle_onto(*shared, node);
    return;
  }
  // After the thread's list, a list of this call's own.
  std::vector<Doomed> own;
  dismantle_onto(own, node);
}

// Copies a node with null slots, then fills each slot from the work list. For `a + b` the root
// starts with two nulls, the list gets a and b with the slots they belong to, and b is copied
// first because the list is taken from its end; the order does not affect the result.
ExprPtr copy_expr(const Expr& expr) {
  auto root = make_expr(expr.span, copy_without_slots(expr.kind));
  // Work list of (source child, empty slot of the copy) so that copying never recurses
  // along a chain.
  std::vector<std::pair<const Expr*, ExprPtr*>> work;
  // Kept outside the lambda so that its storage is reused from node to node; `schedule` clears it
  // each time.
  std::vector<ExprPtr*> slots;
  auto schedule = [&](const Expr& from, Expr& to) {
    // Pointers to the slots stay valid while they wait on the work list: the copy already has its
    // final number of slots, and filling one leaves the others where they are.
    slots.clear();
    for_each_slot(to.kind, [&](ExprPtr& slot) { slots.push_back(&slot); });
    size_t i = 0;
    for_each_slot(from.kind, [&](const ExprPtr& child) {
      // A null child is not scheduled but still counted, which keeps `i` in step. For an `if`
      // without an else, slots 0 and 1 are filled and slot 2 stays null.
      if (child) work.emplace_back(child.get(), slots[i]);
      ++i;
    });
  };
  schedule(expr, *root);
  while (!work.empty()) {
    // The pair is copied out, since the entry is popped at once and `schedule` then adds to the
    // same vector.
    auto [from, slot] = work.back();
    work.pop_back();
    *slot = make_expr(from->span, copy_without_slots(from->kind));
    schedule(*from, **slot);
  }
  return root;
}

}  // namespace

// A kind left valueless by an exception has to return early too: std::visit throws on it, and an
// exception that leaves a destructor ends the program.
Expr::~Expr() {
  // Names and literals hold no parts: most nodes leave here.
  if (std::holds_alternative<ExprKind::Identifier>(kind) || std::holds_alternative<ExprKind::Literal>(kind) ||
      kind.valueless_by_exception()) {
    return;
  }
  // This runs while the node is still whole. Its members are destroyed after the body, and by then
  // their nested parts are gone.
  dismantle(kind);
}

// The leaf patterns and a valueless one leave without touching the thread's list; the rest are
// emptied before the variant itself is destroyed.
Pattern::~Pattern() {
  if (std::holds_alternative<Pattern::Identifier>(*this) || std::holds_alternative<Pattern::Wildcard>(*this) ||
      std::holds_alternative<Pattern::Literal>(*this) || valueless_by_exception()) {
    return;
  }
  dismantle(*this);
}

TypeAnn::~TypeAnn() {
  if (std::holds_alternative<TypeAnn::Named>(*this) || std::holds_alternative<TypeAnn::Infer>(*this) ||
      valueless_by_exception()) {
    return;
  }
  dismantle(*this);
}

TemplatePart::~TemplatePart() {
  // Text is the only kind without nested parts, so it alone skips the list.
  if (std::holds_alternative<TemplatePart::Text>(*this) || valueless_by_exception()) return;
  dismantle(*this);
}

ExprPtr clone_expr(const Expr& expr) {
  // Statements, parameters, patterns and template parts inside are copied by recursion,
  // on a fresh stack when this one runs low.
  return with_stack_room([&] { return copy_expr(expr); });
}

// Null gives null, so callers can pass optional parts, such as a parameter's default, without a
// check.
ExprPtr clone_expr(const ExprPtr& expr) { return expr ? clone_expr(*expr) : nullptr; }

namespace {

// Nested annotations go back through `clone_type_ann` and not straight to this function, so that
// the stack is checked at every level.
TypeAnn copy_type_ann(const TypeAnn& type) {
  auto list = [](const std::vector<TypeAnn>& ts) {
    std::vector<TypeAnn> out;
    out.reserve(ts.size());
    for (const auto& t : ts) out.push_back(clone_type_ann(t));
    return out;
  };
  return std::visit(
      [&](const auto& n) -> TypeAnn {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, TypeAnn::Named>) {
          return T{n.name};
        } else if constexpr (std::is_same_v<T, TypeAnn::Generic>) {
          return T{n.name, list(n.args)};
        } else if constexpr (std::is_same_v<T, TypeAnn::Fn>) {
          return T{list(n.params), clone_type_ann(n.result)};
        } else if constexpr (std::is_same_v<T, TypeAnn::Struct>) {
          T out;
          for (const auto& [name, t] : n.fields) out.fields.emplace_back(name, clone_type_ann(t));
          return out;
        } else if constexpr (std::is_same_v<T, TypeAnn::List>) {
          return T{clone_type_ann(n.elem)};
        } else if constexpr (std::is_same_v<T, TypeAnn::Map>) {
          return T{clone_type_ann(n.key), clone_type_ann(n.value)};
        } else if constexpr (std::is_same_v<T, TypeAnn::Option>) {
          return T{clone_type_ann(n.inner)};
        } else if constexpr (std::is_same_v<T, TypeAnn::Result>) {
          return T{clone_type_ann(n.ok), clone_type_ann(n.err)};
        } else {
          // For kinds with nothing to copy, such as Infer. A new kind that holds data needs its
          // own branch, because here it would come out empty without a compile error.
          return T{};
        }
      },
      type);
}

}  // namespace

TypeAnn clone_type_ann(const TypeAnn& type) {
  // Nested parts are copied by recursion, on a fresh stack when this one runs low.
  return with_stack_room([&] { return copy_type_ann(type); });
}

// The copy gets a heap cell of its own, and an absent annotation stays absent.
TypeAnnPtr clone_type_ann(const TypeAnnPtr& type) {
  return type ? std::make_unique<TypeAnn>(clone_type_ann(*type)) : nullptr;
}

namespace {

// The two helpers keep the order of the items, and both recurse through `clone_pattern`, which
// checks the stack at each level.
Pattern copy_pattern(const Pattern& pattern) {
  auto fields = [](const std::vector<std::pair<std::string, Pattern>>& fs) {
    std::vector<std::pair<std::string, Pattern>> out;
    out.reserve(fs.size());
    for (const auto& [key, p] : fs) out.emplace_back(key, clone_pattern(p));
    return out;
  };
  auto list = [](const std::vector<Pattern>& ps) {
    std::vector<Pattern> out;
    out.reserve(ps.size());
    for (const auto& p : ps) out.push_back(clone_pattern(p));
    return out;
  };
  return std::visit(
      [&](const auto& n) -> Pattern {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Pattern::Wildcard>) {
          return T{};
        } else if constexpr (std::is_same_v<T, Pattern::Literal>) {
          return T{n.value};
        } else if constexpr (std::is_same_v<T, Pattern::Identifier>) {
          return T{n.name};
        } else if constexpr (std::is_same_v<T, Pattern::Struct>) {
          return T{n.name, fields(n.fields), n.rest};
        } else if constexpr (std::is_same_v<T, Pattern::Enum>) {
          return T{n.type_name, n.variant, list(n.args)};
        } else if constexpr (std::is_same_v<T, Pattern::List>) {
          return T{list(n.items)};
        } else if constexpr (std::is_same_v<T, Pattern::Destructure>) {
          return T{fields(n.fields)};
        } else {
          // What is left is a guard. Its pattern is dereferenced unchecked, so a guard that was
          // moved from must not be copied.
          return T{std::make_unique<Pattern>(clone_pattern(*n.pattern)), clone_expr(n.condition)};
        }
      },
      pattern);
}

}  // namespace

Pattern clone_pattern(const Pattern& pattern) {
  // Nested parts are copied by recursion, on a fresh stack when this one runs low.
  return with_stack_room([&] { return copy_pattern(pattern); });
}

// A parameter without a default keeps its null.
std::vector<Param> clone_params(const std::vector<Param>& params) {
  std::vector<Param> out;
  out.reserve(params.size());
  for (const auto& p : params) out.push_back({p.name, clone_expr(p.default_), p.untrusted});
  return out;
}

std::vector<FnAttr> clone_attrs(const std::vector<FnAttr>& attrs) {
  std::vector<FnAttr> out;
  out.reserve(attrs.size());
  for (const auto& attr : attrs) {
    out.push_back(std::visit(
        [](const auto& n) -> FnAttr {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, FnAttr::Tool>) {
            return T{n.description};
          } else {
            // Every attribute but Tool is taken to hold one expression named `expr`; a new one of
            // another shape needs its own branch.
            return T{clone_expr(n.expr)};
          }
        },
        attr));
  }
  return out;
}

namespace {

// Nested lists go back through `clone_template_parts`, so each level of nesting checks the stack
// again.
std::vector<TemplatePart> copy_template_parts(const std::vector<TemplatePart>& parts) {
  std::vector<TemplatePart> out;
  out.reserve(parts.size());
  for (const auto& part : parts) {
    out.push_back(std::visit(
        [](const auto& n) -> TemplatePart {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, TemplatePart::Text>) {
            return T{n.text};
          } else if constexpr (std::is_same_v<T, TemplatePart::Interp> ||
                               std::is_same_v<T, TemplatePart::Input>) {
            return T{clone_expr(n.expr)};
          } else if constexpr (std::is_same_v<T, TemplatePart::For>) {
            return T{n.var, clone_expr(n.iter), clone_template_parts(n.body)};
          } else {
            // What is left is a condition. Both of its lists are copied, and an empty one stays
            // empty.
            return T{clone_expr(n.cond), clone_template_parts(n.then_parts),
                     clone_template_parts(n.else_parts)};
          }
        },
        part));
  }
  return out;
}

}  // namespace

std::vector<TemplatePart> clone_template_parts(const std::vector<TemplatePart>& parts) {
  // Nested parts are copied by recursion, on a fresh stack when this one runs low.
  return with_stack_room([&] { return copy_template_parts(parts); });
}

// Has no stack check of its own. The trees below a statement are copied by functions that check,
// so a block nested in a block passes through `clone_expr` at each level.
Stmt clone_stmt(const Stmt& stmt) {
  StmtKind kind = std::visit(
      [](const auto& n) -> StmtKind {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, StmtKind::Let>) {
          return T{n.name, n.mutable_, clone_type_ann(n.type_ann), clone_expr(n.value), n.untrusted};
        } else if constexpr (std::is_same_v<T, StmtKind::Const>) {
          return T{n.name, clone_type_ann(n.type_ann), clone_expr(n.value)};
        } else if constexpr (std::is_same_v<T, StmtKind::LetDestructure>) {
          return T{n.names, n.mutable_, clone_expr(n.value)};
        } else if constexpr (std::is_same_v<T, StmtKind::Fn>) {
          return T{n.name, clone_params(n.params), clone_type_ann(n.return_type),
                   clone_expr(n.body), n.async_, clone_attrs(n.attrs)};
        } else if constexpr (std::is_same_v<T, StmtKind::TypeDef>) {
          T out{n.name, {}};
          // The variants and their fields keep their order, and each field's annotation is cloned
          // on its own.
          for (const auto& [variant, fields] : n.variants) {
            std::vector<std::pair<std::string, TypeAnn>> copied;
            for (const auto& [field, type] : fields) copied.emplace_back(field, clone_type_ann(type));
            out.variants.emplace_back(variant, std::move(copied));
          }
          return out;
        } else if constexpr (std::is_same_v<T, StmtKind::Import> ||
                             std::is_same_v<T, StmtKind::ReExport> ||
                             std::is_same_v<T, StmtKind::ExportImport> ||
                             std::is_same_v<T, StmtKind::Continue>) {
          // These kinds own no trees, so an ordinary copy is already a full one.
          return n;
        } else if constexpr (std::is_same_v<T, StmtKind::Assign>) {
          AssignTarget target = std::visit(
              [](const auto& t) -> AssignTarget {
                using U = std::decay_t<decltype(t)>;
                if constexpr (std::is_same_v<U, AssignTarget::Field>) {
                  return U{clone_expr(t.object), t.field};
                } else if constexpr (std::is_same_v<U, AssignTarget::Index>) {
                  return U{clone_expr(t.object), clone_expr(t.index)};
                } else {
                  // A target that is neither a field nor an index holds no expression and is
                  // copied as it is.
                  return t;
                }
              },
              n.target);
          return T{std::move(target), clone_expr(n.value)};
        } else if constexpr (std::is_same_v<T, StmtKind::Expr>) {
          return T{clone_expr(n.expr)};
        } else {
          // What is left, Return and Break, holds one value; a null one stays null.
          return T{clone_expr(n.value)};
        }
      },
      stmt.kind);
  return Stmt{stmt.span, std::move(kind), stmt.exported};
}

std::vector<Stmt> clone_stmts(const std::vector<Stmt>& stmts) {
  std::vector<Stmt> out;
  out.reserve(stmts.size());
  for (const auto& s : stmts) out.push_back(clone_stmt(s));
  return out;
}

}  // namespace vemo
