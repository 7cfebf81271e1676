/*
 * Splits a text into word views at Unicode white space and joins them again into overlapping
 * windows; the views from split_words point into the caller's text and must not outlive it.
 */
#include "rag/chunking.h"

#include <algorithm>

#include "support/utf8.h"

namespace vemo {

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    // Decoding moves i past the character, so a word's end has to come from the offset taken
    // before it.
    const size_t at = i;
    const char32_t c = utf8_decode(text, i);
    if (is_unicode_whitespace(c)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::vector<std::string> chunk_words(std::string_view text, size_t size, size_t overlap) {
  const std::vector<std::string_view> words = split_words(text);
  std::vector<std::string> chunks;
  const size_t step = size - overlap;
  for (size_t start = 0; start < words.size(); start += step) {
    const size_t end = std::min(start + size, words.size());
    std::string chunk;
    for (size_t w = start; w < end; ++w) {
      if (w > start) chunk += ' ';
      chunk += words[w];
    }
    chunks.push_back(std::move(chunk));
    // Without this stop, four words with size 4 and overlap 3 would also yield "b c d", "c d" and
    // "d", which the first window already holds.
    if (end == words.size()) break;
  }
  return chunks;
}

}  // namespace vemo
