// The cl100k_base byte-pair encoding, for counting the tokens a language model sees.
// One tokenizer per process, built from the linked-in vocabulary on first use and then
// shared read-only by every thread. Special-token markers are ordinary text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/expected.h"

namespace vemo {

// The number of tokens of `text`; fails only when the vocabulary cannot be read.
Expected<size_t> cl100k_token_count(std::string_view text);

// The vocabulary file as linked into the program.
std::span<const unsigned char> cl100k_vocabulary_data();

}  // namespace vemo
