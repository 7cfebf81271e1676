// Text operations shared by the global string builtins and the methods of std.string.
// Searches take linear time; positions and counts given to scripts are code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/builtins/args.h"
#include "runtime/value.h"
#include "support/expected.h"
#include "support/utf8.h"

namespace vemo {

inline constexpr size_t kNotFound = std::string_view::npos;

// The byte offset of the leftmost match of `needle` at or after `from`, or kNotFound;
// an empty needle matches at `from`.
size_t find_text(std::string_view text, std::string_view needle, size_t from = 0);

// The number of matches, at most `max_count`, found from the left without overlap from
// the match at `first` (a match, or kNotFound).
uint64_t count_matches(std::string_view text, std::string_view needle, size_t first, uint64_t max_count);

// Searches from the right with one needle, as often as wanted: `before` gives the start
// of the match that ends last at or before `end`, or kNotFound.
class ReverseSearch {
 public:
  explicit ReverseSearch(std::string_view needle);
  size_t before(std::string_view text, size_t end) const;

 private:
  using Backwards = std::reverse_iterator<const char*>;
  std::string_view needle_;
  std::optional<std::boyer_moore_searcher<Backwards>> searcher_;  // needles of two bytes or more
};

// The number of code points in front of byte offset `offset`.
inline int64_t char_position(std::string_view text, size_t offset) {
  return static_cast<int64_t>(utf8_length(text.substr(0, offset)));
}

// A String of the text. Pieces of split texts are often empty or one ASCII character:
// those share one payload each instead of allocating.
Value text_piece(std::string_view text);

// The text's code points as one-character Strings.
std::vector<Value> chars_of(std::string_view text);
// The code points in reverse order.
std::string reverse_chars(std::string_view text);

// Pieces between matches of `separator` from the left; with a limit of 0 or more, at
// most limit + 1 pieces, the last holding the rest. An empty separator gives the
// characters.
std::vector<Value> split_text(std::string_view text, std::string_view separator, std::optional<int64_t> limit);
// The same from the right, pieces still in text order.
std::vector<Value> rsplit_text(std::string_view text, std::string_view separator, std::optional<int64_t> limit);
// Argument `index`, when given, as a split limit: "{name} limit must be an integer, got {type}".
Expected<std::optional<int64_t>> limit_arg(const Value* args, size_t argc, size_t index, std::string_view name);

// The text without the qualifying characters at the chosen ends: White_Space ones, or
// with a charset those whose UTF-8 form occurs in it.
std::string_view trim_text(std::string_view text, std::optional<std::string_view> charset, bool at_start,
                           bool at_end);
// The optional second argument as a charset: "{name} charset must be a string, got {type}".
Expected<std::optional<std::string_view>> charset_arg(const Value* args, size_t argc, std::string_view name);

// Lines without their "\n" or "\r\n"; a final line ending adds no empty line.
class LineIterator {
 public:
  explicit LineIterator(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next_line();

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// The elements' texts (a String's own, any other value's display text) with the
// separator between neighbours.
Expected<Value> join_values(std::string_view name, const ListArg& list, std::string_view separator);

// The text with the first `max_count` matches of `from`, found from the left without
// overlap, replaced by `to`; an empty `from` matches at every character boundary.
Expected<std::string> replace_text(std::string_view name, std::string_view text, std::string_view from,
                                   std::string_view to, uint64_t max_count);

// "{name}: the result would be too large", for texts past the longest the language builds.
std::string text_too_large_text(std::string_view name);
// Refuses a text of `bytes` bytes with that error.
Expected<bool> check_text_size(std::string_view name, uint64_t bytes);

}  // namespace vemo
