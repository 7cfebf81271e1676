// Cutting a text into overlapping windows of words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// The words of `text` between runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text);

// Windows of `size` words, each starting `size - overlap` words after the one before
// (overlap < size), joined by single spaces; the last window ends with the last word.
std::vector<std::string> chunk_words(std::string_view text, size_t size, size_t overlap);

}  // namespace vemo
