// Walking the matches of a compiled pattern over a subject, and the replacement template.
#pragma once

#include <re2/stringpiece.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "native/patterns.h"

namespace vemo {

// The spans of one match: group 0 and the groups asked for; a group that took no part in
// the match has a null data pointer.
using MatchGroups = std::vector<re2::StringPiece>;

// Calls `each(groups)` for every match, left to right, without overlaps; an empty match
// where the previous one ended is skipped and the search goes on one character further.
// Stops early when `each` returns false.
template <class Each>
void for_each_match(const CompiledPattern& pattern, std::string_view subject, int groups, Each&& each) {
  MatchGroups m(static_cast<size_t>(groups) + 1);
  size_t pos = 0;
  size_t last_end = std::string_view::npos;
  while (pos <= subject.size()) {
    if (!pattern.match(subject, pos, m.data(), static_cast<int>(m.size()))) return;
    const size_t start = static_cast<size_t>(m[0].data() - subject.data());
    const size_t end = start + m[0].size();
    if (start == end && end == last_end) {
      if (pos >= subject.size()) return;
      // One character on, not one byte: a match never begins inside a character.
      ++pos;
      while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80) ++pos;
      continue;
    }
    if (!each(m)) return;
    pos = end;
    last_end = end;
  }
}

// A replacement template: literal text and references to groups ($1, ${name}, $$).
class ReplacementTemplate {
 public:
  ReplacementTemplate(std::string_view text, int groups, const std::unordered_map<std::string, int>& names);
  // The highest group the template inserts (0 when it inserts none).
  int highest_group() const { return highest_; }
  void append(std::string& out, const MatchGroups& m) const;

 private:
  struct Piece {
    std::string literal;
    int group = -1;  // -1: the literal
  };
  std::vector<Piece> pieces_;
  int highest_ = 0;
};

}  // namespace vemo
