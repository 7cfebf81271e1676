/*
 * Scores index entries against a query by meaning and by shared words. The query is embedded and
 * reduced to its terms once; each map in the index then gets the mean of its cosine and its word
 * share, and the hits are sorted before the list is cut to k. Both sides of the word comparison go
 * through term_set, whose sorted output the binary search in keyword_share depends on.
 */
#include "rag/ranking.h"

#include <algorithm>

#include "db/embedding.h"
#include "runtime/value_map.h"
#include "runtime/value_text.h"
#include "rag/chunking.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace vemo {
namespace {

bool letter_or_digit(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

// The word without the characters that are neither letters nor digits at its ends.
std::string_view trim_word(std::string_view word) {
  // Only the ends are trimmed: "(well-known)" gives "well-known" and "e.g." gives "e.g". A word
  // with no letter or digit runs begin to its end and comes out empty.
  size_t begin = 0;
  while (begin < word.size()) {
    size_t next = begin;
    if (letter_or_digit(utf8_decode(word, next))) break;
    begin = next;
  }
  size_t end = begin;
  // Scans forward, since UTF-8 is decoded from the front, and remembers the end of the last letter
  // or digit seen.
  for (size_t i = begin; i < word.size();) {
    if (letter_or_digit(utf8_decode(word, i))) end = i;
  }
  return word.substr(begin, end - begin);
}

// An index entry's vector: numbers to single precision, anything else as 0.
std::vector<float> entry_vector(const ValueMap& entry) {
  std::vector<float> vec;
  const Value* v = entry.find("vec");
  if (!v || !v->is_list()) return vec;
  vec.reserve(v->as_list().size());
  for (const Value& x : v->as_list()) {
    if (x.is_float()) {
      vec.push_back(static_cast<float>(x.as_float()));
    } else if (x.is_int()) {
      vec.push_back(static_cast<float>(x.as_int()));
    } else {
      // The placeholder keeps the later numbers at their own positions in the vector.
      vec.push_back(0.0f);
    }
  }
  return vec;
}

}  // namespace

std::vector<std::string> term_set(std::string_view text) {
  // Lower-casing comes before trimming because it can add a mark: "İ" becomes an i with a
  // combining dot, which the trim then removes.
  const std::string lower = to_lower_text(text);
  std::vector<std::string> terms;
  for (std::string_view word : split_words(lower)) {
    std::string_view term = trim_word(word);
    if (!term.empty()) terms.emplace_back(term);
  }
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

float keyword_share(const std::vector<std::string>& query_terms, std::string_view text) {
  if (query_terms.empty()) return 0.0f;
  const std::vector<std::string> terms = term_set(text);
  size_t found = 0;
  for (const std::string& t : query_terms) found += std::binary_search(terms.begin(), terms.end(), t) ? 1 : 0;
  return static_cast<float>(found) / static_cast<float>(query_terms.size());
}

void sort_hits(std::vector<SearchHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
    if (a.score != b.score) return a.score > b.score;
    // Equal ids compare as neither less, and the stable sort leaves such hits in index order.
    return a.id < b.id;
  });
}

Expected<std::vector<SearchHit>> rank_entries(const std::vector<Value>& index, std::string_view query, size_t k) {
  auto q = embed_text_vector(query);
  if (!q) return ErrorText{std::move(q).error()};
  const float qq = squared_length(*q);
  const std::vector<std::string> query_terms = term_set(query);
  std::vector<SearchHit> hits;
  for (const Value& element : index) {
    // Elements that are not maps are passed over without an error, so a mixed list still ranks its
    // maps.
    if (!element.is_map()) continue;
    const ValueMap& entry = element.as_map();
    SearchHit hit{map_field_text(entry, "id"), map_field_text(entry, "text"), 0.0f};
    const std::vector<float> vec = entry_vector(entry);
    const float cos = cosine_score(*q, qq, vec, squared_length(vec));
    // The cosine lies between -1 and 1 and the share between 0 and 1, so scores run from -0.5 to
    // 1, give or take rounding. A cosine of 0.894 with no shared word gives 0.447.
    hit.score = (cos + keyword_share(query_terms, hit.text)) * 0.5f;
    hits.push_back(std::move(hit));
  }
  sort_hits(hits);
  if (hits.size() > k) hits.resize(k);
  return hits;
}

std::string map_field_text(const ValueMap& m, std::string_view key) {
  const Value* v = m.find(key);
  if (!v) return std::string();
  if (v->is_string()) return std::string(v->as_string());
  return display_value(*v);
}

}  // namespace vemo
