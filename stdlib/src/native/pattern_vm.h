// Matching for the patterns RE2 cannot answer alone: its \b and \B know only ASCII word
// characters. A Pike VM over the front end's translated text: all threads advance
// together over the subject, one character at a time, so the time stays linear in the
// subject's length times the pattern's, and the threads keep the order a backtracking
// engine would try them in, so the match found is RE2's leftmost-first one.
#pragma once

#include <re2/stringpiece.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "native/code_point_ranges.h"

namespace vemo {

class PatternVm {
 public:
  struct Program;

  // `text` is RE2 syntax as the front end writes it; `unicode_boundaries` says of each \b
  // and \B in it, in order, whether its word characters are `word` or the ASCII ones.
  // Null when the program would hold more than `max_instructions`.
  static std::unique_ptr<PatternVm> compile(std::string_view text, const std::vector<bool>& unicode_boundaries,
                                            const CodePointRanges& word, size_t max_instructions);

  explicit PatternVm(std::unique_ptr<Program> program);
  ~PatternVm();

  // RE2::Match's unanchored search: the leftmost-first match that starts at or after
  // `from`, with the whole subject as the context of anchors and boundaries. Fills
  // `groups[0..n)`; a group that took no part gets a null data pointer.
  bool match(std::string_view subject, size_t from, re2::StringPiece* groups, int n) const;

 private:
  std::unique_ptr<Program> program_;
};

// The code points equal to some member of `set` under simple case folding, as RE2's (?i)
// matches them.
CodePointRanges case_folded(const CodePointRanges& set);

}  // namespace vemo
