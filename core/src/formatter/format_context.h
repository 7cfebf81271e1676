// The formatter's state for one file, and the operations that print statements,
// expressions and their line-width layout. Every tree prints: there is no failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formatter/rope.h"
#include "lexer/lexer.h"
#include "parser/ast.h"

namespace vemo {

inline constexpr std::size_t kMaxLineWidth = 100;

struct FormatContext {
  // Comments not printed yet, in source order; only the front (at `next`) is ever looked
  // at or taken.
  std::vector<Comment> comments;
  std::size_t next = 0;
  // Entry n is true when source line n is blank; entry 0 is false.
  std::vector<bool> blank_lines;
  // The source text of every string-like token, keyed by its (line << 32 | col).
  std::unordered_map<uint64_t, std::string> raw_literals;
  unsigned indent = 0;
  unsigned column_offset = 0;
  // The deepest nesting of the source, in the levels the parser's limit counts.
  uint32_t source_depth = 0;
  // Set while a top-level statement whose canonical text would nest deeper than the
  // parser reads is printed again: the parentheses and braces the source could do without
  // are left out (a negated negation as `- -x`, a branch without braces as `=> x`).
  bool shallow = false;
  // The parser's error for a statement that nests too deeply even so.
  std::string unreadable;
  // Texts already made in the current top-level statement, single-layout ones and laid-out
  // ones, by node, level, offset and column (kSingleLayout for a single-layout text): a
  // broken form lays its parts out again, and without these, nested pipelines, calls and
  // branches would be printed a number of times that grows with each level. Only texts
  // that printed no comment are kept, so a text made again is the same text.
  static constexpr std::size_t kSingleLayout = static_cast<std::size_t>(-1);
  struct MemoKey {
    const Expr* expr;
    unsigned indent;
    unsigned column_offset;
    std::size_t column;
    bool operator==(const MemoKey&) const = default;
  };
  struct MemoHash {
    std::size_t operator()(const MemoKey& k) const {
      return std::hash<const void*>()(k.expr) ^ (static_cast<std::size_t>(k.indent) << 1) ^
             (static_cast<std::size_t>(k.column_offset) << 20) ^ (k.column << 40);
    }
  };
  struct MemoText {
    Rope text;
    bool holds_bodies = false;  // it printed the body of a block or a branch
  };
  std::unordered_map<MemoKey, MemoText, MemoHash> texts;
  // Single-layout texts on one line whose making read no level: the same at every level.
  std::unordered_map<const Expr*, MemoText> flat_texts;
  // Broken forms of texts too wide for their line, by node, level, offset and column.
  std::unordered_map<MemoKey, MemoText, MemoHash> broken_texts;
  // Forgets the texts kept: none is asked for again after its top-level statement, nor
  // when the statement is printed in another form. Clearing sweeps every bucket, so an
  // empty table is left alone: one wide statement would otherwise make each later one pay.
  void forget_texts() {
    if (!texts.empty()) texts.clear();
    if (!flat_texts.empty()) flat_texts.clear();
    if (!broken_texts.empty()) broken_texts.clear();
  }
  // Layout decisions made at the current level (a pipeline's stages, a branch kept on its
  // braces' line) so far: a text made while this did not move read no level.
  std::size_t level_reads = 0;
  // Set while a branch is tried on its braces' line, where only a text of one line will
  // do: whatever would break the line sets `line_broke` instead of being laid out, and the
  // texts made after that are empty and kept nowhere.
  bool one_line = false;
  bool line_broke = false;
  // Bodies printed so far (each statement of a block, each branch kept on its line), so
  // that a caller can tell whether a text holds one: read back, a body takes a comment
  // beside it.
  std::size_t bodies = 0;
  // The first and last source lines under a statement or expression of the current
  // top-level statement, by node: nested branches ask for them at every layout tried.
  mutable std::unordered_map<const void*, std::pair<uint32_t, uint32_t>> line_bounds;
  // Whether a statement's or expression's text holds a line break whatever the room, by
  // node, for the current top-level statement (always_breaks).
  mutable std::unordered_map<const void*, bool> breaks;
  // Set once a comment went into the text of a statement where it may not stay when read
  // back: one holding a body, or past the first line of one printed over several.
  bool comment_within_lines = false;
  // The first source line of the latest statement that took a comment after it, and the
  // last line of those that did. A comment left over up to that line is such a statement's
  // second: it goes on to a statement that starts later, never into one around it.
  uint32_t claimed_from = 0;
  uint32_t claimed_through = 0;

  // What printing a text changes in the context besides taking texts from the memo, kept
  // to print the same node again another way.
  struct CommentState {
    std::size_t next;
    uint32_t claimed_from;
    uint32_t claimed_through;
    bool comment_within_lines;
  };
  CommentState comment_state() const { return {next, claimed_from, claimed_through, comment_within_lines}; }
  void restore(const CommentState& state) {
    next = state.next;
    claimed_from = state.claimed_from;
    claimed_through = state.claimed_through;
    comment_within_lines = state.comment_within_lines;
  }

  bool has_comment() const { return next < comments.size(); }
  const Comment& front_comment() const { return comments[next]; }
  std::size_t comments_left() const { return comments.size() - next; }
  bool line_blank(uint32_t line) const { return line < blank_lines.size() && blank_lines[line]; }
  const std::string* raw_literal(uint32_t line, uint32_t col) const;
  // Four spaces for each level. A deep level's are kept whole and joined by reference,
  // since they begin every line printed there.
  Rope indentation() const;
  mutable std::vector<Rope> indentations;
};

// While it lives the queue looks empty, so whatever is printed takes no comment.
class HiddenComments {
 public:
  explicit HiddenComments(FormatContext& ctx) : ctx_(ctx), next_(ctx.next) { ctx.next = ctx.comments.size(); }
  ~HiddenComments() { ctx_.next = next_; }
  HiddenComments(const HiddenComments&) = delete;
  HiddenComments& operator=(const HiddenComments&) = delete;

 private:
  FormatContext& ctx_;
  std::size_t next_;
};

inline uint64_t raw_literal_key(uint32_t line, uint32_t col) {
  return (static_cast<uint64_t>(line) << 32) | col;
}

// Whether the character before offset `i` of `t` is part of a name, so that what starts at
// `i` continues that name.
bool name_goes_on(std::string_view t, std::size_t i);
// Whether `t` ends in the name `sql`, which a following brace would make a sql block (the
// last bytes of a text are enough).
bool ends_in_sql_name(std::string_view t);

// "#" or "##", a space unless the text is empty or starts with one, then the text.
std::string comment_line_text(const Comment& comment);

// Statement lists (each statement ends with a line break), one statement, braces blocks.
std::string format_statements(FormatContext& ctx, const std::vector<Stmt>& stmts);
// The same, added to the end of `out`.
void append_statements(FormatContext& ctx, const std::vector<Stmt>& stmts, std::string& out);
Rope statement_text(FormatContext& ctx, const Stmt& stmt);
Rope block_text(FormatContext& ctx, const std::vector<Stmt>& stmts);
// A branch written without braces, printed as the block the parser makes of it when it
// is read back, with the comments pending before it and on its lines when `takes_pending`.
Rope expression_block_text(FormatContext& ctx, const Expr& expr, bool takes_pending = true);
// A single-layout text kept for `key`, or the one `make` gives, kept when it printed no
// comment: one of one line that read no level for any level.
template <class Make>
Rope remembered_text(FormatContext& ctx, const FormatContext::MemoKey& key, Make&& make) {
  if (ctx.line_broke) return {};
  if (auto it = ctx.flat_texts.find(key.expr); it != ctx.flat_texts.end()) {
    if (it->second.holds_bodies) ++ctx.bodies;
    return it->second.text;
  }
  if (auto it = ctx.texts.find(key); it != ctx.texts.end()) {
    if (it->second.holds_bodies) ++ctx.bodies;
    // It was made for its level: a text around it is too.
    ++ctx.level_reads;
    return it->second.text;
  }
  const std::size_t comments_before = ctx.comments_left();
  const std::size_t bodies_before = ctx.bodies;
  const std::size_t reads_before = ctx.level_reads;
  Rope text = make();
  if (ctx.line_broke || ctx.comments_left() != comments_before) return text;
  FormatContext::MemoText kept{text, ctx.bodies != bodies_before};
  if (ctx.level_reads == reads_before && !text.has_newline()) {
    ctx.flat_texts.emplace(key.expr, std::move(kept));
  } else {
    ctx.texts.emplace(key, std::move(kept));
  }
  return text;
}

// Marks the line broken while a branch is tried on its braces' line; always false outside.
inline bool breaks_the_line(FormatContext& ctx) {
  if (ctx.one_line) ctx.line_broke = true;
  return ctx.one_line;
}

// Whether the text of a statement or an expression holds a line break whatever the room: a
// block of statements, a `match`, a literal or sql block written over several lines.
// Only sure cases answer true; any other text may fit on a line.
bool always_breaks(const FormatContext& ctx, const Stmt& stmt);
bool always_breaks(const FormatContext& ctx, const Expr& expr);

// Whether a statement, as an entry of a block, or an expression, as the one entry of a
// branch the braces make a block of, takes the front comment when printed.
bool stmt_takes_comment(const FormatContext& ctx, const Stmt& stmt);
bool expr_takes_comment(const FormatContext& ctx, const Expr& expr);

Rope format_statement(FormatContext& ctx, const Stmt& stmt);
// The braces text of a branch. A branch written without braces before an else branch
// leaves the comments pending before it and on its lines (`takes_pending` false) to the
// else branch, which is formatted next; a block inside it still takes its own.
Rope branch_body_text(FormatContext& ctx, const Expr& expr, bool takes_pending = true);
std::string import_path_text(std::string_view path);
std::string import_items_text(const std::vector<ImportItem>& items);
Rope params_text(FormatContext& ctx, const std::vector<Param>& params);

// Single-layout texts.
enum class Side { Left, Right };
Rope format_expr(FormatContext& ctx, const Expr& expr);
// The text of an expression that a braces block follows (a condition, a matched value, a
// loop's iterable). One ending in the name `sql` is put in parentheses: `sql {` reads back
// as a sql block.
Rope head_text(Rope text);
// Whether the then branch takes the comments pending before it: not when it is written
// without braces and an else branch follows.
bool then_takes_pending(const ExprKind::If& i);
// Whether a branch of an `if` prints as `=> x`: one written without braces, in the
// shallow form. Before an else branch, one that would take the `else` is put in
// parentheses.
bool prints_arrow_branch(const FormatContext& ctx, const Expr& branch);
Rope arrow_branch_text(FormatContext& ctx, const Expr& branch, bool before_else);
// Whether an expression's text opens with a map literal that has fields: a lambda whose
// body does so reads it as a map without parentheses.
bool opens_with_map(const Expr& expr);
// Whether the else branch prints on the line of `else` as an `else if`. Only an `if`
// chains another `if`: after the `else` of an `unless`, and before an `unless`, a branch
// without braces begins, which would take the operators that follow it.
bool continues_else_if(const ExprKind::If& i);
Rope operand_text(FormatContext& ctx, const Expr& expr, int parent, Side side, bool strict);
// The same for an operand that another operator of the parent's level follows, as every
// left operand and the inner operands of a broken chain are.
Rope followed_operand_text(FormatContext& ctx, const Expr& expr, int parent, Side side, bool strict);
Rope postfix_operand_text(FormatContext& ctx, const Expr& expr);
Rope pipeline_text(FormatContext& ctx, const Expr& expr);
std::vector<Rope> pipeline_stage_texts(FormatContext& ctx, const Expr& pipeline, std::size_t column);
std::string literal_text(const FormatContext* ctx, const Literal& literal, uint32_t line, uint32_t col);
std::string escape_string(std::string_view text);
std::string escape_template_text(std::string_view text);
std::string key_text(std::string_view key);
Rope template_parts_text(FormatContext& ctx, const std::vector<TemplatePart>& parts);
Rope pattern_text(FormatContext& ctx, const Pattern& pattern);
int expr_precedence(const Expr& expr);
const char* binary_op_text(BinaryOp op);

// Width-aware texts: `column` is where the first character stands.
Rope layout_expr(FormatContext& ctx, const Expr& expr, std::size_t column);
// An expression that stands as a statement (or as a branch the braces make one of): one
// whose text begins with an async lambda (as itself, a pipeline's first stage or an
// operator's left operand) is put in parentheses, since a statement that begins with
// `async fn` declares a function. A sql hole is read as a statement too.
bool opens_with_async_lambda(const Rope& text);
Rope statement_expression_text(FormatContext& ctx, const Expr& expr, std::size_t column);
Rope layout_binary_chain(FormatContext& ctx, const Expr& expr);
Rope layout_if(FormatContext& ctx, const Expr& expr);
Rope forced_body_text(FormatContext& ctx, const Expr& expr, bool takes_pending = true);

// Characters (Unicode scalar values) of `text`.
std::size_t text_width(std::string_view text);

}  // namespace vemo
