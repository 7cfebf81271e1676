/*
 * Turns text into a vector, passing on a failed hook call rather than covering it with the local
 * embedding.
 */
#include "db/embedding.h"

#include "runtime/ai/ai_hooks.h"
#include "runtime/builtins/embedding.h"

namespace vemo {

Expected<std::vector<float>> embed_text_vector(std::string_view text) {
  if (auto hooked = ai_embed(text)) return std::move(*hooked);
  return local_text_embedding(text);
}

float squared_length(std::span<const float> v) { return dot_product(v.data(), v.data(), v.size()); }

}  // namespace vemo
