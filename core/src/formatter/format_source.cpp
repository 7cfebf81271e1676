#include "formatter/format_source.h"

#include <algorithm>
#include <vector>

#include "formatter/format_context.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "parser/visit.h"
#include "support/huge_pages.h"
#include "support/utf8.h"

namespace vemo {
namespace {

std::vector<bool> blank_line_flags(std::string_view source) {
  std::vector<bool> flags{false};
  std::size_t start = 0;
  while (start < source.size()) {
    std::size_t end = source.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = source.size();
    flags.push_back(trim_start(source.substr(start, end - start)).empty());
    start = end + 1;
  }
  return flags;
}

bool before(const Comment& a, const Comment& b) { return a.line < b.line || (a.line == b.line && a.col < b.col); }

// Whether a comment stands inside `raw`, a literal as written that starts at (line, col).
bool inside_literal(const Comment& c, uint32_t line, uint32_t col, std::string_view raw) {
  if (c.line < line || (c.line == line && c.col < col)) return false;
  const std::size_t last_break = raw.rfind('\n');
  if (last_break == std::string_view::npos) return c.line == line && c.col < col + utf8_length(raw);
  const auto last_line = line + static_cast<uint32_t>(std::count(raw.begin(), raw.end(), '\n'));
  return c.line < last_line || (c.line == last_line && c.col <= utf8_length(raw.substr(last_break + 1)));
}

// The comments the printer is to place, in source order: the file's, and those of the
// holes it prints as code. A string or template printed from its literal as written
// holds its holes' comments already; one of a single hole is printed as the expression
// in it, whose comments would otherwise be lost.
std::vector<Comment> comments_to_place(std::vector<Comment> file, std::vector<Comment> holes,
                                       const FormatContext& ctx, const std::vector<Stmt>& program) {
  if (holes.empty()) return file;
  std::vector<std::pair<SourcePos, const std::string*>> literals;
  for (const Stmt& stmt : program) {
    walk_syntax(&stmt, Overloaded{
                           [&](const Expr& e) {
                             if (std::holds_alternative<ExprKind::InterpolatedString>(e.kind) ||
                                 std::holds_alternative<ExprKind::TemplateString>(e.kind)) {
                               if (const std::string* raw = ctx.raw_literal(e.span.line, e.span.col)) {
                                 literals.emplace_back(SourcePos{e.span.line, e.span.col}, raw);
                                 return Walk::Skip;
                               }
                             }
                             return Walk::Descend;
                           },
                           [](const auto&) { return Walk::Descend; },
                       });
  }
  // Literals never overlap: a comment can only be inside the last one that starts before it.
  auto starts_before = [](const auto& a, const auto& b) {
    return a.first.line < b.first.line || (a.first.line == b.first.line && a.first.col < b.first.col);
  };
  std::sort(literals.begin(), literals.end(), starts_before);
  std::erase_if(holes, [&](const Comment& c) {
    auto after = std::upper_bound(literals.begin(), literals.end(), std::pair{SourcePos{c.line, c.col}, nullptr},
                                  starts_before);
    if (after == literals.begin()) return false;
    const auto& l = *std::prev(after);
    return inside_literal(c, l.first.line, l.first.col, *l.second);
  });
  file.insert(file.end(), std::make_move_iterator(holes.begin()), std::make_move_iterator(holes.end()));
  std::stable_sort(file.begin(), file.end(), before);
  return file;
}

// One pass of the printer. `moved_comment` tells whether a comment went into the text of a
// statement over several lines where the lines printed are not those of the source: read
// again, a block inside or the next statement can take it.
Expected<std::string> format_pass(std::string_view source, bool& moved_comment) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens) return ErrorText{tokens.error()};

  ParseNotes notes;
  auto program = parse_program(*tokens, &notes);
  if (!program) return ErrorText{program.error()};
  // Taken only now: the parser places what it reads in a string's holes by the literal as
  // written, and so do its errors.
  FormatContext ctx;
  ctx.source_depth = notes.deepest;
  for (Token& token : *tokens) {
    if (token.raw) ctx.raw_literals.emplace(raw_literal_key(token.line, token.col), std::move(*token.raw));
  }
  tokens->clear();
  tokens->shrink_to_fit();

  ctx.comments = comments_to_place(std::move(lexer.comments), std::move(notes.hole_comments), ctx, *program);
  ctx.blank_lines = blank_line_flags(source);
  // The text comes out about as long as it went in: reserved once (on huge pages when
  // large), it is not copied into fresh memory each time it doubles.
  std::string out;
  out.reserve(source.size() + source.size() / 4 + 64);
  advise_huge_pages(out.data(), out.capacity());
  append_statements(ctx, *program, out);
  for (; ctx.has_comment(); ++ctx.next) {
    out += comment_line_text(ctx.front_comment());
    out += '\n';
  }

  // Even its shallow form would not read back: the file is left as it is.
  if (!ctx.unreadable.empty()) return ErrorText{"formatted, it would no longer read back (" + ctx.unreadable + "); left as it is"};
  if (trim_start(out).empty()) return std::string();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out += '\n';
  moved_comment = ctx.comment_within_lines;
  return out;
}

// Such a text is formatted again until it stays, so formatting the result changes
// nothing. A comment settles in a pass or two; the passes are bounded all the same.
constexpr int kMostPasses = 4;

}  // namespace

Expected<std::string> format_source(std::string_view source) {
  bool moved_comment = false;
  auto out = format_pass(source, moved_comment);
  for (int pass = 1; out && moved_comment && pass < kMostPasses; ++pass) {
    auto again = format_pass(*out, moved_comment);
    if (!again || *again == *out) break;
    out = std::move(again);
  }
  return out;
}

}  // namespace vemo
