// The text of every statement kind, and the small pieces statements share: import
// paths and items, parameter lists and branch bodies.
#include <algorithm>
#include <string>
#include <vector>

#include "formatter/format_context.h"
#include "lexer/identifier.h"
#include "parser/visit.h"
#include "parser/type_text.h"

namespace vemo {
namespace {

bool is_null_literal(const Expr& e) {
  const auto* lit = std::get_if<ExprKind::Literal>(&e.kind);
  return lit && std::holds_alternative<Literal::Null>(lit->value);
}

std::size_t line_start_column(const FormatContext& ctx) { return 4 * static_cast<std::size_t>(ctx.indent); }

std::string with_type(std::string text, const TypeAnnPtr& type) {
  if (type) text += ": " + type_to_text(*type);
  return text;
}

Rope attribute_lines(FormatContext& ctx, const std::vector<FnAttr>& attrs) {
  Rope out;
  for (const FnAttr& attr : attrs) {
    if (const auto* r = std::get_if<FnAttr::Requires>(&attr)) {
      out += "@requires(" + format_expr(ctx, *r->expr) + ")";
    } else if (const auto* e = std::get_if<FnAttr::Ensures>(&attr)) {
      out += "@ensures(" + format_expr(ctx, *e->expr) + ")";
    } else {
      out += "@tool(\"" + escape_string(std::get<FnAttr::Tool>(attr).description) + "\")";
    }
    out += "\n" + ctx.indentation();
  }
  return out;
}

Rope function_text(FormatContext& ctx, const StmtKind::Fn& fn) {
  Rope header = attribute_lines(ctx, fn.attrs);
  if (std::holds_alternative<ExprKind::TemplateString>(fn.body->kind)) {
    if (const std::string* raw = ctx.raw_literal(fn.body->span.line, fn.body->span.col)) {
      return header + "template " + fn.name + "(" + params_text(ctx, fn.params) + ") = " + *raw;
    }
  }
  if (fn.async_) header += "async ";
  header += "fn " + fn.name + "(" + params_text(ctx, fn.params) + ")";
  if (fn.return_type) header += " -> " + type_to_text(*fn.return_type);
  if (const auto* block = std::get_if<ExprKind::Block>(&fn.body->kind)) {
    // A return type ending in the name sql stays apart from the brace: `sql {` would begin
    // a sql block.
    if (ends_in_sql_name(header.last_bytes())) return header + "\n" + ctx.indentation() + block_text(ctx, block->stmts);
    return header + " " + block_text(ctx, block->stmts);
  }
  const std::size_t column = ctx.column_offset + line_start_column(ctx) + header.widths().last + 3;
  return header + " = " + layout_expr(ctx, *fn.body, column);
}

Rope type_def_text(FormatContext& ctx, const StmtKind::TypeDef& def) {
  bool any_fields = false;
  std::vector<std::string> variants;
  for (const auto& [name, fields] : def.variants) {
    std::string text = name;
    if (!fields.empty()) {
      any_fields = true;
      text += " { ";
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) text += ", ";
        text += fields[i].first + ": " + type_to_text(fields[i].second);
      }
      text += " }";
    }
    variants.push_back(std::move(text));
  }
  const Rope separator = variants.size() == 1 || !any_fields ? Rope(" | ") : "\n" + ctx.indentation() + "    | ";
  Rope out = "type " + def.name + " = ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) out += separator;
    out += variants[i];
  }
  return out;
}

Rope value_after(FormatContext& ctx, const Rope& prefix, const Expr& value) {
  const std::size_t column = line_start_column(ctx) + text_width(prefix.str());
  return prefix + layout_expr(ctx, value, column);
}

Rope assign_target_text(FormatContext& ctx, const AssignTarget& target) {
  return std::visit(Overloaded{
                        [](const AssignTarget::Name& n) -> Rope { return n.name; },
                        [&](const AssignTarget::Field& f) -> Rope {
                          return postfix_operand_text(ctx, *f.object) + "." + f.field;
                        },
                        [&](const AssignTarget::Index& i) -> Rope {
                          Rope out = postfix_operand_text(ctx, *i.object) + "[";
                          return out + format_expr(ctx, *i.index) + "]";
                        },
                        [](const AssignTarget::Destructure& d) -> Rope {
                          std::string out = "(";
                          for (std::size_t i = 0; i < d.names.size(); ++i) out += (i ? ", " : "") + d.names[i];
                          return out + ")";
                        },
                    },
                    target);
}

}  // namespace

// A path is written bare only when it reads back as names joined by dots; a part that
// starts with a digit or is a keyword would not, so such a path keeps its quotes.
std::string import_path_text(std::string_view path) {
  bool bare = !path.empty() && !path.ends_with(".vemo");
  for (std::size_t start = 0; bare;) {
    const std::size_t dot = path.find('.', start);
    bare = lexes_as_identifier(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (bare) return std::string(path);
  return "\"" + escape_string(path) + "\"";
}

std::string import_items_text(const std::vector<ImportItem>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i].first;
    if (items[i].second) out += " as " + *items[i].second;
  }
  return out;
}

Rope params_text(FormatContext& ctx, const std::vector<Param>& params) {
  Rope out;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i) out += ", ";
    if (params[i].untrusted) out += "@untrusted ";
    out += params[i].name;
    if (params[i].default_) out += " = " + format_expr(ctx, *params[i].default_);
  }
  return out;
}

namespace {

bool raw_text_breaks(const FormatContext& ctx, const Expr& e) {
  const std::string* raw = ctx.raw_literal(e.span.line, e.span.col);
  return raw && raw->find('\n') != std::string::npos;
}

bool breaks_uncached(const FormatContext& ctx, const Expr& e);

// A branch: a block of one statement stays on its braces' line unless that statement breaks.
bool branch_breaks(const FormatContext& ctx, const Expr& branch) {
  if (const auto* block = std::get_if<ExprKind::Block>(&branch.kind)) {
    return block->stmts.size() > 1 || (block->stmts.size() == 1 && always_breaks(ctx, block->stmts.front()));
  }
  return always_breaks(ctx, branch);
}

bool any_child_breaks(const FormatContext& ctx, SyntaxNode node) {
  std::vector<SyntaxNode> children;
  append_children(node, children);
  for (SyntaxNode child : children) {
    const bool breaks = std::visit(Overloaded{
                                       [&](const Stmt* s) { return always_breaks(ctx, *s); },
                                       [&](const Expr* x) { return always_breaks(ctx, *x); },
                                       [&](const auto* other) { return any_child_breaks(ctx, other); },
                                   },
                                   child);
    if (breaks) return true;
  }
  return false;
}

bool breaks_uncached(const FormatContext& ctx, const Expr& e) {
  return std::visit(
      Overloaded{
          [&](const ExprKind::Match&) { return true; },
          [&](const ExprKind::Block& b) { return !b.stmts.empty(); },
          [&](const ExprKind::Literal&) { return raw_text_breaks(ctx, e); },
          [&](const ExprKind::InterpolatedString&) {
            return ctx.raw_literal(e.span.line, e.span.col) ? raw_text_breaks(ctx, e) : any_child_breaks(ctx, &e);
          },
          [&](const ExprKind::TemplateString&) {
            return ctx.raw_literal(e.span.line, e.span.col) ? raw_text_breaks(ctx, e) : any_child_breaks(ctx, &e);
          },
          [&](const ExprKind::SqlBlock& s) {
            for (const SqlPart& part : s.parts) {
              const auto* text = std::get_if<SqlPart::Text>(&part);
              if (text ? text->text.find('\n') != std::string::npos
                       : always_breaks(ctx, *std::get<SqlPart::Param>(part).expr)) {
                return true;
              }
            }
            return false;
          },
          [&](const ExprKind::If& i) {
            if (always_breaks(ctx, *i.condition) || branch_breaks(ctx, *i.then_branch)) return true;
            if (!i.else_branch) return false;
            return continues_else_if(i) ? always_breaks(ctx, *i.else_branch) : branch_breaks(ctx, *i.else_branch);
          },
          [&](const ExprKind::TryCatch& t) {
            return branch_breaks(ctx, *t.try_block) || branch_breaks(ctx, *t.catch_block) ||
                   (t.finally_block && branch_breaks(ctx, *t.finally_block));
          },
          [&](const auto&) { return any_child_breaks(ctx, &e); },
      },
      e.kind);
}

}  // namespace

bool always_breaks(const FormatContext& ctx, const Expr& expr) {
  if (auto it = ctx.breaks.find(&expr); it != ctx.breaks.end()) return it->second;
  const bool breaks = breaks_uncached(ctx, expr);
  ctx.breaks.emplace(&expr, breaks);
  return breaks;
}

bool always_breaks(const FormatContext& ctx, const Stmt& stmt) {
  if (auto it = ctx.breaks.find(&stmt); it != ctx.breaks.end()) return it->second;
  bool breaks = false;
  if (const auto* t = std::get_if<StmtKind::TypeDef>(&stmt.kind)) {
    const bool fields = std::any_of(t->variants.begin(), t->variants.end(), [](const auto& v) { return !v.second.empty(); });
    breaks = t->variants.size() > 1 && fields;
  } else if (const auto* f = std::get_if<StmtKind::Fn>(&stmt.kind); f && !f->attrs.empty()) {
    breaks = true;
  } else {
    breaks = any_child_breaks(ctx, &stmt);
  }
  ctx.breaks.emplace(&stmt, breaks);
  return breaks;
}

Rope branch_body_text(FormatContext& ctx, const Expr& expr, bool takes_pending) {
  const auto* block = std::get_if<ExprKind::Block>(&expr.kind);
  if (block && block->stmts.size() != 1) return block_text(ctx, block->stmts);
  // Read back, the braces make a block of one entry (a branch without them is made one):
  // a comment the entry takes comes out inside the block, where a second pass finds it.
  const Stmt* only = block ? &block->stmts.front() : nullptr;
  auto as_block = [&] {
    return only ? block_text(ctx, block->stmts) : expression_block_text(ctx, expr, takes_pending);
  };
  if (takes_pending && (only ? stmt_takes_comment(ctx, *only) : expr_takes_comment(ctx, expr))) return as_block();
  // Tried on the braces' line only when it may fit there: one that cannot would be laid
  // out at a level it is not printed at, and so would every branch inside it.
  if (only ? always_breaks(ctx, *only) : always_breaks(ctx, expr)) return as_block();
  ++ctx.level_reads;
  auto attempt = [&] {
    return only ? statement_text(ctx, *only) : statement_expression_text(ctx, expr, line_start_column(ctx));
  };
  if (ctx.one_line) {
    // Within another branch's try, a text over several lines fails that try at once.
    Rope text = attempt();
    if (ctx.line_broke || (text.has_newline() && breaks_the_line(ctx))) return {};
    ++ctx.bodies;
    return "{ " + text + " }";
  }
  // A text over several lines is a block's. So is one that printed a comment: a block
  // inside may take one left over from a statement before it. Either is printed again.
  // While the text is tried on the braces' line, whatever would break it (a block, a form
  // too wide) is not laid out: the try fails there.
  const FormatContext::CommentState before = ctx.comment_state();
  const std::size_t bodies = ctx.bodies;
  ctx.one_line = true;
  Rope text = attempt();
  const bool broke = ctx.line_broke;
  ctx.one_line = ctx.line_broke = false;
  if (broke || text.has_newline() || ctx.next != before.next) {
    ctx.restore(before);
    ctx.bodies = bodies;
    return as_block();
  }
  ++ctx.bodies;
  return "{ " + text + " }";
}

Rope format_statement(FormatContext& ctx, const Stmt& stmt) {
  return std::visit(
      Overloaded{
          [&](const StmtKind::Let& s) -> Rope {
            std::string prefix = s.untrusted ? "@untrusted " : "";
            prefix += s.mutable_ ? "mut " : "let ";
            prefix = with_type(prefix + s.name, s.type_ann);
            // The parser's null for a binding written without a value stands at no
            // position, or at the statement's own.
            const Span at = s.value->span;
            if (is_null_literal(*s.value) &&
                (at.line == 0 || (at.line == stmt.span.line && at.col == stmt.span.col))) {
              return prefix;
            }
            return value_after(ctx, prefix + " = ", *s.value);
          },
          [&](const StmtKind::Const& s) -> Rope { return value_after(ctx, with_type("let " + s.name, s.type_ann) + " = ", *s.value); },
          [&](const StmtKind::LetDestructure& s) -> Rope {
            std::string prefix = s.mutable_ ? "mut (" : "let (";
            for (std::size_t i = 0; i < s.names.size(); ++i) prefix += (i ? ", " : "") + s.names[i];
            return value_after(ctx, prefix + ") = ", *s.value);
          },
          [&](const StmtKind::Fn& s) -> Rope { return function_text(ctx, s); },
          [&](const StmtKind::TypeDef& s) -> Rope { return type_def_text(ctx, s); },
          [&](const StmtKind::Import& s) -> Rope {
            std::string path = import_path_text(s.path);
            if (s.alias) return "import " + path + " as " + *s.alias;
            if (s.items.empty()) return "import " + path;
            // `sql {` would begin a sql block: a path ending in the name keeps its quotes.
            if (ends_in_sql_name(path)) path = "\"" + escape_string(s.path) + "\"";
            return "import " + path + " { " + import_items_text(s.items) + " }";
          },
          [&](const StmtKind::ReExport& s) -> Rope {
            if (const auto* named = std::get_if<ImportItems::Named>(&s.names)) {
              return "export { " + import_items_text(named->items) + " } from " + import_path_text(s.source);
            }
            return "export * from " + import_path_text(s.source);
          },
          [&](const StmtKind::ExportImport& s) -> Rope { return "export import " + import_path_text(s.path); },
          [&](const StmtKind::Assign& s) -> Rope { return value_after(ctx, assign_target_text(ctx, s.target) + " = ", *s.value); },
          [&](const StmtKind::Expr& s) -> Rope { return statement_expression_text(ctx, *s.expr, line_start_column(ctx)); },
          [&](const StmtKind::Return& s) -> Rope { return s.value ? value_after(ctx, "return ", *s.value) : Rope("return"); },
          [&](const StmtKind::Break& s) -> Rope { return s.value ? value_after(ctx, "break ", *s.value) : Rope("break"); },
          [](const StmtKind::Continue&) -> Rope { return std::string("continue"); },
      },
      stmt.kind);
}

}  // namespace vemo
