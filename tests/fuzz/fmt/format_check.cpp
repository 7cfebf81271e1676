#include "format_check.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "formatter/tree_shape.h"
#include "lexer/lexer.h"
#include "parser/parser.h"

namespace vemo::fuzz {
namespace {

// A comment as the formatter writes it: its kind and its text, which gains one space after
// the "#" when it starts without one. Two comments that print alike are the same comment.
std::string comment_key(const Comment& c) {
  std::string key = c.doc ? "##" : "#";
  if (!c.text.empty() && c.text.front() != ' ') key += ' ';
  return key + c.text;
}

struct Reading {
  std::optional<std::string> shape;  // none when the text does not parse
  std::string error;
  std::vector<std::string> comments;  // sorted
  std::vector<std::string> in_holes;  // those of them written in a sql hole
};

bool not_after(SourcePos a, SourcePos b) { return a.line < b.line || (a.line == b.line && a.col <= b.col); }

// The comments of a lexed text, those of sql holes among them: the parser lexes a hole on
// its own and the formatter prints it from the tree, so a comment there is as much at risk
// as any. Those in a hole are noted, for the report.
void collect_comments(const std::vector<Comment>& comments, const std::vector<Token>& tokens, Reading& r) {
  std::vector<std::pair<SourcePos, SourcePos>> sql_texts;
  for (const Token& token : tokens) {
    if (token.kind.tag != TokenTag::Sql || token.kind.text.empty()) continue;
    const std::vector<SourcePos> at = literal_text_positions(token);
    sql_texts.emplace_back(at.front(), at.back());
  }
  for (const Comment& c : comments) {
    r.comments.push_back(comment_key(c));
    const SourcePos at{c.line, c.col};
    for (const auto& [first, last] : sql_texts) {
      if (not_after(first, at) && not_after(at, last)) r.in_holes.push_back(r.comments.back());
    }
  }
}

Reading read(std::string_view text) {
  Reading r;
  Lexer lexer(text);
  auto tokens = tokenize(lexer);
  if (!tokens) {
    r.error = tokens.error();
    return r;
  }
  auto program = parse_program(*tokens);
  if (!program) {
    r.error = program.error();
    return r;
  }
  r.shape = tree_shape(*program);
  collect_comments(lexer.comments, *tokens, r);
  std::sort(r.comments.begin(), r.comments.end());
  return r;
}

// Where two shapes part, with a little of each around it: whole trees are too long to read.
std::string where_shapes_differ(const std::string& formatted, const std::string& source) {
  std::size_t i = 0;
  while (i < formatted.size() && i < source.size() && formatted[i] == source[i]) ++i;
  const std::size_t from = i > 150 ? i - 150 : 0;
  return "formatted: ..." + formatted.substr(from, 300) + "\nsource:    ..." + source.substr(from, 300) + "\n";
}

// The comments one sorted list holds more often than the other, each once per surplus.
std::vector<std::string> surplus(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// The comments quoted, those a sql hole held marked so: the parser lexes a hole apart.
std::string listed(const std::vector<std::string>& comments, const std::vector<std::string>& in_holes) {
  std::string out;
  for (const std::string& c : comments) {
    out += (out.empty() ? "'" : ", '") + c + "'";
    if (std::find(in_holes.begin(), in_holes.end(), c) != in_holes.end()) out += " (in a sql hole)";
  }
  return out;
}

std::string texts(std::string_view source, const std::string* once, const std::string* twice) {
  std::string out = "--- source:\n" + std::string(source) + "--- end\n";
  if (once) out += "--- run 1:\n" + *once + "--- end\n";
  if (twice) out += "--- run 2:\n" + *twice + "--- end\n";
  return out;
}

FormatCheck broken(std::string detail) { return FormatCheck{FormatCheck::Verdict::Broken, std::move(detail)}; }

}  // namespace

FormatCheck check_format(std::string_view source, Formatter format) {
  const Reading before = read(source);
  if (!before.shape) return FormatCheck{FormatCheck::Verdict::Unreadable, before.error};
  auto once = format(source);
  if (!once) {
    // The printer adds parentheses the source left out, which can take a program near the
    // parser's nesting limit over it; the formatter says so rather than write it.
    if (once.error().find("would no longer read back") != std::string::npos)
      return FormatCheck{FormatCheck::Verdict::Refused, once.error()};
    return broken("run 1 fails: " + once.error() + "\n" + texts(source, nullptr, nullptr));
  }
  const Reading after = read(*once);
  if (!after.shape) return broken("run 1 writes a program that does not parse: " + after.error + "\n" + texts(source, &*once, nullptr));

  std::string problems;
  if (*after.shape != *before.shape) problems += "run 1 changes the tree:\n" + where_shapes_differ(*after.shape, *before.shape);
  if (after.comments != before.comments) {
    const std::vector<std::string> lost = surplus(before.comments, after.comments);
    const std::vector<std::string> gained = surplus(after.comments, before.comments);
    problems += "run 1 does not keep the comments:";
    if (!lost.empty()) problems += " it loses " + listed(lost, before.in_holes);
    if (!lost.empty() && !gained.empty()) problems += " and";
    if (!gained.empty()) problems += " it writes " + listed(gained, after.in_holes) + ", which the source does not hold";
    problems += "\n";
  }
  auto twice = format(*once);
  if (!twice) {
    problems += "run 2 fails: " + twice.error() + "\n";
    return broken(problems + texts(source, &*once, nullptr));
  }
  if (*twice != *once) problems += "run 2 changes the text of run 1\n";
  if (problems.empty()) return FormatCheck{};
  return broken(problems + texts(source, &*once, *twice != *once ? &*twice : nullptr));
}

}  // namespace vemo::fuzz
