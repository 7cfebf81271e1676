// Single-layout texts of expressions: parentheses, pipelines, calls and the other
// non-block kinds, and the block-shaped kinds (blocks, branches, loops, `try`, lambdas).
#include <algorithm>
#include <string>
#include <vector>

#include "formatter/format_context.h"
#include "parser/visit.h"
#include "lexer/lexer.h"
#include "parser/type_text.h"

namespace vemo {
namespace {

// Above every level expr_precedence returns, the highest being 100, so a closed end passes each
// `level <= parent` test without parentheses.
constexpr int kClosed = 1000;

Rope single_layout(FormatContext& ctx, const Expr& expr);

// How the right end of a printed expression would read on into the text after it. An operator at
// or above `level` would be swallowed: `not b` has level 4, so a following `==` (4) or `+` (10)
// needs parentheses around it, while `and` (3) does not.
struct Tail {
  int level = kClosed;
  bool ai = false;          // an `ai` at the end would take a following `on`, `using` or `with`
  bool takes_else = false;  // an `if` without an else branch at the end would take an `else`
};

bool is_arithmetic(BinaryOp op) {
  return op == BinaryOp::Add || op == BinaryOp::Sub || op == BinaryOp::Mul || op == BinaryOp::Div ||
         op == BinaryOp::Mod;
}

bool is_bitwise(BinaryOp op) {
  return op == BinaryOp::BAnd || op == BinaryOp::BOr || op == BinaryOp::BXor || op == BinaryOp::Shl ||
         op == BinaryOp::Shr;
}

// The operands of a bitwise operator are parenthesised when arithmetic, although the
// parser reads them alike without; the shallow form leaves that out.
bool strict_operands(BinaryOp op, bool shallow) { return is_bitwise(op) && !shallow; }

bool is_block_shaped(const Expr& e) {
  return std::holds_alternative<ExprKind::If>(e.kind) || std::holds_alternative<ExprKind::Match>(e.kind) ||
         std::holds_alternative<ExprKind::Block>(e.kind) || std::holds_alternative<ExprKind::For>(e.kind) ||
         std::holds_alternative<ExprKind::While>(e.kind) || std::holds_alternative<ExprKind::Loop>(e.kind) ||
         std::holds_alternative<ExprKind::TryCatch>(e.kind);
}

bool is_infix(const Expr& e) {
  return std::holds_alternative<ExprKind::Binary>(e.kind) || std::holds_alternative<ExprKind::Range>(e.kind) ||
         std::holds_alternative<ExprKind::Pipeline>(e.kind);
}

// Operators of equal level group to the left, so only the right operand is wrapped on a tie: `a -
// (b - c)` keeps its parentheses, `a - b - c` needs none. With `strict`, arithmetic is wrapped
// although it binds tighter, as in `a shl (b + c)`.
bool wraps_by_precedence(const Expr& e, int parent, Side side, bool strict) {
  const int own = expr_precedence(e);
  if (own >= 100) return false;
  if (own < parent) return true;
  if (strict) {
    if (const auto* b = std::get_if<ExprKind::Binary>(&e.kind); b && is_arithmetic(b->op)) return true;
  }
  return side == Side::Right && own == parent;
}

// Whether the operand of `-`, `not`, `bnot` or `await` (whose own level is `parent`) is put
// in parentheses. The canonical form wraps any operator-like operand at the operator's
// level or below; the shallow form only an infix one the operator would not read whole:
// `not` reads a comparison, `await` an `or`, the others no operator at all.
bool prefix_operand_wraps(const Expr& operand, int parent, int reads, bool shallow) {
  // For a negation within a negation both levels are 12, so the canonical form gives `-(-x)`; the
  // shallow form sees no infix operand and gives `- -x`.
  if (!shallow) return wraps_by_precedence(operand, parent, Side::Right, false);
  return is_infix(operand) && expr_precedence(operand) < reads;
}

// With 4, `not a == b` stays bare in the shallow form. With 12, which is above every infix level,
// `-` and `bnot` have any infix operand wrapped.
int unary_reads(UnaryOp op) { return op == UnaryOp::Not ? 4 : 12; }

Tail tail_of(const Expr& e, bool shallow);

// The tail of an operand as printed in a slot where it is wrapped only by precedence.
Tail operand_tail(const Expr& e, int parent, Side side, bool strict, bool shallow) {
  // A wrapped operand ends in `)`, which takes nothing that follows, so its tail is the closed
  // default.
  if (wraps_by_precedence(e, parent, side, strict)) return {};
  return tail_of(e, shallow);
}

Tail prefix_operand_tail(const Expr& e, int parent, int reads, bool shallow) {
  if (prefix_operand_wraps(e, parent, reads, shallow)) return {};
  return tail_of(e, shallow);
}

// The operator's own level is a cap: an operand ending at level 2 under a `not` (4) stays at 2,
// while a closed one comes out at 4.
Tail joined(Tail inner, int level, bool ai) {
  return {std::min(inner.level, level), inner.ai || ai, inner.takes_else};
}

// Follows the right edge of the expression down to what is printed last. It has to decide on
// parentheses as the printing functions below do: if a wrapping rule changes there and not here, a
// following operator can be swallowed or needless parentheses appear. Kinds without a case count
// as closed.
Tail tail_of(const Expr& e, bool shallow) {
  if (const auto* b = std::get_if<ExprKind::Binary>(&e.kind)) {
    return operand_tail(*b->right, expr_precedence(e), Side::Right, strict_operands(b->op, shallow), shallow);
  }
  if (const auto* r = std::get_if<ExprKind::Range>(&e.kind)) {
    return operand_tail(*r->end, 9, Side::Right, false, shallow);
  }
  if (const auto* p = std::get_if<ExprKind::Pipeline>(&e.kind)) {
    // stage_text puts a last stage of this level in parentheses, so it ends closed.
    return expr_precedence(*p->right) <= 1 ? Tail{} : tail_of(*p->right, shallow);
  }
  if (const auto* u = std::get_if<ExprKind::Unary>(&e.kind)) {
    Tail inner = prefix_operand_tail(*u->expr, 12, unary_reads(u->op), shallow);
    // `not` takes a whole comparison as its operand.
    return u->op == UnaryOp::Not ? joined(inner, 4, false) : inner;
  }
  if (const auto* a = std::get_if<ExprKind::Await>(&e.kind)) {
    return joined(prefix_operand_tail(*a->expr, 2, 2, shallow), 2, false);
  }
  if (const auto* l = std::get_if<ExprKind::Lambda>(&e.kind)) {
    // A block body ends at its brace and takes nothing after it.
    if (std::holds_alternative<ExprKind::Block>(l->body->kind)) return {};
    // lambda_text prints a pipeline body in parentheses. The lambda itself still reads on at level
    // 2, whatever its body ends in.
    const bool wrapped = std::holds_alternative<ExprKind::Pipeline>(l->body->kind);
    return joined(wrapped ? Tail{} : tail_of(*l->body, shallow), 2, false);
  }
  if (const auto* ai = std::get_if<ExprKind::Ai>(&e.kind)) {
    // The text ends in `-> stream`, after which no further clause or operator can be drawn into an
    // operand.
    if (ai->stream) return {};
    // Picks the operand printed last, so the order is the reverse of the one in ai_text, which
    // writes `on`, `using`, then `with`. A change of clause order must be made in both places.
    const Expr* last = ai->session ? ai->session.get() : ai->tools ? ai->tools.get() : ai->images ? ai->images.get() : nullptr;
    const bool wrapped = last ? expr_precedence(*last) < 2 : std::holds_alternative<ExprKind::Pipeline>(ai->prompt->kind);
    if (!last) last = ai->prompt.get();
    return joined(wrapped ? Tail{} : tail_of(*last, shallow), 2, true);
  }
  if (const auto* i = std::get_if<ExprKind::If>(&e.kind)) {
    // The nested `if` is printed directly after `else`, so its end is the end of the whole chain.
    if (continues_else_if(*i)) return tail_of(*i->else_branch, shallow);
    // A branch in braces ends at its brace; one written `=> x` takes every operator after.
    const Expr& last = i->else_branch ? *i->else_branch : *i->then_branch;
    if (!shallow || std::holds_alternative<ExprKind::Block>(last.kind)) return {kClosed, false, !i->else_branch};
    const Tail inner = tail_of(last, shallow);
    // Level 0 lies below even the pipeline's 1, so any following operator leads to parentheses:
    // `(if a => b) + c`. A missing else may be this one's own or that of an `if` at the end of the
    // last branch.
    return {0, inner.ai, !i->else_branch || inner.takes_else};
  }
  return {};
}

Rope parenthesised(const Rope& text) { return "(" + text + ")"; }

// An index or slice bound is read at the level of `+`; a slice's start is followed by `..`.
Rope bound_text(FormatContext& ctx, const Expr& e, bool before_range) {
  Rope text = format_expr(ctx, e);
  // Only infix operators are tested here: `a[b + 1]` stays bare, since `+` is at 10, while `a[(b
  // shl 1)]` is wrapped, since `shl` is at 8. A prefix operator passes, so `a[not b]` stays as it
  // is.
  const bool operator_below = (std::holds_alternative<ExprKind::Binary>(e.kind) ||
                               std::holds_alternative<ExprKind::Pipeline>(e.kind) ||
                               std::holds_alternative<ExprKind::Range>(e.kind)) &&
                              expr_precedence(e) < 10;
  // Before `..` (level 9) an open end matters too: `a[(not b)..c]` is wrapped because the tail of
  // `not b` is at 4 and would take the range.
  if (operator_below || (before_range && tail_of(e, ctx.shallow).level <= 9)) return parenthesised(std::move(text));
  return text;
}

// An `ai` operand is read at the level of `or`, and one followed by more of the `ai`
// expression must not end in another `ai` that would take it.
Rope ai_operand_text(FormatContext& ctx, const Expr& e, bool followed) {
  Rope text = format_expr(ctx, e);
  // Only a pipeline lies below level 2. The `ai` flag also comes through from inside, so `fn(x) ai
  // x` is wrapped when a clause follows, just as a plain `ai x` is.
  if (expr_precedence(e) < 2 || (followed && tail_of(e, ctx.shallow).ai)) return parenthesised(std::move(text));
  return text;
}

// Lexes the printed prompt again and judges it by its first token, so the answer fits the text as
// it will stand after the vote count. Text that does not lex gives false, and the caller then adds
// parentheses.
bool starts_prompt_after_votes(const Rope& text) {
  Lexer lexer(text.str());
  auto tokens = tokenize(lexer);
  if (!tokens) return false;
  const TokenTag tag = tokens->front().kind.tag;
  return tag == TokenTag::Str || tag == TokenTag::RawStr || tag == TokenTag::Ident || tag == TokenTag::LBracket ||
         tag == TokenTag::LParen;
}

// Writes the parts in a fixed order: type, votes, prompt, `on`, `using`, `with`, `-> stream`. Each
// operand is told whether any part comes after it, so a new clause has to be added to the
// `followed` argument of every operand before it.
Rope ai_text(FormatContext& ctx, const ExprKind::Ai& ai) {
  Rope out = "ai";
  // An `ai` left without a type takes any JSON answer; `ai[_]` would ask for the named type `_`.
  if (ai.type_ann) {
    const bool inferred = std::holds_alternative<TypeAnn::Infer>(*ai.type_ann);
    out += "[" + (inferred ? std::string() : type_to_text(*ai.type_ann)) + "]";
  }
  // A count of 1 is left out, as are lower values.
  if (ai.votes > 1) out += " " + std::to_string(ai.votes);
  const bool after_prompt = ai.images || ai.tools || ai.session || ai.stream;
  Rope prompt;
  if (std::holds_alternative<ExprKind::Pipeline>(ai.prompt->kind)) {
    prompt = parenthesised(pipeline_text(ctx, *ai.prompt));
  } else {
    prompt = ai_operand_text(ctx, *ai.prompt, after_prompt);
    // Without a type, a prompt that opens with `[` would stand where the type's bracket goes, so a
    // list is written `ai ([1, 2])`. After a vote count, a prompt such as the number 5 is written
    // `ai 3 (5)`, apart from the count. A prompt already opening with a parenthesis is left alone.
    if (prompt.front() != '(' &&
        ((!ai.type_ann && prompt.front() == '[') || (ai.votes > 1 && !starts_prompt_after_votes(prompt)))) {
      prompt = parenthesised(std::move(prompt));
    }
  }
  out += " " + prompt;
  if (ai.images) out += " on " + ai_operand_text(ctx, *ai.images, ai.tools || ai.session || ai.stream);
  if (ai.tools) out += " using " + ai_operand_text(ctx, *ai.tools, ai.session || ai.stream);
  if (ai.session) out += " with " + ai_operand_text(ctx, *ai.session, ai.stream);
  if (ai.stream) out += " -> stream";
  return out;
}

Rope joined_texts(const std::vector<Rope>& texts, const Rope& separator) {
  Rope out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += separator;
    out += texts[i];
  }
  return out;
}

Rope call_text(FormatContext& ctx, const ExprKind::Call& call) {
  Rope out = postfix_operand_text(ctx, *call.callee) + "(";
  // Shared by both loops, so the comma between the last positional and the first named argument is
  // right even when one group is empty: `f(a, k: b)`, `f(k: b)`, `f()`.
  bool first = true;
  for (const ExprPtr& arg : call.args) {
    if (!first) out += ", ";
    out += format_expr(ctx, *arg);
    first = false;
  }
  for (const auto& [name, value] : call.named) {
    if (!first) out += ", ";
    out += name + ": " + format_expr(ctx, *value);
    first = false;
  }
  return out + ")";
}

Rope struct_text(FormatContext& ctx, const ExprKind::Struct& s) {
  Rope fields;
  for (std::size_t i = 0; i < s.fields.size(); ++i) {
    if (i) fields += ", ";
    fields += key_text(s.fields[i].first) + ": " + format_expr(ctx, *s.fields[i].second);
  }
  // Without fields there is no inner padding: `{}` for a map, `P {}` for a named struct, against
  // `P { x: 1 }` with a field.
  if (s.fields.empty()) return s.name.empty() ? "{}" : s.name + " {}";
  return (s.name.empty() ? std::string() : s.name + " ") + "{ " + fields + " }";
}

Rope loop_body_text(FormatContext& ctx, const Expr& body) {
  if (const auto* block = std::get_if<ExprKind::Block>(&body.kind)) return block_text(ctx, block->stmts);
  return branch_body_text(ctx, body);
}

std::string for_head(const ExprKind::For& f) {
  std::string out = "for ";
  if (f.vars.size() == 1) {
    out += f.vars.front();
  } else {
    // Any count other than one goes in parentheses: `for (k, v) in`, but `for x in`.
    out += "(";
    for (std::size_t i = 0; i < f.vars.size(); ++i) out += (i ? ", " : "") + f.vars[i];
    out += ")";
  }
  return out + " in ";
}

Rope if_text(FormatContext& ctx, const ExprKind::If& i) {
  Rope out = i.negated ? "unless " : "if ";
  out += head_text(format_expr(ctx, *i.condition)) + " ";
  if (prints_arrow_branch(ctx, *i.then_branch)) {
    // The last argument tells whether an `else` follows, since an inner `if` at the end of this
    // branch would otherwise claim it.
    out += arrow_branch_text(ctx, *i.then_branch, i.else_branch != nullptr);
  } else {
    out += branch_body_text(ctx, *i.then_branch, then_takes_pending(i));
  }
  if (i.else_branch) {
    out += " else ";
    if (continues_else_if(i)) {
      out += format_expr(ctx, *i.else_branch);
    } else if (prints_arrow_branch(ctx, *i.else_branch)) {
      out += arrow_branch_text(ctx, *i.else_branch, false);
    } else {
      out += branch_body_text(ctx, *i.else_branch);
    }
  }
  return out;
}

Rope match_text(FormatContext& ctx, const ExprKind::Match& m) {
  // A match has a line break after its opening brace, so it can't be laid out on one line; giving
  // up here saves formatting the arms. The test comes before `indent` is raised, so the early
  // return leaves nothing to undo.
  if (breaks_the_line(ctx)) return {};
  Rope out = "match " + head_text(format_expr(ctx, *m.expr)) + " {\n";
  // Raised before the patterns and bodies are formatted, because lines they break themselves take
  // their indentation from `ctx`. It is lowered again before the closing brace, which lines up
  // with the line the match began on.
  ++ctx.indent;
  const Rope inner = ctx.indentation();
  // Each arm's pattern (a guard may hold a block) is printed after the arm before it.
  Rope pattern = m.arms.empty() ? Rope() : pattern_text(ctx, m.arms.front().pattern);
  for (std::size_t i = 0; i < m.arms.size(); ++i) {
    out += inner + pattern + " => ";
    out += format_expr(ctx, *m.arms[i].body);
    if (i + 1 < m.arms.size()) {
      // The next pattern is formatted while this arm is still open, because its first character
      // decides whether a comma is needed. The text is kept for the next round, so each pattern is
      // formatted once.
      pattern = pattern_text(ctx, m.arms[i + 1].pattern);
      // Inside brackets the parser reads across line breaks, so an arm body would take a
      // next pattern that begins like an index or a subtraction; a comma ends it.
      if (pattern.front() == '[' || pattern.front() == '-') out += ",";
    }
    out += "\n";
  }
  --ctx.indent;
  return out + ctx.indentation() + "}";
}

// Both lambda forms come out as `fn(...)`; which one the source used is not looked at. A pipeline
// body goes in parentheses, and a block is printed from its statements, so the test for a leading
// brace further down sees only other kinds of body.
Rope lambda_text(FormatContext& ctx, const ExprKind::Lambda& l) {
  Rope out = std::string(l.async_ ? "async " : "") + "fn(" + params_text(ctx, l.params) + ") ";
  if (std::holds_alternative<ExprKind::Pipeline>(l.body->kind)) return out + parenthesised(pipeline_text(ctx, *l.body));
  if (const auto* block = std::get_if<ExprKind::Block>(&l.body->kind)) return out + block_text(ctx, block->stmts);
  Rope body = format_expr(ctx, *l.body);
  // A body that is no block but opens with a brace would be read as one, so an empty map becomes
  // `fn() ({})`. The shallow form leaves a map with fields bare, as in `fn() { a: 1 }`; the
  // canonical form wraps that too.
  if (body.front() == '{' && !(ctx.shallow && opens_with_map(*l.body))) return out + parenthesised(std::move(body));
  return out + body;
}

Rope try_text(FormatContext& ctx, const ExprKind::TryCatch& t) {
  Rope out = "try " + branch_body_text(ctx, *t.try_block);
  const auto* lit = std::get_if<ExprKind::Literal>(&t.catch_block->kind);
  // A catch without a variable whose body is the bare literal null stands for no catch at all, and
  // nothing is printed for it. A block that holds null is a different node and keeps its `catch`.
  const bool no_catch = !t.catch_var && lit && std::holds_alternative<Literal::Null>(lit->value);
  if (!no_catch) {
    out += " catch ";
    if (t.catch_var) out += "(" + *t.catch_var + ") ";
    out += branch_body_text(ctx, *t.catch_block);
  }
  if (t.finally_block) out += " finally " + branch_body_text(ctx, *t.finally_block);
  return out;
}

}  // namespace


const char* binary_op_text(BinaryOp op) {
  // Indexed by the numeric value of BinaryOp, so the order here must be that of the enum. An
  // operator added to the enum needs its text at the same position.
  static constexpr const char* kTexts[] = {"+",  "-",  "*",   "/",  "%",   "==",  "!=",   "<",   ">",
                                           "<=", ">=", "and", "or", "band", "bor", "bxor", "shl", "shr"};
  return kTexts[static_cast<int>(op)];
}

// A higher number binds tighter. The parentheses logic in this file compares these numbers, and
// several callers write them out as constants (9 for ranges, 12 for unary, 2 for `await`), so a
// change here must be carried over to those calls and to tail_of.
int expr_precedence(const Expr& expr) {
  if (const auto* b = std::get_if<ExprKind::Binary>(&expr.kind)) {
    switch (b->op) {
      case BinaryOp::Or: return 2;
      case BinaryOp::And: return 3;
      case BinaryOp::Eq:
      case BinaryOp::Neq:
      case BinaryOp::Lt:
      case BinaryOp::Gt:
      case BinaryOp::Lte:
      case BinaryOp::Gte: return 4;
      case BinaryOp::BOr: return 5;
      case BinaryOp::BXor: return 6;
      case BinaryOp::BAnd: return 7;
      case BinaryOp::Shl:
      case BinaryOp::Shr: return 8;
      case BinaryOp::Add:
      case BinaryOp::Sub: return 10;
      // Multiplication, division and remainder. An operator added without a case of its own would
      // also land here and bind as tightly as they do.
      default: return 11;
    }
  }
  if (std::holds_alternative<ExprKind::Pipeline>(expr.kind)) return 1;
  if (std::holds_alternative<ExprKind::Lambda>(expr.kind) || std::holds_alternative<ExprKind::Await>(expr.kind) ||
      std::holds_alternative<ExprKind::Ai>(expr.kind)) {
    return 2;
  }
  if (std::holds_alternative<ExprKind::Range>(expr.kind)) return 9;
  if (std::holds_alternative<ExprKind::Unary>(expr.kind)) return 12;
  // Names, literals, calls, and also blocks, branches and loops: precedence alone does not wrap
  // them. What they need besides is found by tail_of and postfix_operand_text.
  return 100;
}

namespace {

Rope operand_with(FormatContext& ctx, const Expr& expr, int parent, Side side, bool strict, bool followed) {
  // pipeline_text joins the stages with ` |> ` on one line, whereas format_expr would break a
  // pipeline of three or more stages in the middle of the operand.
  Rope inner = std::holds_alternative<ExprKind::Pipeline>(expr.kind) ? pipeline_text(ctx, expr)
                                                                     : format_expr(ctx, expr);
  // Precedence looks at the operand's top operator only. In `(not a) == b` the operand is at 12,
  // well above 4, and it is the tail test, 4 against 4, that adds the parentheses.
  bool wrap = wraps_by_precedence(expr, parent, side, strict);
  // An operand ending in an open `not`, `await`, lambda or `ai` would swallow the
  // operator that follows it.
  if (!wrap && followed && tail_of(expr, ctx.shallow).level <= parent) wrap = true;
  if (wrap) return parenthesised(inner);
  return inner;
}

// The operand of a prefix operator whose own level is `parent` and that reads an operand
// at level `reads`.
Rope prefix_operand_text(FormatContext& ctx, const Expr& expr, int parent, int reads) {
  Rope inner = std::holds_alternative<ExprKind::Pipeline>(expr.kind) ? pipeline_text(ctx, expr)
                                                                     : format_expr(ctx, expr);
  if (prefix_operand_wraps(expr, parent, reads, ctx.shallow)) return parenthesised(std::move(inner));
  return inner;
}

}  // namespace

Rope operand_text(FormatContext& ctx, const Expr& expr, int parent, Side side, bool strict) {
  // A left operand has this operator right after it; a right one is taken to end the expression.
  // If more follows the whole, the caller one level up finds that through tail_of.
  return operand_with(ctx, expr, parent, side, strict, side == Side::Left);
}

// For a right operand that is itself followed by more text. With operand_text, `a + not b` before
// another `+` is wrapped as a whole, `(a + not b) + c`; here `not b` alone is wrapped, giving `a +
// (not b) + c`.
Rope followed_operand_text(FormatContext& ctx, const Expr& expr, int parent, Side side, bool strict) {
  return operand_with(ctx, expr, parent, side, strict, true);
}

Rope postfix_operand_text(FormatContext& ctx, const Expr& expr) {
  // A call, index or field binds tighter than all of these. Printed bare, an index into `-x` would
  // be `-x[0]`, which is also the text for negating `x[0]`; it must be `(-x)[0]`.
  const bool wrap = std::holds_alternative<ExprKind::Binary>(expr.kind) ||
                    std::holds_alternative<ExprKind::Unary>(expr.kind) ||
                    std::holds_alternative<ExprKind::Pipeline>(expr.kind) ||
                    std::holds_alternative<ExprKind::Lambda>(expr.kind) ||
                    std::holds_alternative<ExprKind::Range>(expr.kind) ||
                    std::holds_alternative<ExprKind::Await>(expr.kind) ||
                    std::holds_alternative<ExprKind::Ai>(expr.kind) ||
                    // The parser takes no call, index or field after a block-shaped expression.
                    is_block_shaped(expr);
  Rope text = format_expr(ctx, expr);
  if (wrap) return parenthesised(text);
  return text;
}

namespace {

// The stages of a pipeline in source order: the first, then the right side of each `|>`.
std::vector<const Expr*> pipeline_stages(const Expr& pipeline) {
  // Pipelines nest to the left, so the walk meets the stages from last to first: for `a |> b |> c`
  // it collects c, b, a and then reverses them. A pipeline on the right of a `|>` is not opened
  // up; it stays one stage.
  std::vector<const Expr*> stages;
  const Expr* first = &pipeline;
  while (const auto* p = std::get_if<ExprKind::Pipeline>(&first->kind)) {
    stages.push_back(p->right.get());
    first = p->left.get();
  }
  stages.push_back(first);
  std::reverse(stages.begin(), stages.end());
  return stages;
}

// A stage's text. A pipeline as a later stage is a function of its own, not more stages;
// and a stage that another follows must not end in a branch written `=> x`, which would
// take the `|>`.
Rope stage_text(FormatContext& ctx, const Expr& stage, Rope text, bool later, bool followed) {
  // The first stage can't be a pipeline, because pipeline_stages has opened it up, so the first
  // test is about later ones, as in `a |> (b |> c)`.
  if ((later && expr_precedence(stage) <= 1) || (followed && tail_of(stage, ctx.shallow).level <= 1)) {
    return parenthesised(std::move(text));
  }
  return text;
}

}  // namespace

// Puts no line break between stages, however many there are; a break can only come from within a
// stage. Any other kind of expression is passed on to format_expr, so callers need not check
// first.
Rope pipeline_text(FormatContext& ctx, const Expr& expr) {
  if (!std::holds_alternative<ExprKind::Pipeline>(expr.kind)) return format_expr(ctx, expr);
  const std::vector<const Expr*> stages = pipeline_stages(expr);
  Rope out;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const Expr& stage = *stages[i];
    if (i > 0) out += " |> ";
    const bool later = i > 0 && expr_precedence(stage) <= 1;
    out += stage_text(ctx, stage, later ? pipeline_text(ctx, stage) : format_expr(ctx, stage), i > 0,
                      i + 1 < stages.size());
  }
  return out;
}

std::vector<Rope> pipeline_stage_texts(FormatContext& ctx, const Expr& pipeline, std::size_t column) {
  ++ctx.level_reads;
  const std::vector<const Expr*> stages = pipeline_stages(pipeline);
  std::vector<Rope> texts;
  texts.reserve(stages.size());
  // Where a stage's text starts on a continuation line: four columns per indent, four more, and
  // three for `|> `. At indent 2 that is 8 + 4 + 3 = 15. It must agree with the separator
  // single_layout puts between the stages.
  const std::size_t stage_column = 4 * static_cast<std::size_t>(ctx.indent) + 7;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const Expr& stage = *stages[i];
    const bool later = i > 0 && expr_precedence(stage) <= 1;
    // Only the first stage starts at the caller's `column`; the later ones are laid out as if each
    // stood on its own line, even when two stages end up joined on one.
    Rope text = later ? pipeline_text(ctx, stage) : layout_expr(ctx, stage, i == 0 ? column : stage_column);
    texts.push_back(stage_text(ctx, stage, std::move(text), i > 0, i + 1 < stages.size()));
  }
  return texts;
}

Rope format_expr(FormatContext& ctx, const Expr& expr) {
  // A name or a literal is its own text, soon made again: it is kept nowhere.
  const bool leaf =
      std::holds_alternative<ExprKind::Identifier>(expr.kind) || std::holds_alternative<ExprKind::Literal>(expr.kind);
  // Other kinds are looked up by node, indent, column offset and layout, because the same node can
  // print differently when one of these changes. Anything else that affects the text has to be
  // part of that key or be handled outside it.
  Rope text = leaf ? (ctx.line_broke ? Rope() : single_layout(ctx, expr))
                   : remembered_text(ctx, {&expr, ctx.indent, ctx.column_offset, FormatContext::kSingleLayout},
                                     [&] { return single_layout(ctx, expr); });
  // In one-line mode a text with a newline is of no use: the flag is set and an empty text
  // returned. From then on names and literals come back empty as well, so a caller must check
  // `line_broke` before it uses what it got.
  if (ctx.one_line && text.has_newline()) {
    ctx.line_broke = true;
    return {};
  }
  return text;
}

Rope head_text(Rope text) {
  // Heads are followed by a brace, and `sql {` opens a sql block. A condition that ends in that
  // name is therefore wrapped: `if (sql) {`.
  if (ends_in_sql_name(text.last_bytes())) return parenthesised(text);
  return text;
}

bool continues_else_if(const ExprKind::If& i) {
  const auto* next = i.else_branch ? std::get_if<ExprKind::If>(&i.else_branch->kind) : nullptr;
  // Both must be plain `if`: when either one is an `unless`, the inner one is printed as an
  // ordinary else branch instead of being chained.
  return next && !i.negated && !next->negated;
}

bool prints_arrow_branch(const FormatContext& ctx, const Expr& branch) {
  return ctx.shallow && !std::holds_alternative<ExprKind::Block>(branch.kind);
}

Rope arrow_branch_text(FormatContext& ctx, const Expr& branch, bool before_else) {
  Rope text = format_expr(ctx, branch);
  // An `else` belongs to the nearest `if` that lacks one. In `if a => (if b => c) else d`,
  // dropping the parentheses would hand `else d` to the inner `if`.
  if (before_else && tail_of(branch, ctx.shallow).takes_else) text = parenthesised(std::move(text));
  return "=> " + text;
}

// Follows the left edge to the expression whose text comes first, so `{ a: 1 }.a` counts as
// opening with a map. An empty map does not count, nor does a struct with a name. Prefix operators
// end the walk, since their own text comes first.
bool opens_with_map(const Expr& expr) {
  const Expr* e = &expr;
  for (;;) {
    if (const auto* b = std::get_if<ExprKind::Binary>(&e->kind)) {
      e = b->left.get();
    } else if (const auto* r = std::get_if<ExprKind::Range>(&e->kind)) {
      e = r->start.get();
    } else if (const auto* p = std::get_if<ExprKind::Pipeline>(&e->kind)) {
      e = p->left.get();
    } else if (const auto* c = std::get_if<ExprKind::Call>(&e->kind)) {
      e = c->callee.get();
    } else if (const auto* i = std::get_if<ExprKind::Index>(&e->kind)) {
      e = i->object.get();
    } else if (const auto* sl = std::get_if<ExprKind::Slice>(&e->kind)) {
      e = sl->object.get();
    } else if (const auto* f = std::get_if<ExprKind::FieldAccess>(&e->kind)) {
      e = f->object.get();
    } else {
      const auto* st = std::get_if<ExprKind::Struct>(&e->kind);
      return st && st->name.empty() && !st->fields.empty();
    }
  }
}

bool then_takes_pending(const ExprKind::If& i) {
  // False only when an `else` follows a then branch that is not a block.
  return !i.else_branch || std::holds_alternative<ExprKind::Block>(i.then_branch->kind);
}

namespace {

// Builds the text of one node, taking its children's texts from format_expr and its helpers so
// that they are remembered too. It should be reached through format_expr, which adds the memory
// and the one-line check.
Rope single_layout(FormatContext& ctx, const Expr& expr) {
  return std::visit(
      Overloaded{
          [&](const ExprKind::Literal& l) -> Rope { return literal_text(&ctx, l.value, expr.span.line, expr.span.col); },
          [](const ExprKind::Identifier& i) -> Rope { return i.name; },
          [&](const ExprKind::List& l) -> Rope {
            Rope out = "[";
            for (std::size_t i = 0; i < l.items.size(); ++i) {
              if (i) out += ", ";
              out += format_expr(ctx, *l.items[i]);
            }
            return out + "]";
          },
          [&](const ExprKind::Struct& s) -> Rope { return struct_text(ctx, s); },
          [&](const ExprKind::Binary& b) -> Rope {
            const int p = expr_precedence(expr);
            const bool strict = strict_operands(b.op, ctx.shallow);
            // The left operand gets a statement of its own because C++ does not fix the order in
            // which the two sides of a `+` are evaluated, and formatting changes state in `ctx`.
            // Other cases with several parts are split in the same way.
            Rope out = operand_text(ctx, *b.left, p, Side::Left, strict);
            out += std::string(" ") + binary_op_text(b.op) + " ";
            return out + operand_text(ctx, *b.right, p, Side::Right, strict);
          },
          [&](const ExprKind::Unary& u) -> Rope {
            Rope out = u.op == UnaryOp::Neg ? "-" : u.op == UnaryOp::Not ? "not " : "bnot ";
            Rope operand = prefix_operand_text(ctx, *u.expr, 12, unary_reads(u.op));
            // `--` would read as well, but looks like another operator.
            if (u.op == UnaryOp::Neg && operand.front() == '-') out += " ";
            return out + operand;
          },
          [&](const ExprKind::Call& c) -> Rope { return call_text(ctx, c); },
          [&](const ExprKind::Pipeline&) -> Rope {
            std::vector<Rope> stages = pipeline_stage_texts(ctx, expr, 4 * static_cast<std::size_t>(ctx.indent));
            // Two stages share a line, as in `a |> b`; from three on, each later stage starts its
            // own line, four columns further in. Under one-line mode that newline makes
            // format_expr give up.
            if (stages.size() < 3) return joined_texts(stages, " |> ");
            return joined_texts(stages, "\n" + ctx.indentation() + "    |> ");
          },
          [&](const ExprKind::TemplateString& t) -> Rope {
            // When the literal's original spelling is on record for this position it is printed as
            // it was written, and the expressions in its holes are not reformatted.
            if (const std::string* raw = ctx.raw_literal(expr.span.line, expr.span.col)) return *raw;
            return "\"" + template_parts_text(ctx, t.parts) + "\"";
          },
          [&](const ExprKind::Lambda& l) -> Rope { return lambda_text(ctx, l); },
          [&](const ExprKind::If& i) -> Rope { return if_text(ctx, i); },
          [&](const ExprKind::Match& m) -> Rope { return match_text(ctx, m); },
          [&](const ExprKind::Block& b) -> Rope { return block_text(ctx, b.stmts); },
          [&](const ExprKind::Index& i) -> Rope {
            Rope out = postfix_operand_text(ctx, *i.object) + "[";
            return out + bound_text(ctx, *i.index, false) + "]";
          },
          [&](const ExprKind::Slice& s) -> Rope {
            Rope out = postfix_operand_text(ctx, *s.object) + "[";
            // Either bound may be missing, down to `a[..]`. Only the start is followed by the
            // range sign, so only it is checked for an open end.
            if (s.start) out += bound_text(ctx, *s.start, true);
            out += s.inclusive ? "..=" : "..";
            if (s.end) out += bound_text(ctx, *s.end, false);
            return out + "]";
          },
          [&](const ExprKind::FieldAccess& f) -> Rope { return postfix_operand_text(ctx, *f.object) + "." + f.field; },
          [&](const ExprKind::Range& r) -> Rope {
            Rope out = operand_text(ctx, *r.start, 9, Side::Left, false) + (r.inclusive ? "..=" : "..");
            // A range on the right is wrapped and one on the left is not: `a..(b..c)`, but
            // `a..b..c`.
            return out + operand_text(ctx, *r.end, 9, Side::Right, false);
          },
          [&](const ExprKind::Await& a) -> Rope { return "await " + prefix_operand_text(ctx, *a.expr, 2, 2); },
          [&](const ExprKind::TryCatch& t) -> Rope { return try_text(ctx, t); },
          [&](const ExprKind::For& f) -> Rope {
            Rope out = for_head(f) + head_text(format_expr(ctx, *f.iter)) + " ";
            return out + loop_body_text(ctx, *f.body);
          },
          [&](const ExprKind::While& w) -> Rope {
            Rope out = "while " + head_text(format_expr(ctx, *w.condition)) + " ";
            return out + loop_body_text(ctx, *w.body);
          },
          [&](const ExprKind::Loop& l) -> Rope { return "loop " + loop_body_text(ctx, *l.body); },
          [&](const ExprKind::InterpolatedString& s) -> Rope {
            if (const std::string* raw = ctx.raw_literal(expr.span.line, expr.span.col)) return *raw;
            Rope out = "\"";
            for (const ExprPtr& part : s.parts) {
              // Only a string literal counts as plain text and is escaped; any other part, a
              // number included, is printed as a hole in braces.
              const auto* lit = std::get_if<ExprKind::Literal>(&part->kind);
              const auto* text = lit ? std::get_if<Literal::String>(&lit->value) : nullptr;
              if (text) {
                out += escape_template_text(text->value);
              } else {
                out += "{" + format_expr(ctx, *part) + "}";
              }
            }
            return out + "\"";
          },
          [&](const ExprKind::SqlBlock& s) -> Rope {
            // No comment goes into a sql block: one written in a hole comes out after the
            // statement, and the bodies of a hole take none when read back.
            HiddenComments hidden(ctx);
            // Put back after the last part, so that bodies formatted inside the holes leave the
            // count as it was before the block.
            const std::size_t bodies = ctx.bodies;
            Rope out = "sql {";
            for (const SqlPart& part : s.parts) {
              if (const auto* text = std::get_if<SqlPart::Text>(&part)) {
                // The statement's own text is copied unchanged, white space and line breaks
                // included; only the holes are formatted.
                out += text->text;
              } else {
                Rope hole_text = format_expr(ctx, *std::get<SqlPart::Param>(part).expr);
                if (opens_with_async_lambda(hole_text)) hole_text = parenthesised(hole_text);
                out += "{" + hole_text + "}";
              }
            }
            ctx.bodies = bodies;
            return out + "}";
          },
          [&](const ExprKind::Ai& a) -> Rope { return ai_text(ctx, a); },
          [&](const ExprKind::PyCall& p) -> Rope {
            // The function is written as the first argument, so each later one can bring its own
            // comma: `py(f)`, `py(f, a, b)`.
            Rope out = "py(" + format_expr(ctx, *p.func);
            for (const ExprPtr& arg : p.args) out += ", " + format_expr(ctx, *arg);
            return out + ")";
          },
      },
      expr.kind);
}

}  // namespace

}  // namespace vemo
