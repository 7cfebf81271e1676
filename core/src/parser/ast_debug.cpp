/*
 * Turns syntax tree nodes into nested text that names variants and fields, appending it to a
 * caller's string. Expressions, statements, patterns and template parts go through `DebugWriter`,
 * whose `run` loop pops an item, emits it if it is text, and otherwise expands the node into text
 * and child pointers that go back on the stack. Literals and type annotations have no child
 * expressions, so plain functions write them at once, either into the caller's string or into the
 * writer's pending text. The `debug_*` functions choose the route for a node type, and
 * `debug_text` wraps them to return a fresh string.
 */
#include "parser/ast_debug.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <string_view>
#include <type_traits>
#include <variant>

#include "support/float_text.h"
#include "support/native_stack.h"
#include "support/utf8.h"


namespace vemo {
namespace {

// Depends on `T`, so a `static_assert` on it fires only when the branch holding it is
// instantiated, not when the template is parsed.
template <class T>
struct always_false : std::false_type {};

// Indexed by the numeric value of `BinaryOp`, so the order here must equal the order of the
// enumerators: value 0 prints `Add`, value 5 prints `Eq`. An operator added to the enum needs its
// name at the same position.
const char* const kBinaryOpNames[] = {"Add", "Sub", "Mul", "Div", "Mod", "Eq",
                                      "Neq", "Lt",  "Gt",  "Lte", "Gte", "And",
                                      "Or",  "BAnd", "BOr", "BXor", "Shl", "Shr"};
// Indexed by the value of `UnaryOp` under the same rule as the binary names.
const char* const kUnaryOpNames[] = {"Neg", "Not", "BNot"};

// Decides by Unicode property whether a character would be invisible or ambiguous inside quotes. A
// combining accent such as U+0301 is escaped because it would attach to the character before it,
// and a no-break space (U+00A0) because it looks like a plain one; a letter such as é stays as it
// is.
bool needs_unicode_escape(char32_t c) {
  // The plain space belongs to the space separator category below, so it has to be let through
  // first.
  if (c == U' ') return false;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

void append_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

void append_span(std::string& out, Span span) {
  out += "Span { line: ";
  out += std::to_string(span.line);
  out += ", col: ";
  out += std::to_string(span.col);
  out += " }";
}

// The pending work of the writer: text to emit, or a node still to expand.
using Item = std::variant<std::string, const Expr*, const ExprKind*, const Stmt*, const Pattern*,
                          const TemplatePart*>;

// Writes debug text without recursing along the tree: each node is expanded into its own
// text with its children left as items on an explicit stack, so chains of any length are
// printed in constant C++ stack.
class DebugWriter {
 public:
  // Keeps a reference, so the string must outlive the writer. Existing content stays and the text
  // is appended to it.
  explicit DebugWriter(std::string& out) : out_(out) {}

  // Processes items until the stack is empty. For `a + b` the root expands into five items: the
  // text up to `left: `, the node `a`, the text `, op: Add, right: `, the node `b`, and the
  // closing braces. The node `a` is then expanded completely before the operator text below it is
  // reached. The tree must stay alive and unchanged during the run, since the stack holds plain
  // pointers into it.
  void run(Item root) {
    stack_.push_back(std::move(root));
    while (!stack_.empty()) {
      Item item = std::move(stack_.back());
      stack_.pop_back();
      if (auto* text = std::get_if<std::string>(&item)) {
        out_ += *text;
        continue;
      }
      // Text was handled above, but the visitor is still instantiated for the string alternative;
      // the `if constexpr` keeps `*node` from being compiled for it.
      std::visit(
          [&](auto node) {
            if constexpr (!std::is_same_v<decltype(node), std::string>) {
              expand(*node);
            }
          },
          item);
      // Text written after the last child is still pending here. For a node without children this
      // is its whole text.
      if (!pending_.empty()) items_.emplace_back(std::move(pending_));
      // A moved-from string has an unspecified value, so it is cleared before the next node writes
      // to it.
      pending_.clear();
      // Pushed in reverse, because the stack hands back the last item first: the leftmost piece
      // must end on top to be printed first.
      for (auto it = items_.rbegin(); it != items_.rend(); ++it) stack_.push_back(std::move(*it));
      items_.clear();
    }
  }

 private:
  // Adds to the pending text and not to `out_`. Writing to `out_` during an expansion would place
  // the text ahead of children that are still waiting to be printed.
  void t(std::string_view s) { pending_ += s; }
  void q(std::string_view s) { debug_quoted(pending_, s); }
  void b(bool v) { append_bool(pending_, v); }

  // Queues a node for later expansion. The text gathered so far is closed off as its own item
  // first, which keeps it in front of the child; what is written afterwards starts a new item
  // behind it. The pointer type selects the `Item` alternative, so a node type can be passed only
  // if `Item` lists it.
  template <class Node>
  void child(const Node& node) {
    if (!pending_.empty()) items_.emplace_back(std::move(pending_));
    pending_.clear();
    items_.emplace_back(&node);
  }

  // For fields that may be null. Required children are passed to `child` by dereferencing them
  // directly, so a field that becomes optional in the tree must switch to this helper.
  void opt_expr(const ExprPtr& e) {
    if (!e) {
      t("None");
      return;
    }
    t("Some(");
    child(*e);
    t(")");
  }

  void opt_text(const std::optional<std::string>& s) {
    if (!s) {
      t("None");
      return;
    }
    t("Some(");
    q(*s);
    t(")");
  }

  // The type is written out in full right away, not queued, because `Item` has no type annotation
  // alternative; `debug_type_ann` deals with its nesting itself.
  void opt_type(const TypeAnnPtr& type) {
    if (!type) {
      t("None");
      return;
    }
    t("Some(");
    debug_type_ann(pending_, *type);
    t(")");
  }

  // Prints `[]` for an empty list. Entries are dereferenced unchecked, so none may be null.
  void exprs(const std::vector<ExprPtr>& list) {
    t("[");
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) t(", ");
      child(*list[i]);
    }
    t("]");
  }

  // Entries print as pairs, as in `[("x", Expr { ... }), ("y", Expr { ... })]`, in source list
  // order and with duplicate names kept.
  void named_exprs(const std::vector<std::pair<std::string, ExprPtr>>& list) {
    t("[");
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) t(", ");
      t("(");
      q(list[i].first);
      t(", ");
      child(*list[i].second);
      t(")");
    }
    t("]");
  }

  void texts(const std::vector<std::string>& list) {
    t("[");
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) t(", ");
      q(list[i]);
    }
    t("]");
  }

  // The alias is printed even when absent: a plain `a` next to `b` renamed to `c` gives `[("a",
  // None), ("b", Some("c"))]`.
  void import_items(const std::vector<ImportItem>& list) {
    t("[");
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) t(", ");
      t("(");
      q(list[i].first);
      t(", ");
      opt_text(list[i].second);
      t(")");
    }
    t("]");
  }

  // `debug_params` produces the same format straight into its output string, so a change to a
  // label or to the field order belongs in both.
  void params(const std::vector<Param>& list) {
    t("[");
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) t(", ");
      t("Param { name: ");
      q(list[i].name);
      t(", default: ");
      opt_expr(list[i].default_);
      t(", untrusted: ");
      b(list[i].untrusted);
      t(" }");
    }
    t("]");
  }

  // Statements are queued by address, so a block inside a block adds stack items and not C++ call
  // depth. `debug_stmts` uses the same list format.
  void stmts(const std::vector<Stmt>& list) {
    t("[");
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) t(", ");
      child(list[i]);
    }
    t("]");
  }

  // Serves the top level of a template string as well as the bodies of its loops and conditions;
  // nested parts are queued like other nodes.
  void parts(const std::vector<TemplatePart>& list) {
    t("[");
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) t(", ");
      child(list[i]);
    }
    t("]");
  }

  void patterns(const std::vector<Pattern>& list) {
    t("[");
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) t(", ");
      child(list[i]);
    }
    t("]");
  }

  void pattern_fields(const std::vector<std::pair<std::string, Pattern>>& list) {
    t("[");
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) t(", ");
      t("(");
      q(list[i].first);
      t(", ");
      child(list[i].second);
      t(")");
    }
    t("]");
  }

  // The kind is expanded by a direct call since it lies inside the same node, which adds a fixed
  // call depth. The closing brace is written last and so ends up behind the children queued by the
  // kind.
  void expand(const Expr& e) {
    t("Expr { span: ");
    append_span(pending_, e.span);
    t(", kind: ");
    expand(e.kind);
    t(" }");
  }

  void expand(const ExprKind& kind) {
    // Overload resolution picks the `expr_kind` for the alternative, so a new expression kind
    // without an overload fails to compile.
    std::visit([&](const auto& n) { expr_kind(n); }, kind);
  }

  // The literal brings its own wrapper, so the number 5 prints as `Literal(Integer(5))`.
  void expr_kind(const ExprKind::Literal& n) {
    t("Literal(");
    debug_literal(pending_, n.value);
    t(")");
  }
  void expr_kind(const ExprKind::Identifier& n) {
    t("Identifier(");
    q(n.name);
    t(")");
  }
  void expr_kind(const ExprKind::List& n) {
    t("List(");
    exprs(n.items);
    t(")");
  }
  // A map literal has an empty name and therefore prints as `Struct("", [...])`.
  void expr_kind(const ExprKind::Struct& n) {
    t("Struct(");
    q(n.name);
    t(", ");
    named_exprs(n.fields);
    t(")");
  }
  // In a left-leaning chain such as `a + b + c` the left child is itself a `Binary`. It is queued
  // with the outer operator and right operand below it, so a long chain grows `stack_` on the
  // heap.
  void expr_kind(const ExprKind::Binary& n) {
    t("Binary { left: ");
    child(*n.left);
    t(", op: ");
    t(kBinaryOpNames[static_cast<int>(n.op)]);
    t(", right: ");
    child(*n.right);
    t(" }");
  }
  void expr_kind(const ExprKind::Unary& n) {
    t("Unary { op: ");
    t(kUnaryOpNames[static_cast<int>(n.op)]);
    t(", expr: ");
    child(*n.expr);
    t(" }");
  }
  void expr_kind(const ExprKind::Call& n) {
    t("Call { callee: ");
    child(*n.callee);
    t(", args: ");
    // Both argument lists are printed even when empty: a call without arguments ends in `args: [],
    // named: [] }`.
    exprs(n.args);
    t(", named: ");
    named_exprs(n.named);
    t(" }");
  }
  void expr_kind(const ExprKind::Pipeline& n) {
    t("Pipeline { left: ");
    child(*n.left);
    t(", right: ");
    child(*n.right);
    t(" }");
  }
  void expr_kind(const ExprKind::TemplateString& n) {
    t("TemplateString(");
    parts(n.parts);
    t(")");
  }
  void expr_kind(const ExprKind::Lambda& n) {
    t("Lambda { params: ");
    params(n.params);
    t(", body: ");
    child(*n.body);
    // Labels are fixed text and do not always match the member names: this one keeps the trailing
    // underscore, while `mutable_` and `default_` print without theirs.
    t(", async_: ");
    b(n.async_);
    t(", legacy_pipe: ");
    b(n.legacy_pipe);
    t(" }");
  }
  void expr_kind(const ExprKind::If& n) {
    t("If { condition: ");
    child(*n.condition);
    t(", then_branch: ");
    child(*n.then_branch);
    t(", else_branch: ");
    opt_expr(n.else_branch);
    // The flag is printed as stored, and the condition is shown without the negation applied.
    t(", negated: ");
    b(n.negated);
    t(" }");
  }
  void expr_kind(const ExprKind::Match& n) {
    t("Match { expr: ");
    child(*n.expr);
    t(", arms: [");
    // Arms are written inline because `MatchArm` is not an `Item` alternative; only the pattern
    // and the body are queued. A guard shows up inside the pattern text.
    for (size_t i = 0; i < n.arms.size(); ++i) {
      if (i) t(", ");
      t("MatchArm { pattern: ");
      child(n.arms[i].pattern);
      t(", body: ");
      child(*n.arms[i].body);
      t(" }");
    }
    t("] }");
  }
  void expr_kind(const ExprKind::Block& n) {
    t("Block(");
    stmts(n.stmts);
    t(")");
  }
  void expr_kind(const ExprKind::Index& n) {
    t("Index { object: ");
    child(*n.object);
    t(", index: ");
    child(*n.index);
    t(" }");
  }
  // A missing bound prints as `None`, so `start` and `end` appear in the text whether or not they
  // were written. `Range` below needs both bounds and prints them without a `Some` wrapper.
  void expr_kind(const ExprKind::Slice& n) {
    t("Slice { object: ");
    child(*n.object);
    t(", start: ");
    opt_expr(n.start);
    t(", end: ");
    opt_expr(n.end);
    t(", inclusive: ");
    b(n.inclusive);
    t(" }");
  }
  void expr_kind(const ExprKind::FieldAccess& n) {
    t("FieldAccess { object: ");
    child(*n.object);
    t(", field: ");
    q(n.field);
    t(" }");
  }
  void expr_kind(const ExprKind::Range& n) {
    t("Range { start: ");
    child(*n.start);
    t(", end: ");
    child(*n.end);
    t(", inclusive: ");
    b(n.inclusive);
    t(" }");
  }
  void expr_kind(const ExprKind::Await& n) {
    t("Await(");
    child(*n.expr);
    t(")");
  }
  void expr_kind(const ExprKind::TryCatch& n) {
    t("TryCatch { try_block: ");
    child(*n.try_block);
    t(", catch_var: ");
    opt_text(n.catch_var);
    t(", catch_block: ");
    // Dereferenced without a check: when no catch clause is written, the tree holds a null literal
    // here, which prints as an ordinary expression. The finally block, in contrast, can be null.
    child(*n.catch_block);
    t(", finally_block: ");
    opt_expr(n.finally_block);
    t(" }");
  }
  void expr_kind(const ExprKind::For& n) {
    t("For { vars: ");
    texts(n.vars);
    t(", iter: ");
    child(*n.iter);
    t(", body: ");
    child(*n.body);
    t(" }");
  }
  void expr_kind(const ExprKind::While& n) {
    t("While { condition: ");
    child(*n.condition);
    t(", body: ");
    child(*n.body);
    t(" }");
  }
  void expr_kind(const ExprKind::Loop& n) {
    t("Loop { body: ");
    child(*n.body);
    t(" }");
  }
  void expr_kind(const ExprKind::InterpolatedString& n) {
    t("InterpolatedString(");
    exprs(n.parts);
    t(")");
  }
  void expr_kind(const ExprKind::SqlBlock& n) {
    t("SqlBlock([");
    // SQL parts are not `Item` alternatives either, so they are written inline and only parameter
    // expressions are queued.
    for (size_t i = 0; i < n.parts.size(); ++i) {
      if (i) t(", ");
      if (const auto* text = std::get_if<SqlPart::Text>(&n.parts[i])) {
        t("Text(");
        q(text->text);
        t(")");
      } else {
        t("Param(");
        // `Text` was ruled out above and `SqlPart` has just two alternatives, so this `std::get`
        // cannot throw.
        child(*std::get<SqlPart::Param>(n.parts[i]).expr);
        t(")");
      }
    }
    t("])");
  }
  void expr_kind(const ExprKind::Ai& n) {
    t("Ai { prompt: ");
    child(*n.prompt);
    t(", type_ann: ");
    opt_type(n.type_ann);
    t(", stream: ");
    b(n.stream);
    t(", votes: ");
    t(std::to_string(n.votes));
    t(", tools: ");
    opt_expr(n.tools);
    t(", session: ");
    opt_expr(n.session);
    t(", images: ");
    opt_expr(n.images);
    t(" }");
  }
  void expr_kind(const ExprKind::PyCall& n) {
    t("PyCall { func: ");
    child(*n.func);
    t(", args: ");
    exprs(n.args);
    t(" }");
  }

  // The span and kind come before `exported`, which is written after the kind and so follows all
  // the children that the kind queued.
  void expand(const Stmt& s) {
    t("Stmt { span: ");
    append_span(pending_, s.span);
    t(", kind: ");
    std::visit([&](const auto& n) { stmt_kind(n); }, s.kind);
    t(", exported: ");
    b(s.exported);
    t(" }");
  }

  void stmt_kind(const StmtKind::Let& n) {
    t("Let { name: ");
    q(n.name);
    t(", mutable: ");
    b(n.mutable_);
    t(", type_ann: ");
    opt_type(n.type_ann);
    t(", value: ");
    // A `let` without a value holds the null literal, not a null pointer, so the dereference holds
    // for it too.
    child(*n.value);
    t(", untrusted: ");
    b(n.untrusted);
    t(" }");
  }
  void stmt_kind(const StmtKind::Const& n) {
    t("Const { name: ");
    q(n.name);
    t(", type_ann: ");
    opt_type(n.type_ann);
    t(", value: ");
    child(*n.value);
    t(" }");
  }
  void stmt_kind(const StmtKind::LetDestructure& n) {
    t("LetDestructure { names: ");
    texts(n.names);
    t(", mutable: ");
    b(n.mutable_);
    t(", value: ");
    child(*n.value);
    t(" }");
  }
  void stmt_kind(const StmtKind::Fn& n) {
    t("Fn { name: ");
    q(n.name);
    t(", params: ");
    params(n.params);
    t(", return_type: ");
    opt_type(n.return_type);
    t(", body: ");
    child(*n.body);
    t(", async_: ");
    b(n.async_);
    t(", attrs: [");
    for (size_t i = 0; i < n.attrs.size(); ++i) {
      if (i) t(", ");
      std::visit(
          [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, FnAttr::Tool>) {
              t("Tool(");
              q(a.description);
            } else {
              // The two contract attributes share this branch because both carry one `expr`. A new
              // attribute with a member of that name would compile here and print as `Ensures`, so
              // it needs its own branch.
              t(std::is_same_v<T, FnAttr::Requires> ? "Requires(" : "Ensures(");
              child(*a.expr);
            }
            t(")");
          },
          n.attrs[i]);
    }
    t("] }");
  }
  // A variant prints as its name and a list of fields, for example `("Point", [("x",
  // Named("Int"))])`; one without fields prints `("Empty", [])`. Nothing is queued, since field
  // types are written at once.
  void stmt_kind(const StmtKind::TypeDef& n) {
    t("TypeDef { name: ");
    q(n.name);
    t(", variants: [");
    for (size_t i = 0; i < n.variants.size(); ++i) {
      if (i) t(", ");
      t("(");
      q(n.variants[i].first);
      t(", [");
      const auto& fields = n.variants[i].second;
      for (size_t k = 0; k < fields.size(); ++k) {
        if (k) t(", ");
        t("(");
        q(fields[k].first);
        t(", ");
        debug_type_ann(pending_, fields[k].second);
        t(")");
      }
      t("])");
    }
    t("] }");
  }
  void stmt_kind(const StmtKind::Import& n) {
    t("Import { path: ");
    q(n.path);
    t(", items: ");
    import_items(n.items);
    t(", alias: ");
    opt_text(n.alias);
    t(" }");
  }
  void stmt_kind(const StmtKind::ReExport& n) {
    t("ReExport { source: ");
    q(n.source);
    t(", names: ");
    if (const auto* named = std::get_if<ImportItems::Named>(&n.names)) {
      t("Named(");
      import_items(named->items);
      t(")");
    } else {
      // No parentheses, as this alternative carries no data.
      t("All");
    }
    t(" }");
  }
  void stmt_kind(const StmtKind::ExportImport& n) {
    t("ExportImport { path: ");
    q(n.path);
    t(" }");
  }
  void stmt_kind(const StmtKind::Assign& n) {
    t("Assign { target: ");
    std::visit(
        [&](const auto& target) {
          using T = std::decay_t<decltype(target)>;
          if constexpr (std::is_same_v<T, AssignTarget::Name>) {
            t("Name(");
            q(target.name);
            t(")");
          } else if constexpr (std::is_same_v<T, AssignTarget::Field>) {
            t("Field { object: ");
            child(*target.object);
            t(", field: ");
            q(target.field);
            t(" }");
          } else if constexpr (std::is_same_v<T, AssignTarget::Index>) {
            t("Index { object: ");
            child(*target.object);
            t(", index: ");
            child(*target.index);
            t(" }");
          } else {
            // Takes whatever alternative is left, which is `Destructure`: its targets are plain
            // names, so they print as quoted strings.
            t("Destructure(");
            texts(target.names);
            t(")");
          }
        },
        n.target);
    t(", value: ");
    child(*n.value);
    t(" }");
  }
  void stmt_kind(const StmtKind::Expr& n) {
    t("Expr(");
    child(*n.expr);
    t(")");
  }
  // A bare return gives `Return(None)`, and one with a value gives `Return(Some(Expr { ... }))`.
  void stmt_kind(const StmtKind::Return& n) {
    t("Return(");
    opt_expr(n.value);
    t(")");
  }
  void stmt_kind(const StmtKind::Break& n) {
    t("Break(");
    opt_expr(n.value);
    t(")");
  }
  void stmt_kind(const StmtKind::Continue&) { t("Continue"); }

  // Patterns carry no span, so the text starts directly with the variant name. Nested patterns and
  // guard conditions are queued, not visited here.
  void expand(const Pattern& p) {
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, Pattern::Wildcard>) {
            t("Wildcard");
          } else if constexpr (std::is_same_v<T, Pattern::Literal>) {
            t("Literal(");
            debug_literal(pending_, n.value);
            t(")");
          } else if constexpr (std::is_same_v<T, Pattern::Identifier>) {
            t("Identifier(");
            q(n.name);
            t(")");
          } else if constexpr (std::is_same_v<T, Pattern::Struct>) {
            t("Struct { name: ");
            opt_text(n.name);
            t(", fields: ");
            pattern_fields(n.fields);
            t(", rest: ");
            b(n.rest);
            t(" }");
          } else if constexpr (std::is_same_v<T, Pattern::Enum>) {
            t("Enum { type_name: ");
            opt_text(n.type_name);
            t(", variant: ");
            q(n.variant);
            t(", args: ");
            patterns(n.args);
            t(" }");
          } else if constexpr (std::is_same_v<T, Pattern::List>) {
            t("List(");
            patterns(n.items);
            t(")");
          } else if constexpr (std::is_same_v<T, Pattern::Destructure>) {
            t("Destructure(");
            pattern_fields(n.fields);
            t(")");
          } else if constexpr (std::is_same_v<T, Pattern::Guard>) {
            t("Guard { pattern: ");
            child(*n.pattern);
            t(", condition: ");
            child(*n.condition);
            t(" }");
          } else {
            // Reached only by an alternative that has no branch above, which turns a forgotten
            // pattern kind into a compile error.
            static_assert(always_false<T>::value, "every pattern kind has a debug text");
          }
        },
        p);
  }

  void expand(const TemplatePart& part) {
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, TemplatePart::Text>) {
            t("Text(");
            q(n.text);
            t(")");
          } else if constexpr (std::is_same_v<T, TemplatePart::Interp> ||
                               std::is_same_v<T, TemplatePart::Input>) {
            // `Interp` and `Input` have the same shape, so they differ in the text by name alone.
            t(std::is_same_v<T, TemplatePart::Interp> ? "Interp(" : "Input(");
            child(*n.expr);
            t(")");
          } else if constexpr (std::is_same_v<T, TemplatePart::For>) {
            t("For { var: ");
            q(n.var);
            t(", iter: ");
            child(*n.iter);
            t(", body: ");
            parts(n.body);
            t(" }");
          } else {
            // The remaining alternative is `If`. Both part lists are printed, and an empty else
            // list gives `else_parts: []`.
            t("If { cond: ");
            child(*n.cond);
            t(", then_parts: ");
            parts(n.then_parts);
            t(", else_parts: ");
            parts(n.else_parts);
            t(" }");
          }
        },
        part);
  }

  // Appended to only by `run`, when a text item reaches the top of the stack.
  std::string& out_;
  // Work still to do, with the next item at the back.
  std::vector<Item> stack_;
  // Pieces of the node being expanded, in reading order; empty between two expansions.
  std::vector<Item> items_;
  // Text written since the last queued child, not yet an item.
  std::string pending_;
};

}  // namespace

void debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char32_t c : decode_utf8(text)) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        // Printable ASCII is copied directly without a Unicode lookup; the quote and backslash
        // were already taken by the cases above. DEL (0x7F) falls outside and is escaped as a
        // control character.
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else if (needs_unicode_escape(c)) {
          // A 32-bit value has at most eight hex digits, so the conversion always fits. The digits
          // come out in lower case without leading zeros.
          char buf[16];
          auto res = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(c), 16);
          out += "\\u{";
          out.append(buf, res.ptr);
          out += '}';
        } else {
          append_utf8(out, c);
        }
    }
  }
  out += '"';
}

// Keeps floats distinguishable from integers: a finite value gets a decimal point or an exponent.
// The sign of a NaN is not shown.
void debug_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // Negative zero compares equal to zero, so only the sign bit can tell the two apart.
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  ShortestDigits d = shortest_digits(value);
  double magnitude = std::fabs(value);
  // Very large and very small magnitudes use exponent form. The bounds are half open: 1e16 itself
  // takes the exponent form, while 1e-4 itself is written plainly.
  if (magnitude >= 1e16 || magnitude < 1e-4) {
    append_mantissa(out, d);
    out += 'e';
    out += std::to_string(d.exponent);
    return;
  }
  append_plain_digits(out, d);
  // Adds `.0` when the digits end at or before the decimal point. 12.0 has digits `12` and
  // exponent 1, so 2 >= 2 and it is added; 1.5 has digits `15` and exponent 0, so 1 >= 2 fails and
  // the point is already there.
  if (d.exponent + 1 >= static_cast<int>(d.digits.size())) out += ".0";
}

// Branches write the variant name, an opening parenthesis and the value; the closing parenthesis
// is shared at the end.
void debug_literal(std::string& out, const Literal& literal) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Literal::Integer>) {
          out += "Integer(";
          out += std::to_string(n.value);
        } else if constexpr (std::is_same_v<T, Literal::Float>) {
          out += "Float(";
          debug_float(out, n.value);
        } else if constexpr (std::is_same_v<T, Literal::Decimal>) {
          out += "Decimal(";
          out += n.value.to_string();
        } else if constexpr (std::is_same_v<T, Literal::String>) {
          out += "String(";
          debug_quoted(out, n.value);
        } else if constexpr (std::is_same_v<T, Literal::Bytes>) {
          out += "Bytes([";
          for (size_t i = 0; i < n.value.size(); ++i) {
            if (i) out += ", ";
            // The byte is promoted to `int`, so it prints as a number: the letter A appears as 65.
            out += std::to_string(n.value[i]);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, Literal::Bool>) {
          out += "Bool(";
          append_bool(out, n.value);
        } else {
          out += "Null";
          // Leaves before the shared closing parenthesis, since `Null` opens none.
          return;
        }
        out += ')';
      },
      literal);
}

namespace {
// Declared ahead because the two functions call each other: `debug_type_ann` runs this one, which
// goes back through `debug_type_ann` for nested types.
void debug_type_ann_here(std::string& out, const TypeAnn& type);
}  // namespace

void debug_type_ann(std::string& out, const TypeAnn& type) {
  // Nested types are written by recursion, on a fresh stack when this one runs low.
  with_stack_room([&] { debug_type_ann_here(out, type); });
}

namespace {

void debug_type_ann_here(std::string& out, const TypeAnn& type) {
  auto list = [&](const std::vector<TypeAnn>& types) {
    out += '[';
    for (size_t i = 0; i < types.size(); ++i) {
      if (i) out += ", ";
      debug_type_ann(out, types[i]);
    }
    out += ']';
  };
  // A null part prints like an explicit `Infer`, so the text does not tell the two apart. This
  // differs from `opt_type`, where a missing annotation is `None`.
  auto boxed = [&](const std::unique_ptr<TypeAnn>& inner) {
    if (inner) debug_type_ann(out, *inner);
    else out += "Infer";
  };
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, TypeAnn::Named>) {
          out += "Named(";
          debug_quoted(out, n.name);
        } else if constexpr (std::is_same_v<T, TypeAnn::Generic>) {
          out += "Generic(";
          debug_quoted(out, n.name);
          out += ", ";
          list(n.args);
        } else if constexpr (std::is_same_v<T, TypeAnn::Fn>) {
          out += "Fn(";
          list(n.params);
          out += ", ";
          boxed(n.result);
        } else if constexpr (std::is_same_v<T, TypeAnn::Struct>) {
          // Opens a bracket as well as a parenthesis; the bracket is closed after the loop and the
          // parenthesis by the shared line at the end.
          out += "Struct([";
          for (size_t i = 0; i < n.fields.size(); ++i) {
            if (i) out += ", ";
            out += '(';
            debug_quoted(out, n.fields[i].first);
            out += ", ";
            debug_type_ann(out, n.fields[i].second);
            out += ')';
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, TypeAnn::List>) {
          out += "List(";
          boxed(n.elem);
        } else if constexpr (std::is_same_v<T, TypeAnn::Map>) {
          out += "Map(";
          boxed(n.key);
          out += ", ";
          boxed(n.value);
        } else if constexpr (std::is_same_v<T, TypeAnn::Option>) {
          out += "Option(";
          boxed(n.inner);
        } else if constexpr (std::is_same_v<T, TypeAnn::Result>) {
          out += "Result(";
          boxed(n.ok);
          out += ", ";
          boxed(n.err);
        } else {
          out += "Infer";
          return;
        }
        out += ')';
      },
      type);
}

}  // namespace

void debug_expr(std::string& out, const Expr& expr) { DebugWriter(out).run(&expr); }
// Starting from the kind leaves out the `Expr { span: ... }` wrapper of the root, while its
// children still print with their spans.
void debug_expr_kind(std::string& out, const ExprKind& kind) { DebugWriter(out).run(&kind); }
void debug_stmt(std::string& out, const Stmt& stmt) { DebugWriter(out).run(&stmt); }
void debug_pattern(std::string& out, const Pattern& pattern) { DebugWriter(out).run(&pattern); }

// A vector is not an `Item`, so the list is written here and a new writer runs for each statement.
// Output order is kept because a run finishes before the next separator is added.
void debug_stmts(std::string& out, const std::vector<Stmt>& stmts) {
  out += '[';
  for (size_t i = 0; i < stmts.size(); ++i) {
    if (i) out += ", ";
    debug_stmt(out, stmts[i]);
  }
  out += ']';
}

// Same format as `DebugWriter::params`, but written directly to `out`; a default value gets a
// complete writer run of its own.
void debug_params(std::string& out, const std::vector<Param>& params) {
  out += '[';
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) out += ", ";
    out += "Param { name: ";
    debug_quoted(out, params[i].name);
    out += ", default: ";
    if (params[i].default_) {
      out += "Some(";
      debug_expr(out, *params[i].default_);
      out += ')';
    } else {
      out += "None";
    }
    out += ", untrusted: ";
    append_bool(out, params[i].untrusted);
    out += " }";
  }
  out += ']';
}

// Picks the writer at compile time from the exact node type. The last branch is for `Literal`, so
// another type admitted by the concept needs its own branch before it.
template <DebugTextNode Node>
std::string debug_text(const Node& node) {
  std::string out;
  if constexpr (std::is_same_v<Node, Expr>) {
    debug_expr(out, node);
  } else if constexpr (std::is_same_v<Node, ExprKind>) {
    debug_expr_kind(out, node);
  } else if constexpr (std::is_same_v<Node, Stmt>) {
    debug_stmt(out, node);
  } else if constexpr (std::is_same_v<Node, std::vector<Stmt>>) {
    debug_stmts(out, node);
  } else if constexpr (std::is_same_v<Node, Pattern>) {
    debug_pattern(out, node);
  } else if constexpr (std::is_same_v<Node, TypeAnn>) {
    debug_type_ann(out, node);
  } else if constexpr (std::is_same_v<Node, std::vector<Param>>) {
    debug_params(out, node);
  } else {
    debug_literal(out, node);
  }
  return out;
}

// The template body is defined in this source file, so other translation units can link only
// against the instantiations listed here. A new node type needs a line of its own.
template std::string debug_text(const Expr&);
template std::string debug_text(const ExprKind&);
template std::string debug_text(const Stmt&);
template std::string debug_text(const std::vector<Stmt>&);
template std::string debug_text(const Pattern&);
template std::string debug_text(const TypeAnn&);
template std::string debug_text(const std::vector<Param>&);
template std::string debug_text(const Literal&);

}  // namespace vemo
