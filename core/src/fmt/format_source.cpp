/*
 * Turns source text into formatted text: it lexes, parses, then prints the statements through a
 * FormatContext. Raw literals move out of the tokens before parsing, and the tokens are freed
 * before printing. Comments left over after the last statement are added at the end. A lexing or
 * parsing failure is returned as it is.
 */
#include "fmt/format_source.h"

#include <vector>

#include "fmt/format_context.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "support/utf8.h"

namespace vemo {
namespace {

std::vector<bool> blank_line_flags(std::string_view source) {
  // The first entry is padding, so a 1-based line number indexes the flags directly: "a\n\nb"
  // gives false, false, true, false.
  std::vector<bool> flags{false};
  std::size_t start = 0;
  while (start < source.size()) {
    std::size_t end = source.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = source.size();
    flags.push_back(trim_whitespace(source.substr(start, end - start)).empty());
    start = end + 1;
  }
  return flags;
}

}  // namespace

Result<std::string> format_source(std::string_view source) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens) return Failure{tokens.error()};

  FormatContext ctx;
  for (Token& token : *tokens) {
    if (token.raw) ctx.raw_literals.emplace(raw_literal_key(token.line, token.col), std::move(*token.raw));
  }
  auto program = parse_program(*tokens);
  if (!program) return Failure{program.error()};
  tokens->clear();
  tokens->shrink_to_fit();

  ctx.comments = std::move(lexer.comments);
  ctx.blank_lines = blank_line_flags(source);
  std::string out = format_statements(ctx, *program);
  for (; ctx.has_comment(); ++ctx.next) {
    out += comment_line_text(ctx.front_comment());
    out += '\n';
  }

  // White space alone becomes an empty string; other output ends in exactly one newline.
  if (trim_whitespace(out).empty()) return std::string();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out += '\n';
  return out;
}

}  // namespace vemo
