/*
 * Builds the script value for search results: each hit becomes a fresh map, moved into a list
 * sized beforehand, its float score widened to double.
 */
#include "native/search_hits.h"

#include <utility>

#include "runtime/value_map.h"

namespace vemo {

Value search_hits_value(const std::vector<SearchHit>& hits) {
  std::vector<Value> out;
  out.reserve(hits.size());
  for (const SearchHit& hit : hits) {
    ValueMap m;
    m.set("id", Value::string(hit.id));
    m.set("text", Value::string(hit.text));
    m.set("score", Value::floating(static_cast<double>(hit.score)));
    out.push_back(Value::map(std::move(m)));
  }
  return Value::list(std::move(out));
}

}  // namespace vemo
