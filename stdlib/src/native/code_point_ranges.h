// Sets of code points as ranges, shared by the pattern front end and its matcher.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace vemo {

inline constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// Sorted, disjoint, non-adjacent code point ranges.
using CodePointRanges = std::vector<std::pair<uint32_t, uint32_t>>;

// Any ranges sorted, with overlapping and adjacent ones joined.
CodePointRanges normalized(CodePointRanges r);
CodePointRanges complement(const CodePointRanges& a);

}  // namespace vemo
