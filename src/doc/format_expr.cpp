/*
 * Prints an expression tree back as vemo source, from the tree alone. format_expr hands the root
 * to Printer::expr, which picks the text by node kind and calls the other methods for nested
 * statements, patterns and templates; these call back into expr. Parentheses are not read from the
 * tree but worked out, mostly in operand and postfix_operand, the former using the ranks that
 * precedence gives. The one piece of shared state is the nesting depth, raised while the inside of
 * a block or match is printed and lowered again before its closing brace.
 */
#include "doc/format_expr.h"

#include <cmath>
#include <string_view>
#include <type_traits>
#include <variant>

#include "parser/type_text.h"
#include "support/bytes_text.h"
#include "support/float_text.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace vemo::doc {
namespace {

// Indexed by the numeric value of BinaryOp, so the entries must stay in the order of the enum; a
// new operator needs its text at the same position.
constexpr std::string_view kBinaryText[] = {"+",  "-", "*", "/",  "%",   "==",  "!=",   "<",   ">",
                                            "<=", ">=", "and", "or", "band", "bor", "bxor", "shl", "shr"};
constexpr std::string_view kUnaryText[] = {"-", "not", "bnot"};

// A higher rank binds tighter. The numbers share one scale with precedence(), which puts pipelines
// at 1, ranges at 9, between shifts and addition, and unary operators at 12.
int binary_precedence(BinaryOp op) {
  switch (op) {
    case BinaryOp::Or: return 2;
    case BinaryOp::And: return 3;
    case BinaryOp::Eq: case BinaryOp::Neq: case BinaryOp::Lt: case BinaryOp::Gt: case BinaryOp::Lte:
    case BinaryOp::Gte: return 4;
    case BinaryOp::BOr: return 5;
    case BinaryOp::BXor: return 6;
    case BinaryOp::BAnd: return 7;
    case BinaryOp::Shl: case BinaryOp::Shr: return 8;
    case BinaryOp::Add: case BinaryOp::Sub: return 10;
    case BinaryOp::Mul: case BinaryOp::Div: case BinaryOp::Mod: return 11;
  }
  return 100;
}

bool is_bitwise(BinaryOp op) {
  return op == BinaryOp::BAnd || op == BinaryOp::BOr || op == BinaryOp::BXor || op == BinaryOp::Shl ||
         op == BinaryOp::Shr;
}

bool is_arithmetic(BinaryOp op) {
  return op == BinaryOp::Add || op == BinaryOp::Sub || op == BinaryOp::Mul || op == BinaryOp::Div ||
         op == BinaryOp::Mod;
}

// 100 for every expression that is not operator-like.
int precedence(const Expr& e) {
  if (std::holds_alternative<ExprKind::Pipeline>(e.kind)) return 1;
  if (std::holds_alternative<ExprKind::Lambda>(e.kind) || std::holds_alternative<ExprKind::Await>(e.kind) ||
      std::holds_alternative<ExprKind::Ai>(e.kind))
    return 2;
  if (const auto* b = std::get_if<ExprKind::Binary>(&e.kind)) return binary_precedence(b->op);
  if (std::holds_alternative<ExprKind::Range>(e.kind)) return 9;
  if (std::holds_alternative<ExprKind::Unary>(e.kind)) return 12;
  return 100;
}

// In the tree a null literal can also fill the place of a `let` value or a catch block that was
// not written, which is why callers look for it.
bool is_null_literal(const Expr& e) {
  const auto* lit = std::get_if<ExprKind::Literal>(&e.kind);
  return lit && std::holds_alternative<Literal::Null>(lit->value);
}

// Inside template text a brace opens or closes an interpolation, so a literal one needs a
// backslash: `a{b` stays as it is in a plain string and becomes `a\{b` in a template.
std::string escape_string(std::string_view text, bool template_text = false) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '{':
      case '}':
        if (template_text) out += '\\';
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

std::string quoted(std::string_view text) { return "\"" + escape_string(text) + "\""; }

// A key is printed bare when it consists of letters, digits and `_` and does not start with an
// ASCII digit: `name_2` is bare, while `2nd`, `first-name` and the empty key are quoted.
std::string key_text(std::string_view key) {
  bool bare = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
  for (size_t i = 0; bare && i < key.size();) {
    char32_t c = utf8_decode(key, i);
    bare = c == U'_' || is_alphabetic(c) || is_numeric(c);
  }
  return bare ? std::string(key) : quoted(key);
}

// A bare import path is made of dot-separated parts of letters, digits and `_`, none of them
// empty: `lib.util` is bare, `lib..util` and `./util` are quoted.
std::string import_path_text(std::string_view path) {
  // `util.vemo` would pass as two parts, so the ending is tested first to keep file names in
  // quotes.
  bool bare = !path.empty() && !(path.size() >= 5 && path.substr(path.size() - 5) == ".vemo");
  size_t part = 0;
  // The loop runs one step past the last character so that the end closes the last part as a dot
  // would. For `lib.` that step finds `part` at 0 and the path is quoted.
  for (size_t i = 0; bare && i <= path.size();) {
    if (i == path.size() || path[i] == '.') {
      bare = part > 0;
      part = 0;
      ++i;
      continue;
    }
    char32_t c = utf8_decode(path, i);
    bare = c == U'_' || is_alphabetic(c) || is_numeric(c);
    ++part;
  }
  return bare ? std::string(path) : quoted(path);
}

std::string float_text(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  std::string text = float_display_text(f);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// The last branch takes what the others leave, so a new literal kind would print as `null` until
// it gets a branch of its own.
std::string literal_text(const Literal& lit) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Literal::Integer>) return std::to_string(v.value);
        else if constexpr (std::is_same_v<T, Literal::Float>) return float_text(v.value);
        else if constexpr (std::is_same_v<T, Literal::Decimal>) return v.value.to_string() + "m";
        else if constexpr (std::is_same_v<T, Literal::String>) return quoted(v.value);
        else if constexpr (std::is_same_v<T, Literal::Bytes>)
          return bytes_literal_text(std::string_view(reinterpret_cast<const char*>(v.value.data()), v.value.size()));
        else if constexpr (std::is_same_v<T, Literal::Bool>) return v.value ? "true" : "false";
        else return "null";
      },
      lit);
}

class Printer {
 public:
  std::string expr(const Expr& e);

 private:
  // Counts the open blocks and matches, at four spaces each. The text of a single expression or
  // statement starts without indentation, since the caller knows where it lands; only its further
  // lines use this depth.
  unsigned indent_ = 0;

  std::string indentation() const { return std::string(4 * indent_, ' '); }
  std::string operand(const Expr& e, int parent, bool right, bool strict);
  std::string postfix_operand(const Expr& e);
  std::string pipeline_line(const Expr& e);
  std::string template_parts(const std::vector<TemplatePart>& parts);
  std::string pattern(const Pattern& p);
  std::string params(const std::vector<Param>& params);
  std::string statements(const std::vector<Stmt>& stmts);
  std::string block(const std::vector<Stmt>& stmts);
  std::string branch_body(const Expr& e);
  std::string loop_body(const Expr& e);
  std::string statement(const Stmt& s);
  std::string statement_kind(const Stmt& s);
  std::string joined(const std::vector<ExprPtr>& items);
};

std::string Printer::joined(const std::vector<ExprPtr>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += expr(*items[i]);
  }
  return out;
}

// `parent` is the rank of the surrounding operator, and `right` tells that the operand stands on
// its right side. Equal ranks need parentheses only there: `(a - b) - c` prints as `a - b - c`,
// while `a - (b - c)` keeps them, since 10 == 10 on the right. `strict` also wraps arithmetic,
// giving `(a + b) band c` although 10 is above 7.
std::string Printer::operand(const Expr& e, int parent, bool right, bool strict) {
  std::string inner = std::holds_alternative<ExprKind::Pipeline>(e.kind) ? pipeline_line(e) : expr(e);
  const int p = precedence(e);
  if (p == 100) return inner;
  const auto* b = std::get_if<ExprKind::Binary>(&e.kind);
  if (p < parent || (strict && b && is_arithmetic(b->op)) || (right && p == parent)) return "(" + inner + ")";
  return inner;
}

// For what stands before `(`, `[` or `.`, which bind to the nearest piece: without the
// parentheses, `(a + b).len` would turn into `a + b.len`.
std::string Printer::postfix_operand(const Expr& e) {
  const bool wrap = std::holds_alternative<ExprKind::Binary>(e.kind) || std::holds_alternative<ExprKind::Unary>(e.kind) ||
                    std::holds_alternative<ExprKind::Pipeline>(e.kind) ||
                    std::holds_alternative<ExprKind::Lambda>(e.kind) || std::holds_alternative<ExprKind::Range>(e.kind) ||
                    std::holds_alternative<ExprKind::Await>(e.kind) || std::holds_alternative<ExprKind::Ai>(e.kind);
  return wrap ? "(" + expr(e) + ")" : expr(e);
}

// Pipelines nest to the left, so recursing into `left` first yields the stages in reading order.
std::string Printer::pipeline_line(const Expr& e) {
  if (const auto* p = std::get_if<ExprKind::Pipeline>(&e.kind)) return pipeline_line(*p->left) + " |> " + expr(*p->right);
  return expr(e);
}

// The bodies of `{for}` and `{if}` are part lists themselves, printed by recursion up to their
// `{end}`. The result carries no outer quotes; the caller adds those once around the whole.
std::string Printer::template_parts(const std::vector<TemplatePart>& parts) {
  std::string out;
  for (const TemplatePart& part : parts) {
    if (const auto* t = std::get_if<TemplatePart::Text>(&part)) {
      out += escape_string(t->text, true);
    } else if (const auto* i = std::get_if<TemplatePart::Interp>(&part)) {
      out += "{" + expr(*i->expr) + "}";
    } else if (const auto* in = std::get_if<TemplatePart::Input>(&part)) {
      out += "{input " + expr(*in->expr) + "}";
    } else if (const auto* f = std::get_if<TemplatePart::For>(&part)) {
      out += "{for " + f->var + " in " + expr(*f->iter) + "}" + template_parts(f->body) + "{end}";
    } else if (const auto* c = std::get_if<TemplatePart::If>(&part)) {
      out += "{if " + expr(*c->cond) + "}" + template_parts(c->then_parts);
      if (!c->else_parts.empty()) out += "{else}" + template_parts(c->else_parts);
      out += "{end}";
    }
  }
  return out;
}

std::string Printer::pattern(const Pattern& p) {
  if (std::holds_alternative<Pattern::Wildcard>(p)) return "_";
  if (const auto* l = std::get_if<Pattern::Literal>(&p)) return literal_text(l->value);
  if (const auto* id = std::get_if<Pattern::Identifier>(&p)) return id->name;
  if (const auto* s = std::get_if<Pattern::Struct>(&p)) {
    std::string fields;
    for (const auto& [name, sub] : s->fields) {
      if (!fields.empty()) fields += ", ";
      const auto* same = std::get_if<Pattern::Identifier>(&sub);
      // A field bound to a variable of its own name takes the short form: field x with identifier
      // x prints `x`, with a wildcard `x: _`.
      fields += same && same->name == name ? name : name + ": " + pattern(sub);
    }
    if (s->rest) fields += fields.empty() ? ".." : ", ..";
    std::string body = "{ " + fields + " }";
    return s->name ? *s->name + " " + body : body;
  }
  if (const auto* en = std::get_if<Pattern::Enum>(&p)) {
    std::string out = en->type_name ? *en->type_name + "::" : "";
    out += en->variant;
    if (!en->args.empty()) {
      out += "(";
      for (size_t i = 0; i < en->args.size(); ++i) out += (i ? ", " : "") + pattern(en->args[i]);
      out += ")";
    }
    return out;
  }
  if (const auto* list = std::get_if<Pattern::List>(&p)) {
    std::string out = "[";
    for (size_t i = 0; i < list->items.size(); ++i) out += (i ? ", " : "") + pattern(list->items[i]);
    return out + "]";
  }
  if (const auto* d = std::get_if<Pattern::Destructure>(&p)) {
    std::string out = "{ ";
    for (size_t i = 0; i < d->fields.size(); ++i)
      out += (i ? ", " : "") + d->fields[i].first + ": " + pattern(d->fields[i].second);
    return out + " }";
  }
  // Only Guard is expected here; std::get throws for anything else, so a new pattern kind needs
  // its test above.
  const auto& g = std::get<Pattern::Guard>(p);
  return pattern(*g.pattern) + " when " + expr(*g.condition);
}

std::string Printer::params(const std::vector<Param>& params) {
  std::string out;
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) out += ", ";
    if (params[i].untrusted) out += "@untrusted ";
    out += params[i].name;
    if (params[i].default_) out += " = " + expr(*params[i].default_);
  }
  return out;
}

std::string Printer::statements(const std::vector<Stmt>& stmts) {
  std::string out;
  for (const Stmt& s : stmts) out += indentation() + statement(s) + "\n";
  return out;
}

std::string Printer::block(const std::vector<Stmt>& stmts) {
  if (stmts.empty()) return "{}";
  // The depth must rise before the statements are printed and fall before the closing brace is, so
  // that the brace lines up with the line that opened the block.
  ++indent_;
  std::string body = statements(stmts);
  --indent_;
  return "{\n" + body + indentation() + "}";
}

std::string Printer::branch_body(const Expr& e) {
  if (const auto* b = std::get_if<ExprKind::Block>(&e.kind)) {
    if (b->stmts.size() != 1) return block(b->stmts);
    // Tries the single statement on one line first, as `{ x }`. If its text has a line break, it
    // is printed anew through block, because the indentation inside that text belongs to the
    // shallower depth.
    std::string t = statement(b->stmts[0]);
    return t.find('\n') != std::string::npos ? block(b->stmts) : "{ " + t + " }";
  }
  return "{ " + expr(e) + " }";
}

// Unlike a branch, a loop body that is a non-empty block is spread over lines even for a single
// short statement; other expressions end up as `{ x }`.
std::string Printer::loop_body(const Expr& e) {
  if (const auto* b = std::get_if<ExprKind::Block>(&e.kind)) return block(b->stmts);
  return branch_body(e);
}

std::string Printer::statement(const Stmt& s) { return (s.exported ? "export " : "") + statement_kind(s); }

std::string Printer::statement_kind(const Stmt& s) {
  const StmtKind& k = s.kind;
  if (const auto* let = std::get_if<StmtKind::Let>(&k)) {
    std::string prefix = std::string(let->untrusted ? "@untrusted " : "") + (let->mutable_ ? "mut " : "let ") + let->name;
    if (let->type_ann) prefix += ": " + type_to_text(*let->type_ann);
    // A null value placed at the statement's own start counts as not written, and only the name
    // and type are printed. In `let x = null` the literal starts 8 columns later, so that one is
    // printed.
    const bool unwritten = is_null_literal(*let->value) && let->value->span.line == s.span.line &&
                           let->value->span.col == s.span.col;
    return unwritten ? prefix : prefix + " = " + expr(*let->value);
  }
  if (const auto* c = std::get_if<StmtKind::Const>(&k)) {
    std::string prefix = "let " + c->name;
    if (c->type_ann) prefix += ": " + type_to_text(*c->type_ann);
    return prefix + " = " + expr(*c->value);
  }
  if (const auto* d = std::get_if<StmtKind::LetDestructure>(&k)) {
    std::string names;
    for (size_t i = 0; i < d->names.size(); ++i) names += (i ? ", " : "") + d->names[i];
    return std::string(d->mutable_ ? "mut" : "let") + " (" + names + ") = " + expr(*d->value);
  }
  if (const auto* f = std::get_if<StmtKind::Fn>(&k)) {
    std::string out;
    // Each attribute ends with a line break and the current indentation, so the next one, or the
    // `fn` line itself, starts at the depth of the statement.
    for (const FnAttr& a : f->attrs) {
      if (const auto* r = std::get_if<FnAttr::Requires>(&a)) out += "@requires(" + expr(*r->expr) + ")";
      else if (const auto* en = std::get_if<FnAttr::Ensures>(&a)) out += "@ensures(" + expr(*en->expr) + ")";
      else out += "@tool(" + quoted(std::get<FnAttr::Tool>(a).description) + ")";
      out += "\n" + indentation();
    }
    out += std::string(f->async_ ? "async " : "") + "fn " + f->name + "(" + params(f->params) + ")";
    if (f->return_type) out += " -> " + type_to_text(*f->return_type);
    if (const auto* b = std::get_if<ExprKind::Block>(&f->body->kind)) return out + " " + block(b->stmts);
    return out + " = " + expr(*f->body);
  }
  if (const auto* t = std::get_if<StmtKind::TypeDef>(&k)) {
    bool any_fields = false;
    std::vector<std::string> variants;
    for (const auto& [name, fields] : t->variants) {
      std::string v = name;
      if (!fields.empty()) {
        any_fields = true;
        v += " { ";
        for (size_t i = 0; i < fields.size(); ++i)
          v += (i ? ", " : "") + fields[i].first + ": " + type_to_text(fields[i].second);
        v += " }";
      }
      variants.push_back(std::move(v));
    }
    // Variants stay on one line unless there are several and at least one has fields. Then each
    // further one starts a line of its own: `type Shape = Circle { r: Int }` is followed by `|
    // Square`, indented four spaces further.
    const std::string sep = t->variants.size() == 1 || !any_fields ? " | " : "\n" + indentation() + "    | ";
    std::string out = "type " + t->name + " = ";
    for (size_t i = 0; i < variants.size(); ++i) out += (i ? sep : "") + variants[i];
    return out;
  }
  auto items_text = [](const std::vector<ImportItem>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
      out += (i ? ", " : "") + items[i].first;
      if (items[i].second) out += " as " + *items[i].second;
    }
    return out;
  };
  if (const auto* im = std::get_if<StmtKind::Import>(&k)) {
    std::string out = "import " + import_path_text(im->path);
    if (im->alias) return out + " as " + *im->alias;
    if (!im->items.empty()) return out + " { " + items_text(im->items) + " }";
    return out;
  }
  if (const auto* re = std::get_if<StmtKind::ReExport>(&k)) {
    if (const auto* named = std::get_if<ImportItems::Named>(&re->names))
      return "export { " + items_text(named->items) + " } from " + import_path_text(re->source);
    return "export * from " + import_path_text(re->source);
  }
  if (const auto* ei = std::get_if<StmtKind::ExportImport>(&k)) return "export import " + import_path_text(ei->path);
  if (const auto* as = std::get_if<StmtKind::Assign>(&k)) {
    std::string target;
    if (const auto* n = std::get_if<AssignTarget::Name>(&as->target)) {
      target = n->name;
    } else if (const auto* fld = std::get_if<AssignTarget::Field>(&as->target)) {
      target = postfix_operand(*fld->object) + "." + fld->field;
    } else if (const auto* ix = std::get_if<AssignTarget::Index>(&as->target)) {
      target = postfix_operand(*ix->object) + "[" + expr(*ix->index) + "]";
    } else {
      const auto& names = std::get<AssignTarget::Destructure>(as->target).names;
      target = "(";
      for (size_t i = 0; i < names.size(); ++i) target += (i ? ", " : "") + names[i];
      target += ")";
    }
    return target + " = " + expr(*as->value);
  }
  if (const auto* e = std::get_if<StmtKind::Expr>(&k)) return expr(*e->expr);
  if (const auto* r = std::get_if<StmtKind::Return>(&k)) return r->value ? "return " + expr(*r->value) : "return";
  if (const auto* br = std::get_if<StmtKind::Break>(&k)) return br->value ? "break " + expr(*br->value) : "break";
  // Whatever has no test above ends here, so a new statement kind would print as `continue` until
  // it gets one.
  return "continue";
}

std::string Printer::expr(const Expr& e) {
  const ExprKind& k = e.kind;
  if (const auto* lit = std::get_if<ExprKind::Literal>(&k)) return literal_text(lit->value);
  if (const auto* id = std::get_if<ExprKind::Identifier>(&k)) return id->name;
  if (const auto* list = std::get_if<ExprKind::List>(&k)) return "[" + joined(list->items) + "]";
  if (const auto* st = std::get_if<ExprKind::Struct>(&k)) {
    std::string fields;
    for (const auto& [key, value] : st->fields) fields += (fields.empty() ? "" : ", ") + key_text(key) + ": " + expr(*value);
    if (st->fields.empty()) return st->name.empty() ? "{}" : st->name + " {}";
    return st->name.empty() ? "{ " + fields + " }" : st->name + " { " + fields + " }";
  }
  if (const auto* b = std::get_if<ExprKind::Binary>(&k)) {
    const int p = binary_precedence(b->op);
    const bool strict = is_bitwise(b->op);
    // The left side passes `right` as false and the right side as true, which makes chains lean
    // left. `a * (b + c)` keeps its parentheses because 10 is below 11.
    return operand(*b->left, p, false, strict) + " " + std::string(kBinaryText[static_cast<int>(b->op)]) + " " +
           operand(*b->right, p, true, strict);
  }
  if (const auto* u = std::get_if<ExprKind::Unary>(&k)) {
    std::string out(kUnaryText[static_cast<int>(u->op)]);
    if (u->op != UnaryOp::Neg) out += " ";
    // Passing `right` as true wraps a nested unary as well, since 12 == 12: `-(-a)` instead of
    // `--a`.
    return out + operand(*u->expr, 12, true, false);
  }
  if (const auto* call = std::get_if<ExprKind::Call>(&k)) {
    std::string args = joined(call->args);
    for (const auto& [name, value] : call->named) args += (args.empty() ? "" : ", ") + name + ": " + expr(*value);
    return postfix_operand(*call->callee) + "(" + args + ")";
  }
  if (std::holds_alternative<ExprKind::Pipeline>(k)) {
    // Walking down `left` collects the stages last to first: `a |> f |> g` gives g, f, a, and the
    // loop below prints them from the end. The starting value counts as a stage, so these three
    // entries are already enough to put each `|>` on its own line, indented four spaces further.
    std::vector<const Expr*> stages;
    const Expr* at = &e;
    while (const auto* p = std::get_if<ExprKind::Pipeline>(&at->kind)) {
      stages.push_back(p->right.get());
      at = p->left.get();
    }
    stages.push_back(at);
    const std::string sep = stages.size() < 3 ? " |> " : "\n" + indentation() + "    |> ";
    std::string out;
    for (size_t i = stages.size(); i-- > 0;) out += (i + 1 == stages.size() ? "" : sep) + expr(*stages[i]);
    return out;
  }
  if (const auto* t = std::get_if<ExprKind::TemplateString>(&k)) return "\"" + template_parts(t->parts) + "\"";
  if (const auto* lam = std::get_if<ExprKind::Lambda>(&k)) {
    std::string out = std::string(lam->async_ ? "async " : "") + "fn(" + params(lam->params) + ") ";
    // A pipeline binds loosest, so without parentheses `fn(x) (x |> f)` would read as a lambda
    // piped into f.
    if (std::holds_alternative<ExprKind::Pipeline>(lam->body->kind)) return out + "(" + pipeline_line(*lam->body) + ")";
    if (const auto* b = std::get_if<ExprKind::Block>(&lam->body->kind)) return out + block(b->stmts);
    std::string body = expr(*lam->body);
    // A body text that opens with a brace, such as the record in `fn(x) ({ a: 1 })`, would
    // otherwise look like a block.
    return out + (body.starts_with("{") ? "(" + body + ")" : body);
  }
  if (const auto* c = std::get_if<ExprKind::If>(&k)) {
    std::string out = std::string(c->negated ? "unless " : "if ") + expr(*c->condition) + " " + branch_body(*c->then_branch);
    if (c->else_branch) {
      out += " else ";
      // An `if` in the else branch is printed directly, so a chain reads `else if` and does not
      // nest a block per step.
      out += std::holds_alternative<ExprKind::If>(c->else_branch->kind) ? expr(*c->else_branch)
                                                                         : branch_body(*c->else_branch);
    }
    return out;
  }
  if (const auto* m = std::get_if<ExprKind::Match>(&k)) {
    std::string out = "match " + expr(*m->expr) + " {\n";
    ++indent_;
    for (const MatchArm& arm : m->arms) out += indentation() + pattern(arm.pattern) + " => " + expr(*arm.body) + "\n";
    --indent_;
    return out + indentation() + "}";
  }
  if (const auto* b = std::get_if<ExprKind::Block>(&k)) return block(b->stmts);
  if (const auto* ix = std::get_if<ExprKind::Index>(&k)) return postfix_operand(*ix->object) + "[" + expr(*ix->index) + "]";
  if (const auto* sl = std::get_if<ExprKind::Slice>(&k)) {
    return postfix_operand(*sl->object) + "[" + (sl->start ? expr(*sl->start) : "") + (sl->inclusive ? "..=" : "..") +
           (sl->end ? expr(*sl->end) : "") + "]";
  }
  if (const auto* fa = std::get_if<ExprKind::FieldAccess>(&k)) return postfix_operand(*fa->object) + "." + fa->field;
  // Sums rank 10, above 9, and stay bare, as in `0..n + 1`; comparisons and bitwise operations
  // rank lower and are wrapped.
  if (const auto* r = std::get_if<ExprKind::Range>(&k))
    return operand(*r->start, 9, false, false) + (r->inclusive ? "..=" : "..") + operand(*r->end, 9, true, false);
  // Rank 2 on the right side wraps `or`, lambdas and another await, as in `await (a or b)`, while
  // `await a + b` has the whole sum as its operand.
  if (const auto* aw = std::get_if<ExprKind::Await>(&k)) return "await " + operand(*aw->expr, 2, true, false);
  if (const auto* tc = std::get_if<ExprKind::TryCatch>(&k)) {
    std::string out = "try " + branch_body(*tc->try_block);
    // No variable and a null block together mean that there is no catch part to print; a variable
    // alone is enough to print one.
    if (tc->catch_var || !is_null_literal(*tc->catch_block)) {
      out += " catch ";
      if (tc->catch_var) out += "(" + *tc->catch_var + ") ";
      out += branch_body(*tc->catch_block);
    }
    if (tc->finally_block) out += " finally " + branch_body(*tc->finally_block);
    return out;
  }
  if (const auto* f = std::get_if<ExprKind::For>(&k)) {
    std::string vars;
    for (size_t i = 0; i < f->vars.size(); ++i) vars += (i ? ", " : "") + f->vars[i];
    if (f->vars.size() != 1) vars = "(" + vars + ")";
    return "for " + vars + " in " + expr(*f->iter) + " " + loop_body(*f->body);
  }
  if (const auto* w = std::get_if<ExprKind::While>(&k)) return "while " + expr(*w->condition) + " " + loop_body(*w->body);
  if (const auto* lp = std::get_if<ExprKind::Loop>(&k)) return "loop " + loop_body(*lp->body);
  if (const auto* is = std::get_if<ExprKind::InterpolatedString>(&k)) {
    std::string out = "\"";
    for (const ExprPtr& part : is->parts) {
      // String literals among the parts are the plain text between interpolations, so they are
      // escaped without quotes; anything else goes in braces.
      const auto* lit = std::get_if<ExprKind::Literal>(&part->kind);
      const auto* text = lit ? std::get_if<Literal::String>(&lit->value) : nullptr;
      out += text ? escape_string(text->value, true) : "{" + expr(*part) + "}";
    }
    return out + "\"";
  }
  if (const auto* sql = std::get_if<ExprKind::SqlBlock>(&k)) {
    std::string out = "sql {";
    for (const SqlPart& part : sql->parts) {
      if (const auto* t = std::get_if<SqlPart::Text>(&part)) out += t->text;
      else out += "{" + expr(*std::get<SqlPart::Param>(part).expr) + "}";
    }
    return out + "}";
  }
  if (const auto* ai = std::get_if<ExprKind::Ai>(&k)) {
    std::string out = "ai";
    if (ai->type_ann) out += "[" + type_to_text(*ai->type_ann) + "]";
    // A vote count of 1 or less is not printed; 3 gives `ai 3`.
    if (ai->votes > 1) out += " " + std::to_string(ai->votes);
    std::string prompt;
    // Parentheses keep a pipeline prompt from ending at its first `|>`.
    if (std::holds_alternative<ExprKind::Pipeline>(ai->prompt->kind)) {
      prompt = "(" + pipeline_line(*ai->prompt) + ")";
    } else {
      prompt = expr(*ai->prompt);
      // A prompt that opens with `[` could be taken for the type annotation, so it is wrapped when
      // there is none: `ai ([a, b])`.
      if (!ai->type_ann && prompt.starts_with("[")) prompt = "(" + prompt + ")";
    }
    out += " " + prompt;
    if (ai->images) out += " on " + expr(*ai->images);
    if (ai->tools) out += " using " + expr(*ai->tools);
    if (ai->session) out += " with " + expr(*ai->session);
    if (ai->stream) out += " -> stream";
    return out;
  }
  // PyCall is the one kind expected here; std::get throws for any other, so a new expression kind
  // needs its branch above.
  const auto& py = std::get<ExprKind::PyCall>(k);
  std::string out = "py(" + expr(*py.func);
  for (const ExprPtr& arg : py.args) out += ", " + expr(*arg);
  return out + ")";
}

}  // namespace

// A new Printer for each call starts at depth 0, so further lines are indented as if the
// expression stood at the left margin.
std::string format_expr(const Expr& expr) { return Printer().expr(expr); }

}  // namespace vemo::doc
