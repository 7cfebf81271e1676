// The text of every statement kind, and the small pieces statements share: import
// paths and items, parameter lists and branch bodies.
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

std::string attribute_lines(FormatContext& ctx, const std::vector<FnAttr>& attrs) {
  std::string out;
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

std::string function_text(FormatContext& ctx, const StmtKind::Fn& fn) {
  std::string header = attribute_lines(ctx, fn.attrs);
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
    if (ends_in_sql_name(header)) return header + "\n" + ctx.indentation() + block_text(ctx, block->stmts);
    return header + " " + block_text(ctx, block->stmts);
  }
  const std::size_t last_break = header.rfind('\n');
  const std::string_view last_line =
      last_break == std::string::npos ? std::string_view(header) : std::string_view(header).substr(last_break + 1);
  const std::size_t column = ctx.column_offset + line_start_column(ctx) + text_width(last_line) + 3;
  return header + " = " + layout_expr(ctx, *fn.body, column);
}

std::string type_def_text(FormatContext& ctx, const StmtKind::TypeDef& def) {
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
  const std::string separator =
      variants.size() == 1 || !any_fields ? std::string(" | ") : "\n" + ctx.indentation() + "    | ";
  std::string out = "type " + def.name + " = ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) out += separator;
    out += variants[i];
  }
  return out;
}

std::string value_after(FormatContext& ctx, std::string prefix, const Expr& value) {
  const std::size_t column = line_start_column(ctx) + text_width(prefix);
  return prefix + layout_expr(ctx, value, column);
}

std::string assign_target_text(FormatContext& ctx, const AssignTarget& target) {
  return std::visit(Overloaded{
                        [](const AssignTarget::Name& n) { return n.name; },
                        [&](const AssignTarget::Field& f) { return postfix_operand_text(ctx, *f.object) + "." + f.field; },
                        [&](const AssignTarget::Index& i) {
                          std::string out = postfix_operand_text(ctx, *i.object) + "[";
                          return out + format_expr(ctx, *i.index) + "]";
                        },
                        [](const AssignTarget::Destructure& d) {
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

std::string params_text(FormatContext& ctx, const std::vector<Param>& params) {
  std::string out;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i) out += ", ";
    if (params[i].untrusted) out += "@untrusted ";
    out += params[i].name;
    if (params[i].default_) out += " = " + format_expr(ctx, *params[i].default_);
  }
  return out;
}

std::string branch_body_text(FormatContext& ctx, const Expr& expr, bool takes_pending) {
  const auto* block = std::get_if<ExprKind::Block>(&expr.kind);
  if (block && block->stmts.size() != 1) return block_text(ctx, block->stmts);
  // Read back, the braces make a block of one entry (a branch without them is made one):
  // a comment the entry takes comes out inside the block, where a second pass finds it.
  const Stmt* only = block ? &block->stmts.front() : nullptr;
  auto as_block = [&] {
    return only ? block_text(ctx, block->stmts) : expression_block_text(ctx, expr, takes_pending);
  };
  if (takes_pending && (only ? stmt_takes_comment(ctx, *only) : expr_takes_comment(ctx, expr))) return as_block();
  // A text over several lines is a block's. So is one that printed a comment: a block
  // inside may take one left over from a statement before it. Either is printed again.
  const FormatContext::CommentState before = ctx.comment_state();
  std::string text = only ? statement_text(ctx, *only) : statement_expression_text(ctx, expr, line_start_column(ctx));
  if (text.find('\n') != std::string::npos || ctx.next != before.next) {
    ctx.restore(before);
    return as_block();
  }
  ++ctx.bodies;
  return "{ " + text + " }";
}

std::string format_statement(FormatContext& ctx, const Stmt& stmt) {
  return std::visit(
      Overloaded{
          [&](const StmtKind::Let& s) {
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
          [&](const StmtKind::Const& s) { return value_after(ctx, with_type("let " + s.name, s.type_ann) + " = ", *s.value); },
          [&](const StmtKind::LetDestructure& s) {
            std::string prefix = s.mutable_ ? "mut (" : "let (";
            for (std::size_t i = 0; i < s.names.size(); ++i) prefix += (i ? ", " : "") + s.names[i];
            return value_after(ctx, prefix + ") = ", *s.value);
          },
          [&](const StmtKind::Fn& s) { return function_text(ctx, s); },
          [&](const StmtKind::TypeDef& s) { return type_def_text(ctx, s); },
          [&](const StmtKind::Import& s) {
            std::string path = import_path_text(s.path);
            if (s.alias) return "import " + path + " as " + *s.alias;
            if (s.items.empty()) return "import " + path;
            // `sql {` would begin a sql block: a path ending in the name keeps its quotes.
            if (ends_in_sql_name(path)) path = "\"" + escape_string(s.path) + "\"";
            return "import " + path + " { " + import_items_text(s.items) + " }";
          },
          [&](const StmtKind::ReExport& s) {
            if (const auto* named = std::get_if<ImportItems::Named>(&s.names)) {
              return "export { " + import_items_text(named->items) + " } from " + import_path_text(s.source);
            }
            return "export * from " + import_path_text(s.source);
          },
          [&](const StmtKind::ExportImport& s) { return "export import " + import_path_text(s.path); },
          [&](const StmtKind::Assign& s) { return value_after(ctx, assign_target_text(ctx, s.target) + " = ", *s.value); },
          [&](const StmtKind::Expr& s) { return statement_expression_text(ctx, *s.expr, line_start_column(ctx)); },
          [&](const StmtKind::Return& s) { return s.value ? value_after(ctx, "return ", *s.value) : std::string("return"); },
          [&](const StmtKind::Break& s) { return s.value ? value_after(ctx, "break ", *s.value) : std::string("break"); },
          [](const StmtKind::Continue&) { return std::string("continue"); },
      },
      stmt.kind);
}

}  // namespace vemo
