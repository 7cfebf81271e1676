/*
 * Sorts ranges and merges them in one pass, or inverts a set by emitting the gaps between its
 * ranges, which needs input already in that sorted, joined form.
 */
#include "native/code_point_ranges.h"

#include <algorithm>

namespace vemo {

CodePointRanges normalized(CodePointRanges r) {
  std::sort(r.begin(), r.end());
  CodePointRanges out;
  for (const auto& [lo, hi] : r) {
    // The + 1 also joins ranges that only touch: {0,4} then {5,9} gives {0,9}.
    if (!out.empty() && lo <= out.back().second + 1) {
      out.back().second = std::max(out.back().second, hi);
    } else {
      out.emplace_back(lo, hi);
    }
  }
  return out;
}

CodePointRanges complement(const CodePointRanges& a) {
  CodePointRanges out;
  uint32_t next = 0;
  for (const auto& [lo, hi] : a) {
    if (lo > next) out.emplace_back(next, lo - 1);
    next = hi + 1;
  }
  if (next <= kMaxCodePoint) out.emplace_back(next, kMaxCodePoint);
  return out;
}

}  // namespace vemo
