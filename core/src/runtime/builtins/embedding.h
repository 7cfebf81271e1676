// The embedding made without any provider: character trigrams hashed into 64 buckets.
#pragma once

#include <string_view>
#include <vector>

namespace vemo {

inline constexpr size_t kLocalEmbeddingSize = 64;

// The lower-cased text's code point trigrams counted by bucket (a text of fewer than
// three code points marks the one bucket of all of them), scaled to unit length.
std::vector<float> local_text_embedding(std::string_view text);

}  // namespace vemo
