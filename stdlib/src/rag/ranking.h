// The hybrid ranking of retrieval: cosine similarity of the embeddings and the share of
// the query's words found in an entry, half each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "native/search_hits.h"
#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

// The distinct words of a text, lower-cased, each trimmed of what is neither a letter nor
// a digit at both ends; sorted, with no empty word.
std::vector<std::string> term_set(std::string_view text);

// The share of `query`'s terms that `text` has: 0 for a query without terms.
float keyword_share(const std::vector<std::string>& query_terms, std::string_view text);

// Orders hits best first; equal scores by id in byte order, then as they came.
void sort_hits(std::vector<SearchHit>& hits);

// The `k` best entries of an index (a list of maps with "id", "text" and "vec") for a
// query; the failure is the query's embedding's.
Expected<std::vector<SearchHit>> rank_entries(const std::vector<Value>& index, std::string_view query, size_t k);

// A map member as text: missing is empty, a String its own text, anything else its
// display text.
std::string map_field_text(const ValueMap& m, std::string_view key);

}  // namespace vemo
