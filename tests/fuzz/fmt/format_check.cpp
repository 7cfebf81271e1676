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
  std::vector<std::string> in_holes;  // those of them written in a hole
};

// The comments of a parsed text: the lexer's, and those the parser found in the holes of
// strings, templates and sql blocks, which it lexes apart. The formatter prints the
// expressions of holes from the tree, so a comment there is as much at risk as any; those
// in holes are noted, for the report.
void collect_comments(const std::vector<Comment>& file, const std::vector<Comment>& holes, Reading& r) {
  for (const Comment& c : file) r.comments.push_back(comment_key(c));
  for (const Comment& c : holes) {
    r.comments.push_back(comment_key(c));
    r.in_holes.push_back(r.comments.back());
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
  ParseNotes notes;
  auto program = parse_program(*tokens, &notes);
  if (!program) {
    r.error = program.error();
    return r;
  }
  r.shape = tree_shape(*program);
  collect_comments(lexer.comments, notes.hole_comments, r);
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

// The comments quoted, those a hole held marked so: the parser lexes a hole apart.
std::string listed(const std::vector<std::string>& comments, const std::vector<std::string>& in_holes) {
  std::string out;
  for (const std::string& c : comments) {
    out += (out.empty() ? "'" : ", '") + c + "'";
    if (std::find(in_holes.begin(), in_holes.end(), c) != in_holes.end()) out += " (in a hole)";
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
  // Every tree prints: a program that parses and is refused is as broken as one garbled.
  auto once = format(source);
  if (!once) return broken("run 1 fails: " + once.error() + "\n" + texts(source, nullptr, nullptr));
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
