// What the embedding store and retrieval share: how a text becomes a vector, and how two
// vectors are scored against each other.
#pragma once

#include <cmath>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "support/expected.h"

namespace vemo {

// The provider's embedding through the installed hook table (its failure text as it
// stands), or the local trigram embedding when no table is installed.
Expected<std::vector<float>> embed_text_vector(std::string_view text);

// The dot product of a vector with itself, summed as dot_product sums.
float squared_length(std::span<const float> v);

// Eight running sums, each over every eighth component in index order, added up at the
// end: independent sums that run as vector instructions, where one sum would wait on
// each addition before the next. Every score of the store and of retrieval comes from
// here, so the same two vectors always score the same.
inline float dot_product(const float* a, const float* b, size_t n) {
  // Lane j of the pair holds the sum of components i with i % 8 == j.
  using Four = float __attribute__((vector_size(16)));
  Four low = {}, high = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Four a0, a1, b0, b1;
    std::memcpy(&a0, a + i, sizeof a0);
    std::memcpy(&a1, a + i + 4, sizeof a1);
    std::memcpy(&b0, b + i, sizeof b0);
    std::memcpy(&b1, b + i + 4, sizeof b1);
    low += a0 * b0;
    high += a1 * b1;
  }
  float sum = 0.0f;
  for (int j = 0; j < 4; ++j) sum += low[j];
  for (int j = 0; j < 4; ++j) sum += high[j];
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// Cosine similarity in single precision with the squared lengths already known: 0 for an
// empty query, vectors of different lengths, a zero vector, or a result that is not finite.
inline float cosine_score(std::span<const float> q, float qq, std::span<const float> e, float ee) {
  if (q.empty() || q.size() != e.size() || qq == 0.0f || ee == 0.0f) return 0.0f;
  float r = dot_product(q.data(), e.data(), q.size()) / (std::sqrt(qq) * std::sqrt(ee));
  return std::isfinite(r) ? r : 0.0f;
}

inline float cosine_score(std::span<const float> q, std::span<const float> e) {
  return cosine_score(q, squared_length(q), e, squared_length(e));
}

}  // namespace vemo
