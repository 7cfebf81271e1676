// Statement lists with their comments and blank lines, and the braces block.
#include <algorithm>
#include <string>
#include <vector>

#include "formatter/format_context.h"
#include "lexer/identifier.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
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

// A literal or a template counts with its own line only, and a sql block with its own and
// those of its holes: a closing quote or brace stands at no node's position.
LineBounds line_bounds(SyntaxNode root) {
  LineBounds bounds;
  walk_syntax(root, Overloaded{
                        [&](const Stmt& s) {
                          bounds.take(s.span.line);
                          return Walk::Descend;
                        },
                        [&](const Expr& e) {
                          bounds.take(e.span.line);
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
  const LineBounds bounds = line_bounds(root);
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

// The offset just past a sql block that starts at `i`, its braces counted as the lexer
// counts them.
std::size_t skip_sql_block(std::string_view t, std::size_t i) {
  std::size_t depth = 0;
  for (std::size_t j = i + 4; j < t.size(); ++j) {
    if (t[j] == '{') {
      ++depth;
    } else if (t[j] == '}' && --depth == 0) {
      return j + 1;
    }
  }
  return t.size();
}

// Whether a literal, a sql block or a comment may start with `c`.
bool may_open_closed_run(char c) {
  return c == '"' || c == '\'' || c == '#' || c == 's' || c == 'r' || c == 'b';
}

// The offset just past what starts at `i` when no comment may go inside it (a literal, a
// sql block, a comment already there), or `i` when none starts there.
std::size_t skip_closed_run(std::string_view t, std::size_t i) {
  if (!may_open_closed_run(t[i])) return i;
  if (t[i] == '#') return std::min(t.find('\n', i), t.size());
  if (t[i] == 's' && opens_sql_block(t, i)) return skip_sql_block(t, i);
  return skip_literal(t, i);
}

// The first line break of a statement's text outside literals and sql blocks, or its end.
std::size_t first_line_break(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] == '\n') return i;
    if (!may_open_closed_run(t[i])) {
      ++i;
      continue;
    }
    const std::size_t after = skip_closed_run(t, i);
    i = after == i ? i + 1 : after;
  }
  return t.size();
}

// The end of the last line of a statement's text that holds more than closing brackets: a
// closing bracket stands at no node's position, so a comment after it alone would be read
// back as the next statement's. npos when that line holds a comment already.
std::size_t last_content_line_end(std::string_view t) {
  std::size_t content_end = std::string_view::npos;
  bool content = false, commented = false, content_commented = false;
  for (std::size_t i = 0;;) {
    if (i == t.size() || t[i] == '\n') {
      if (content) {
        content_end = i;
        content_commented = commented;
      }
      if (i == t.size()) break;
      content = commented = false;
      ++i;
      continue;
    }
    const char c = t[i];
    std::size_t after = skip_closed_run(t, i);
    if (c == '#') {
      commented = true;
    } else if (after != i || (c != ' ' && c != ')' && c != ']' && c != '}' && c != ',')) {
      content = true;
    }
    i = after == i ? i + 1 : after;
  }
  return content_commented ? std::string_view::npos : content_end;
}

}  // namespace

bool name_goes_on(std::string_view t, std::size_t i) {
  if (i == 0) return false;
  std::size_t start = utf8_char_start_before(t, i);
  return is_identifier_char(utf8_decode(t, start));
}

Rope FormatContext::indentation() const {
  if (indent >= indentations.size()) indentations.resize(indent + 1);
  Rope& text = indentations[indent];
  if (text.empty() && indent > 0) {
    std::string spaces(4 * static_cast<std::size_t>(indent), ' ');
    constexpr std::size_t kShared = 64;
    text = spaces.size() >= kShared ? Rope::shared(std::move(spaces)) : Rope(std::move(spaces));
  }
  return text;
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

bool ends_in_sql_name(std::string_view t) {
  const std::size_t n = t.size();
  return n >= 3 && t.compare(n - 3, 3, "sql") == 0 && !name_goes_on(t, n - 3);
}

namespace {

// The line a statement-list entry starts at, for its blank line and its comments.
uint32_t entry_line(LineBounds lines, uint32_t own_line) {
  return lines.first == 0 ? own_line : std::min(lines.first, own_line);
}

// Whether an entry over these lines takes the front comment: one before it, or one on its
// lines that is not left over from a statement that took its one, the entry itself or one
// inside it. An entry that starts later may take it.
bool entry_takes_comment(const FormatContext& ctx, uint32_t first, uint32_t last) {
  if (!ctx.has_comment()) return false;
  const uint32_t c = ctx.front_comment().line;
  return c < first || (c <= last && (c > ctx.claimed_through || first > ctx.claimed_from));
}

}  // namespace

bool stmt_takes_comment(const FormatContext& ctx, const Stmt& stmt) {
  const LineBounds lines = remembered_line_bounds(ctx, &stmt);
  return entry_takes_comment(ctx, entry_line(lines, stmt.span.line), lines.last);
}

bool expr_takes_comment(const FormatContext& ctx, const Expr& expr) {
  const LineBounds lines = remembered_line_bounds(ctx, &expr);
  return entry_takes_comment(ctx, entry_line(lines, expr.span.line), lines.last);
}

namespace {

// Puts the front comment into a statement's text. Its place is the first line break outside
// literals and sql blocks, or the end. Read back, a body in the text would take a comment
// there; a body printed here did not, so the comment came after it in the source, and goes
// on the last line that holds more than closing brackets instead. Such a text is read
// again (format_source) until it stays, and so is one whose comment ends up on a later
// line, past a literal or sql block written over several: the closing line of either
// stands at no node's position, so the statement may end above the comment when read back.
void add_trailing_comment(FormatContext& ctx, Rope& rope, bool holds_bodies) {
  std::string text = rope.str();
  std::size_t at = first_line_break(text);
  if (holds_bodies) {
    if (const std::size_t end = last_content_line_end(text); end != std::string::npos) at = end;
  }
  if (holds_bodies || (at > 0 && text.rfind('\n', at - 1) != std::string::npos)) ctx.comment_within_lines = true;
  text.insert(at, "  " + comment_line_text(ctx.front_comment()));
  rope = Rope(std::move(text));
  ++ctx.next;
}

void append(std::string& out, const Rope& text) { text.append_to(out); }
void append(Rope& out, const Rope& text) { out += text; }

// One entry of a statement list at `line`: the blank line and comments before it, its
// text, and the comment after it on one of its lines.
template <class Out, class Text, class LastLine>
void format_entry(FormatContext& ctx, Out& out, uint32_t line, bool first, Text&& make_text, LastLine&& last_line,
                  bool takes_comments = true) {
  const Rope indentation = ctx.indentation();
  uint32_t before = line;
  if (ctx.has_comment() && ctx.front_comment().line < line) before = ctx.front_comment().line;
  if (!first && before >= 2 && ctx.line_blank(before - 1)) append(out, "\n");

  bool leading = false;
  while (takes_comments && ctx.has_comment() && ctx.front_comment().line < line) {
    const Comment& c = ctx.front_comment();
    if (leading && c.line >= 2 && ctx.line_blank(c.line - 1)) append(out, "\n");
    append(out, indentation + comment_line_text(c) + "\n");
    ++ctx.next;
    leading = true;
  }
  if (leading && line >= 2 && ctx.line_blank(line - 1)) append(out, "\n");

  ++ctx.bodies;
  const std::size_t bodies_before = ctx.bodies;
  Rope text = make_text();
  // Every comment before the entry is out of the queue: one it takes now is on its lines.
  if (const uint32_t last = last_line(); takes_comments && entry_takes_comment(ctx, line, last)) {
    add_trailing_comment(ctx, text, ctx.bodies != bodies_before);
    ctx.claimed_from = line;
    ctx.claimed_through = std::max(ctx.claimed_through, last);
  }
  append(out, indentation);
  append(out, text);
  append(out, "\n");
}

// How deep brackets nest in `text`. Brackets inside literals and comments count too: this
// only bounds how much deeper than its source the text can nest.
std::size_t bracket_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  for (char c : text) {
    if (c == '(' || c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Whether a top-level statement's text nests deeper than the parser reads, with the
// parser's error when it does. The text nests at most as deep as the source, plus the
// brackets the printer added, which are no more than the text's own: only a text that
// might go over is read back.
bool nests_too_deeply(const FormatContext& ctx, const Rope& rope, std::string& error) {
  const uint64_t limit = max_parse_depth();
  if (ctx.source_depth + rope.size() <= limit) return false;
  const std::string text = rope.str();
  if (ctx.source_depth + bracket_depth(text) <= limit) return false;
  Lexer lexer(text);
  auto tokens = tokenize(lexer);
  if (!tokens) return false;
  auto program = parse_program(*tokens);
  if (program || program.error().find("nests too deeply") == std::string::npos) return false;
  error = program.error();
  return true;
}

// A top-level statement's text. The parentheses and braces the canonical form adds can
// take a program near the parser's nesting limit over it: such a statement is printed
// again in the shallow form, which adds none the source could do without.
Rope top_level_statement_text(FormatContext& ctx, const Stmt& stmt) {
  const FormatContext::CommentState comments = ctx.comment_state();
  const std::size_t bodies = ctx.bodies;
  Rope text = statement_text(ctx, stmt);
  std::string error;
  if (!nests_too_deeply(ctx, text, error)) return text;
  ctx.restore(comments);
  ctx.bodies = bodies;
  ctx.forget_texts();
  ctx.shallow = true;
  text = statement_text(ctx, stmt);
  ctx.shallow = false;
  ctx.forget_texts();
  if (nests_too_deeply(ctx, text, error) && ctx.unreadable.empty()) ctx.unreadable = error;
  return text;
}

template <class Out>
void append_entries(FormatContext& ctx, const std::vector<Stmt>& stmts, Out& out) {
  bool first = true;
  for (const Stmt& stmt : stmts) {
    if (ctx.indent == 0) ctx.forget_texts();
    if (ctx.indent == 0 && !ctx.line_bounds.empty()) ctx.line_bounds.clear();
    if (ctx.indent == 0 && !ctx.breaks.empty()) ctx.breaks.clear();
    // A top-level statement is asked once; a block's are asked again by every layout
    // tried around them.
    const LineBounds lines = ctx.indent == 0 ? line_bounds(&stmt) : remembered_line_bounds(ctx, &stmt);
    format_entry(
        ctx, out, entry_line(lines, stmt.span.line), first,
        [&] { return ctx.indent == 0 ? top_level_statement_text(ctx, stmt) : statement_text(ctx, stmt); },
        [&] { return lines.last; });
    first = false;
  }
}

}  // namespace

std::string format_statements(FormatContext& ctx, const std::vector<Stmt>& stmts) {
  std::string out;
  append_statements(ctx, stmts, out);
  return out;
}

void append_statements(FormatContext& ctx, const std::vector<Stmt>& stmts, std::string& out) {
  append_entries(ctx, stmts, out);
}

Rope expression_block_text(FormatContext& ctx, const Expr& expr, bool takes_pending) {
  if (breaks_the_line(ctx)) return {};
  ++ctx.indent;
  Rope out = "{\n";
  const LineBounds lines = remembered_line_bounds(ctx, &expr);
  format_entry(
      ctx, out, entry_line(lines, expr.span.line), true,
      [&] { return statement_expression_text(ctx, expr, 4 * static_cast<std::size_t>(ctx.indent)); },
      [&] { return lines.last; }, takes_pending);
  --ctx.indent;
  out += ctx.indentation() + "}";
  return out;
}

Rope statement_text(FormatContext& ctx, const Stmt& stmt) {
  if (!stmt.exported) return format_statement(ctx, stmt);
  const unsigned saved = ctx.column_offset;
  ctx.column_offset += 7;
  Rope text = "export " + format_statement(ctx, stmt);
  ctx.column_offset = saved;
  return text;
}

Rope block_text(FormatContext& ctx, const std::vector<Stmt>& stmts) {
  if (stmts.empty()) return "{}";
  if (breaks_the_line(ctx)) return {};
  ++ctx.indent;
  Rope out = "{\n";
  append_entries(ctx, stmts, out);
  --ctx.indent;
  out += ctx.indentation() + "}";
  return out;
}

}  // namespace vemo
