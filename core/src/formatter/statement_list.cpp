// Statement lists with their comments and blank lines, and the braces block.
#include <algorithm>
#include <string>
#include <vector>

#include "formatter/format_context.h"
#include "lexer/identifier.h"
#include "parser/visit.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// The first and last source lines a node's parts stand on. A node's own position is
// where the parser put it (an operator's, for a binary expression), so its first line
// may be an operand's. Nodes the parser placed nowhere (line 0) are not counted.
struct LineBounds {
  uint32_t first = 0;
  uint32_t last = 0;
  void take(uint32_t line) {
    if (line == 0) return;
    if (first == 0 || line < first) first = line;
    last = std::max(last, line);
  }
};

// A literal written over several lines ends below the line it stands at.
LineBounds line_bounds(const FormatContext& ctx, SyntaxNode root) {
  LineBounds bounds;
  walk_syntax(root, Overloaded{
                        [&](const Stmt& s) {
                          bounds.take(s.span.line);
                          return Walk::Descend;
                        },
                        [&](const Expr& e) {
                          bounds.take(e.span.line);
                          if (std::holds_alternative<ExprKind::Literal>(e.kind) ||
                              std::holds_alternative<ExprKind::TemplateString>(e.kind) ||
                              std::holds_alternative<ExprKind::InterpolatedString>(e.kind)) {
                            if (const std::string* raw = ctx.raw_literal(e.span.line, e.span.col)) {
                              bounds.take(e.span.line + static_cast<uint32_t>(std::count(raw->begin(), raw->end(), '\n')));
                            }
                          }
                          // A template string counts with its own line only.
                          return std::holds_alternative<ExprKind::TemplateString>(e.kind) ? Walk::Skip
                                                                                          : Walk::Descend;
                        },
                        // A match arm's pattern (and its guard) is no position of the arm.
                        [](const Pattern&) { return Walk::Skip; },
                        [](const TypeAnn&) { return Walk::Skip; },
                        [](const TemplatePart&) { return Walk::Skip; },
                        [](const SqlPart&) { return Walk::Descend; },
                    });
  return bounds;
}

// The same, kept for the branches and the bodies that every layout tried asks again: a
// branch holding branches would otherwise walk its subtree once for each enclosing layout.
LineBounds remembered_line_bounds(const FormatContext& ctx, SyntaxNode root) {
  const void* node = std::visit([](auto* n) -> const void* { return n; }, root);
  if (auto it = ctx.line_bounds.find(node); it != ctx.line_bounds.end()) return {it->second.first, it->second.second};
  const LineBounds bounds = line_bounds(ctx, root);
  ctx.line_bounds.emplace(node, std::pair{bounds.first, bounds.last});
  return bounds;
}

bool at_three_quotes(std::string_view t, std::size_t i) { return t.compare(i, 3, R"(""")") == 0; }

// Whether an embedded sql block begins at `i` (the name `sql` alone, then " {").
bool opens_sql_block(std::string_view t, std::size_t i) {
  return t.compare(i, 5, "sql {") == 0 && !name_goes_on(t, i);
}

// The offset just past a literal that starts at `i` (a quote, or the prefix of a raw or
// bytes literal), or `i` when none starts there.
std::size_t skip_literal(std::string_view t, std::size_t i) {
  bool raw = false;
  std::size_t q = i;
  if ((t[i] == 'r' || t[i] == 'b') && i + 1 < t.size() && t[i + 1] == '"' &&
      !name_goes_on(t, i)) {
    raw = t[i] == 'r';
    q = i + 1;
  } else if (t[i] != '"' && t[i] != '\'') {
    return i;
  }
  if (t[q] == '"' && at_three_quotes(t, q)) {
    std::size_t end = t.find(R"(""")", q + 3);
    return end == std::string_view::npos ? t.size() : end + 3;
  }
  const char quote = t[q];
  for (std::size_t j = q + 1; j < t.size(); ++j) {
    if (t[j] == '\\' && !raw) {
      ++j;
    } else if (t[j] == quote) {
      return j + 1;
    }
  }
  return t.size();
}

// Where a trailing comment goes in a statement's text: its first line break outside
// every literal, or its end. An embedded sql block may hold line breaks and quotes of
// its own, so a first line that opens one puts the comment at the end instead.
std::size_t trailing_comment_offset(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == '\n') return i;
    if (c == 's' && opens_sql_block(t, i)) return t.size();
    std::size_t after = skip_literal(t, i);
    i = after == i ? i + 1 : after;
  }
  return t.size();
}

// Where a comment on a statement's last line goes in a statement's text over several lines:
// the end of its last line that holds more than closing brackets. A closing bracket
// stands at no node's position, so a comment after it would be read back as the next
// statement's and move again.
std::size_t last_line_comment_offset(std::string_view t) {
  std::size_t content_end = t.size();
  bool closers_only = true;
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == '\n') {
      if (!closers_only) content_end = i;
      closers_only = true;
      ++i;
      continue;
    }
    if (c == 's' && opens_sql_block(t, i)) return t.size();
    std::size_t after = skip_literal(t, i);
    if (after == i) {
      if (c != ' ' && c != ')' && c != ']' && c != '}' && c != ',') closers_only = false;
      after = i + 1;
    } else {
      closers_only = false;
    }
    i = after;
  }
  return closers_only ? content_end : t.size();
}

}  // namespace

bool name_goes_on(std::string_view t, std::size_t i) {
  if (i == 0) return false;
  std::size_t start = utf8_char_start_before(t, i);
  return is_identifier_char(utf8_decode(t, start));
}

const std::string* FormatContext::raw_literal(uint32_t line, uint32_t col) const {
  auto it = raw_literals.find(raw_literal_key(line, col));
  return it == raw_literals.end() ? nullptr : &it->second;
}

std::string comment_line_text(const Comment& comment) {
  std::string out = comment.doc ? "##" : "#";
  if (!comment.text.empty() && comment.text.front() != ' ') out += ' ';
  out += comment.text;
  return out;
}

uint32_t stmt_last_line(const FormatContext& ctx, const Stmt& stmt) { return remembered_line_bounds(ctx, &stmt).last; }
uint32_t expr_last_line(const FormatContext& ctx, const Expr& expr) { return remembered_line_bounds(ctx, &expr).last; }

namespace {

// One entry of a statement list at `line`: the blank line and comments before it, its
// text, and the comment after it on one of its lines.
template <class Text, class LastLine>
void format_entry(FormatContext& ctx, std::string& out, uint32_t line, bool first, Text&& make_text,
                  LastLine&& last_line) {
  const std::string indentation = ctx.indentation();
  uint32_t before = line;
  if (ctx.has_comment() && ctx.front_comment().line < line) before = ctx.front_comment().line;
  if (!first && before >= 2 && ctx.line_blank(before - 1)) out += '\n';

  bool leading = false;
  while (ctx.has_comment() && ctx.front_comment().line < line) {
    const Comment& c = ctx.front_comment();
    if (leading && c.line >= 2 && ctx.line_blank(c.line - 1)) out += '\n';
    out += indentation;
    out += comment_line_text(c);
    out += '\n';
    ++ctx.next;
    leading = true;
  }
  if (leading && line >= 2 && ctx.line_blank(line - 1)) out += '\n';

  ++ctx.entries;
  const std::size_t entries_before = ctx.entries;
  std::string text = make_text();
  const bool holds_entries = ctx.entries != entries_before;
  if (ctx.has_comment()) {
    const uint32_t c = ctx.front_comment().line;
    const uint32_t last = last_line();
    if (line <= c && c <= last) {
      // A comment on the last line of a statement written over several stays on its last
      // line: put after the first line, where that line opens a block, it would be read
      // back as a comment inside the block.
      const std::size_t at = c == last && last > line ? last_line_comment_offset(text) : trailing_comment_offset(text);
      // Read back, a block inside may take it, and one put after the closing brackets (an
      // embedded sql block is not looked into) goes to whatever follows.
      if ((holds_entries || at == text.size()) && text.find('\n') != std::string::npos) {
        ctx.comment_within_lines = true;
      }
      text.insert(at, "  " + comment_line_text(ctx.front_comment()));
      ++ctx.next;
    }
  }
  out += indentation;
  out += text;
  out += '\n';
}

}  // namespace

std::string format_statements(FormatContext& ctx, const std::vector<Stmt>& stmts) {
  std::string out;
  append_statements(ctx, stmts, out);
  return out;
}

void append_statements(FormatContext& ctx, const std::vector<Stmt>& stmts, std::string& out) {
  bool first = true;
  for (const Stmt& stmt : stmts) {
    // No text of an earlier top-level statement is asked for again.
    // Clearing sweeps every bucket, so an empty table is left alone: one wide statement
    // would otherwise make each later one pay for its table.
    if (ctx.indent == 0 && !ctx.texts.empty()) ctx.texts.clear();
    if (ctx.indent == 0 && !ctx.line_bounds.empty()) ctx.line_bounds.clear();
    // A top-level statement is asked once; a block's are asked again by every layout
    // tried around them.
    const LineBounds lines = ctx.indent == 0 ? line_bounds(ctx, &stmt) : remembered_line_bounds(ctx, &stmt);
    format_entry(
        ctx, out, lines.first == 0 ? stmt.span.line : std::min(lines.first, stmt.span.line), first,
        [&] { return statement_text(ctx, stmt); }, [&] { return lines.last; });
    first = false;
  }
}

std::string expression_block_text(FormatContext& ctx, const Expr& expr) {
  ++ctx.indent;
  // Built in place: branches nest deep, and each level would copy all it holds again.
  std::string out = "{\n";
  const LineBounds lines = remembered_line_bounds(ctx, &expr);
  format_entry(
      ctx, out, lines.first == 0 ? expr.span.line : std::min(lines.first, expr.span.line), true,
      [&] { return layout_expr(ctx, expr, 4 * static_cast<std::size_t>(ctx.indent)); }, [&] { return lines.last; });
  --ctx.indent;
  out += ctx.indentation();
  out += '}';
  return out;
}

std::string statement_text(FormatContext& ctx, const Stmt& stmt) {
  if (!stmt.exported) return format_statement(ctx, stmt);
  const unsigned saved = ctx.column_offset;
  ctx.column_offset += 7;
  std::string text = "export " + format_statement(ctx, stmt);
  ctx.column_offset = saved;
  return text;
}

std::string block_text(FormatContext& ctx, const std::vector<Stmt>& stmts) {
  if (stmts.empty()) return "{}";
  ++ctx.indent;
  std::string out = "{\n";
  append_statements(ctx, stmts, out);
  --ctx.indent;
  out += ctx.indentation();
  out += '}';
  return out;
}

}  // namespace vemo
