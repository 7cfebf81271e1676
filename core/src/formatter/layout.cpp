// Line-width layout: a value whose single-layout text is wider than the line limit is
// spread over several lines by its outermost construct.
#include <string>

#include "formatter/format_context.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// Gives an expression its single-layout text when that fits from the column where it starts, and a
// form spread over several lines otherwise. layout_expr makes the choice and broken_form picks the
// writer for the construct; the writers come back to layout_expr for parts, passing the column
// where each starts. They share one FormatContext: the indent level, raised and lowered in pairs,
// the queue of comments still to print, and the line_broke flag that ends the work early. Bitwise
// operators are told apart because their chains are not broken.
bool is_bitwise(BinaryOp op) {
  return op == BinaryOp::BAnd || op == BinaryOp::BOr || op == BinaryOp::BXor || op == BinaryOp::Shl ||
         op == BinaryOp::Shr;
}

Rope list_broken(FormatContext& ctx, const ExprKind::List& list) {
  Rope out = "[\n";
  ++ctx.indent;
  const Rope inner = ctx.indentation();
  for (const ExprPtr& item : list.items) {
    out += inner;
    // The 1 leaves room for the comma after the item: at indent 2 the item starts at column 8 and
    // is measured from 9.
    out += layout_expr(ctx, *item, 4 * ctx.indent + 1);
    out += ",\n";
  }
  --ctx.indent;
  return out + ctx.indentation() + "]";
}

Rope struct_broken(FormatContext& ctx, const ExprKind::Struct& s) {
  Rope out = s.name.empty() ? "{\n" : s.name + " {\n";
  ++ctx.indent;
  const Rope inner = ctx.indentation();
  for (const auto& [key, value] : s.fields) {
    const std::string k = key_text(key);
    out += inner + k + ": ";
    // The 3 covers the colon, the space and the trailing comma: at indent 1 a key printed as name
    // gives 4 + 4 + 3 = 11. A quoted key counts its quotes, since k is the printed text.
    out += layout_expr(ctx, *value, 4 * ctx.indent + text_width(k) + 3);
    out += ",\n";
  }
  --ctx.indent;
  return out + ctx.indentation() + "}";
}

Rope call_broken(FormatContext& ctx, const ExprKind::Call& call) {
  Rope out = postfix_operand_text(ctx, *call.callee) + "(\n";
  ++ctx.indent;
  const Rope inner = ctx.indentation();
  for (const ExprPtr& arg : call.args) {
    out += inner;
    out += layout_expr(ctx, *arg, 4 * ctx.indent + 1);
    out += ",\n";
  }
  for (const auto& [name, value] : call.named) {
    out += inner + name + ": ";
    out += layout_expr(ctx, *value, 4 * ctx.indent + text_width(name) + 3);
    out += ",\n";
  }
  --ctx.indent;
  return out + ctx.indentation() + ")";
}

Rope loop_body(FormatContext& ctx, const Expr& body) {
  if (const auto* block = std::get_if<ExprKind::Block>(&body.kind)) return block_text(ctx, block->stmts);
  return branch_body_text(ctx, body);
}

Rope try_broken(FormatContext& ctx, const ExprKind::TryCatch& t) {
  Rope out = "try " + forced_body_text(ctx, *t.try_block);
  const auto* lit = std::get_if<ExprKind::Literal>(&t.catch_block->kind);
  // A catch with no variable whose block is the bare literal null is left out; with a variable it
  // is written even then. catch_block is read untested, so it must be set, while finally_block may
  // be null.
  if (t.catch_var || !lit || !std::holds_alternative<Literal::Null>(lit->value)) {
    out += " catch ";
    if (t.catch_var) out += "(" + *t.catch_var + ") ";
    out += forced_body_text(ctx, *t.catch_block);
  }
  if (t.finally_block) out += " finally " + forced_body_text(ctx, *t.finally_block);
  return out;
}

}  // namespace

std::size_t text_width(std::string_view text) { return utf8_length(text); }

namespace {

// Whether a text too wide for its line is laid out over several.
bool has_broken_form(const Expr& expr) {
  // These tests have to agree with broken_form: layout_expr may drop the single text when one
  // holds, so nothing that broken_form hands back as single may pass. Lambda and for are absent
  // because they break only if their body or iterable does.
  if (const auto* list = std::get_if<ExprKind::List>(&expr.kind)) return !list->items.empty();
  if (const auto* s = std::get_if<ExprKind::Struct>(&expr.kind)) return !s->fields.empty();
  if (const auto* b = std::get_if<ExprKind::Binary>(&expr.kind)) return !is_bitwise(b->op);
  if (const auto* c = std::get_if<ExprKind::Call>(&expr.kind)) return !c->args.empty() || !c->named.empty();
  return std::holds_alternative<ExprKind::Pipeline>(expr.kind) || std::holds_alternative<ExprKind::If>(expr.kind) ||
         std::holds_alternative<ExprKind::TryCatch>(expr.kind);
}

// The form of a text too wide for its line, or `single` where there is none.
Rope broken_form(FormatContext& ctx, const Expr& expr, std::size_t column, const Rope& single) {
  if (const auto* list = std::get_if<ExprKind::List>(&expr.kind); list && !list->items.empty()) {
    return list_broken(ctx, *list);
  }
  if (const auto* s = std::get_if<ExprKind::Struct>(&expr.kind); s && !s->fields.empty()) return struct_broken(ctx, *s);
  if (const auto* b = std::get_if<ExprKind::Binary>(&expr.kind); b && !is_bitwise(b->op)) {
    return layout_binary_chain(ctx, expr);
  }
  if (const auto* c = std::get_if<ExprKind::Call>(&expr.kind); c && (!c->args.empty() || !c->named.empty())) {
    return call_broken(ctx, *c);
  }
  if (std::holds_alternative<ExprKind::Pipeline>(expr.kind)) {
    Rope out;
    const Rope separator = "\n" + ctx.indentation() + "    |> ";
    bool first = true;
    for (Rope& stage : pipeline_stage_texts(ctx, expr, column)) {
      if (!first) out += separator;
      out += stage;
      first = false;
    }
    return out;
  }
  if (const auto* l = std::get_if<ExprKind::Lambda>(&expr.kind)) {
    if (std::holds_alternative<ExprKind::Block>(l->body->kind) ||
        std::holds_alternative<ExprKind::Pipeline>(l->body->kind)) {
      return single;
    }
    const Rope prefix = std::string(l->async_ ? "async " : "") + "fn(" + params_text(ctx, l->params) + ") ";
    // The body starts after the prefix: at column 8, with "fn(x) " six wide, it is laid out from
    // 14. If it comes back without a line break, nothing was gained and the single text stands.
    Rope body = layout_expr(ctx, *l->body, column + text_width(prefix.str()));
    if (!body.has_newline()) return single;
    if (body.front() == '{' && !(ctx.shallow && opens_with_map(*l->body))) return prefix + "(" + body + ")";
    return prefix + body;
  }
  if (std::holds_alternative<ExprKind::If>(expr.kind)) return layout_if(ctx, expr);
  if (const auto* t = std::get_if<ExprKind::TryCatch>(&expr.kind)) return try_broken(ctx, *t);
  if (const auto* f = std::get_if<ExprKind::For>(&expr.kind)) {
    std::string prefix = "for ";
    if (f->vars.size() == 1) {
      prefix += f->vars.front();
    } else {
      prefix += "(";
      for (std::size_t i = 0; i < f->vars.size(); ++i) prefix += (i ? ", " : "") + f->vars[i];
      prefix += ")";
    }
    prefix += " in ";
    Rope iter = layout_expr(ctx, *f->iter, column + text_width(prefix));
    if (!iter.has_newline()) return single;
    return prefix + head_text(std::move(iter)) + " " + loop_body(ctx, *f->body);
  }
  return single;
}

}  // namespace

// A text that fits is its single layout, which is kept already; a broken form is kept on
// its own, since branches and broken forms nested in each other ask for it again.
Rope layout_expr(FormatContext& ctx, const Expr& expr, std::size_t column) {
  if (ctx.line_broke) return {};
  // Whether a text fits depends on where it stands: a text around it read the level.
  ++ctx.level_reads;
  const FormatContext::MemoKey key{&expr, ctx.indent, ctx.column_offset, column};
  if (auto it = ctx.broken_texts.find(key); it != ctx.broken_texts.end()) {
    // A kept text skips the printing that would have counted its bodies. format_entry compares
    // ctx.bodies before and after to place a trailing comment, so a hit has to move the counter
    // too.
    if (it->second.holds_bodies) ++ctx.bodies;
    return it->second.text;
  }
  const std::size_t comments_before = ctx.comments_left();
  const std::size_t bodies_before = ctx.bodies;
  Rope single = format_expr(ctx, expr);
  // Printing takes comments off the queue and a second layout would not find them there, so a text
  // that took some is returned whatever its width.
  if (ctx.comments_left() != comments_before || single.placed_width(column) <= kMaxLineWidth) return single;
  // On a branch's braces' line the broken form is no use.
  if (has_broken_form(expr) && breaks_the_line(ctx)) return {};
  Rope text = broken_form(ctx, expr, column, single);
  // A text that took comments is not kept: a later hit would print them again without moving the
  // queue.
  if (!ctx.line_broke && ctx.comments_left() == comments_before) {
    ctx.broken_texts.emplace(key, FormatContext::MemoText{text, ctx.bodies != bodies_before});
  }
  return text;
}

bool opens_with_async_lambda(const Rope& text) { return text.starts_with("async "); }

Rope statement_expression_text(FormatContext& ctx, const Expr& expr, std::size_t column) {
  // The first layout may take comments, and restoring puts them back for the second. Just wrapping
  // the first text would not do: one column further in, a text that barely fitted may have to
  // break.
  const FormatContext::CommentState before = ctx.comment_state();
  Rope text = layout_expr(ctx, expr, column);
  if (!opens_with_async_lambda(text)) return text;
  // Laid out again one column further in, for the parenthesis.
  ctx.restore(before);
  return "(" + layout_expr(ctx, expr, column + 1) + ")";
}

Rope layout_binary_chain(FormatContext& ctx, const Expr& expr) {
  const int p = expr_precedence(expr);
  std::vector<std::pair<BinaryOp, const Expr*>> kept;
  const Expr* first = &expr;
  // Walks down the left operands, collecting the right ones from last to first. For a + b - c,
  // kept becomes (-, c), (+, b) and first ends at a; the reversed loop then writes "a +", "b -"
  // and "c" on three lines. A left operand of another precedence, or a bitwise one, ends the walk
  // and becomes the first operand.
  while (const auto* b = std::get_if<ExprKind::Binary>(&first->kind)) {
    if (is_bitwise(b->op) || expr_precedence(*first) != p) break;
    kept.emplace_back(b->op, b->right.get());
    first = b->left.get();
  }
  Rope out = operand_text(ctx, *first, p, Side::Left, false);
  const Rope continuation = "\n" + ctx.indentation() + "    ";
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    // Each operand but the last is followed by the next operator.
    Rope operand = it + 1 != kept.rend() ? followed_operand_text(ctx, *it->second, p, Side::Right, false)
                                         : operand_text(ctx, *it->second, p, Side::Right, false);
    out += std::string(" ") + binary_op_text(it->first) + continuation;
    out += operand;
  }
  return out;
}

Rope layout_if(FormatContext& ctx, const Expr& expr) {
  const auto* i = std::get_if<ExprKind::If>(&expr.kind);
  if (!i) return format_expr(ctx, expr);
  Rope out = i->negated ? "unless " : "if ";
  out += head_text(format_expr(ctx, *i->condition)) + " ";
  if (prints_arrow_branch(ctx, *i->then_branch)) {
    out += arrow_branch_text(ctx, *i->then_branch, i->else_branch != nullptr);
  } else {
    out += forced_body_text(ctx, *i->then_branch, then_takes_pending(*i));
  }
  if (i->else_branch) {
    out += " else ";
    if (continues_else_if(*i)) {
      // Calls layout_if, not layout_expr, so the rest of an else-if chain takes the broken form
      // even where it would fit, at the same indent.
      out += layout_if(ctx, *i->else_branch);
    } else if (prints_arrow_branch(ctx, *i->else_branch)) {
      out += arrow_branch_text(ctx, *i->else_branch, false);
    } else {
      out += forced_body_text(ctx, *i->else_branch);
    }
  }
  return out;
}

Rope forced_body_text(FormatContext& ctx, const Expr& expr, bool takes_pending) {
  // A block prints its own statements with their comments, so takes_pending has no effect on it.
  // Any other expression becomes the one entry of a braces block, where false leaves the pending
  // comments in the queue.
  if (const auto* block = std::get_if<ExprKind::Block>(&expr.kind)) return block_text(ctx, block->stmts);
  return expression_block_text(ctx, expr, takes_pending);
}

}  // namespace vemo
