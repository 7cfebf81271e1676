// The one road from a pattern to RE2: std.re's expressions and the wildcards of fs.glob and
// fs.match are all written in the language's own pattern syntax and translated here, so
// flags, named groups, Unicode classes and fault texts are the same everywhere.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <re2/stringpiece.h>

namespace re2 {
class RE2;
}

namespace vemo {

class PatternVm;

// A compiled pattern, or the description of why it is none ("regex parse error:\n..." with
// the faulty span marked, or the size-limit text).
struct CompiledPattern {
  std::unique_ptr<re2::RE2> re;
  // Set when the pattern holds a Unicode \b or \B, whose word characters RE2 does not
  // know: this matches in its place (RE2 has still checked and measured the pattern).
  std::unique_ptr<PatternVm> vm;
  std::string fault;
  // Capture groups in the order of their opening parentheses, and the named ones' indexes.
  int groups = 0;
  std::unordered_map<std::string, int> names;

  CompiledPattern();
  CompiledPattern(CompiledPattern&&) noexcept;
  ~CompiledPattern();
  bool ok() const { return re != nullptr; }

  // The leftmost-first match that starts at or after `from`, the whole subject being the
  // context of anchors and boundaries; fills `groups[0..n)` as RE2::Match does.
  bool match(std::string_view subject, size_t from, re2::StringPiece* groups, int n) const;
};

CompiledPattern compile_pattern(std::string_view pattern);

// The RE2 text of a pattern, or the fault description with `ok` false. For tests and the
// translators' callers that only need the text.
struct PatternTranslation {
  bool ok = false;
  std::string text;
  int groups = 0;
  std::unordered_map<std::string, int> names;
  // Of each \b and \B in `text`, in order: whether its word characters are Unicode's.
  std::vector<bool> boundaries;
};
PatternTranslation translate_pattern(std::string_view pattern);

// "^...$" for fs.glob: "*" and "?" stay within one component, "**/" spans levels.
std::string glob_to_regex(std::string_view pattern);
// "^...$" for fs.match: "*" and "?" cross "/".
std::string match_to_regex(std::string_view pattern);

}  // namespace vemo
