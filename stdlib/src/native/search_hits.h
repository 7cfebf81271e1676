// A match of a similarity search as `std.db` and `std.rag` hand it to scripts.
#pragma once

#include <string>
#include <vector>

#include "runtime/value.h"

namespace vemo {

struct SearchHit {
  std::string id;
  std::string text;
  float score = 0.0f;
};

// The hits in their order, each a map with "id", "text" and "score".
Value search_hits_value(const std::vector<SearchHit>& hits);

}  // namespace vemo
