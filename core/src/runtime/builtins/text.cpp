/*
 * Searches, splits, trims, reverses, joins and replaces UTF-8 text held in string views, for the
 * builtins that check arguments and wrap the results. Forward splitting and replacing rest on
 * find_text and count_matches, and splitting from the right on ReverseSearch; offsets are in bytes
 * throughout. Where the result's size can be known, it is worked out and checked against the size
 * limit before memory is taken, and the text is then written in one pass. Pieces become values
 * through text_piece, which draws on a table built at first use, the only state shared between
 * calls.
 */
#include "runtime/builtins/text.h"

#include <string.h>  // memmem, memrchr

#include <cstring>

#include <algorithm>

#include "runtime/binary_op.h"
#include "runtime/value_text.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// One shared String per ASCII character and one empty String: splitting into characters
// or at adjacent separators allocates nothing for them, and copy on write keeps every
// holder's text its own.
const Value* shared_short_strings() {
  // A function-local static is initialized once even when several threads arrive together, so the
  // table needs no lock.
  static const Value* table = [] {
    auto* t = new Value[129];  // never freed: threads may still hold them at exit
    for (int i = 0; i < 128; ++i) t[i] = Value::string(std::string(1, static_cast<char>(i)));
    t[128] = Value::string(std::string());
    return t;
  }();
  return table;
}

// Copies a short text with a few fixed-size moves that may overlap: joining many short
// pieces costs no call per piece.
inline void copy_short(char* dst, const char* src, size_t n) {
  // The two moves start at the first byte and end at the last, overlapping in between. For n = 11
  // they cover bytes 0 to 7 and 3 to 10. Two moves of 8 reach at most 16 bytes, so a longer text
  // would keep a gap in the middle.
  if (n >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n > 0) {
    // Three single bytes cover lengths 1 to 3: for n = 2 the indices are 0, 1 and 1, for n = 3
    // they are 0, 1 and 2.
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

// Returns the position just past the copied text, so that calls can be chained. It writes exactly
// text.size() bytes, and the destination must have that much room.
inline char* put(char* dst, std::string_view text) {
  if (text.size() <= 16) {
    copy_short(dst, text.data(), text.size());
  } else {
    std::memcpy(dst, text.data(), text.size());
  }
  return dst + text.size();
}

// `bytes` is the encoding of `c`: the code point decides when there is no charset, the bytes when
// there is one. Looking for a longer character as a substring works because a whole UTF-8
// character cannot match in the middle of others.
bool qualifies(std::string_view bytes, char32_t c, std::optional<std::string_view> charset) {
  if (!charset) return is_unicode_whitespace(c);
  if (bytes.size() == 1) return !charset->empty() && memchr(charset->data(), bytes[0], charset->size()) != nullptr;
  return charset->find(bytes) != std::string_view::npos;
}

}  // namespace

Value text_piece(std::string_view text) {
  if (text.empty()) return shared_short_strings()[128];
  // The bound matters: a lone byte 0x80 would pick slot 128, the empty String, and higher ones
  // would read past the table.
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80)
    return shared_short_strings()[static_cast<unsigned char>(text[0])];
  return Value::string(text);
}

// The offset returned counts from the start of `text`, not from `from`. Starting exactly at the
// end is allowed, and an empty needle is then found there.
size_t find_text(std::string_view text, std::string_view needle, size_t from) {
  if (from > text.size()) return kNotFound;
  if (needle.empty()) return from;
  const char* base = text.data() + from;
  const size_t rest = text.size() - from;
  const void* hit = needle.size() == 1 ? memchr(base, needle[0], rest)
                                       : memmem(base, rest, needle.data(), needle.size());  // two-way: linear
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : kNotFound;
}

// `first` must be the offset of the first match, or kNotFound. The needle must not be empty, since
// the search moves on by its size; the callers here deal with empty ones beforehand.
uint64_t count_matches(std::string_view text, std::string_view needle, size_t first, uint64_t max_count) {
  uint64_t count = 0;
  if (first == kNotFound) return 0;
  if (needle.size() == 1) {
    count = static_cast<uint64_t>(std::count(text.begin() + static_cast<ptrdiff_t>(first), text.end(), needle[0]));
    return std::min(count, max_count);
  }
  // Matches do not overlap, because each search starts after the previous match: "aa" is found
  // twice in "aaaa", not three times.
  for (size_t at = first; at != kNotFound && count < max_count; at = find_text(text, needle, at + needle.size()))
    ++count;
  return count;
}

ReverseSearch::ReverseSearch(std::string_view needle) : needle_(needle) {
  // The searcher reads the needle from its last byte to its first, through iterators into the
  // caller's bytes, which must therefore outlive this object.
  if (needle.size() >= 2) searcher_.emplace(Backwards(needle.data() + needle.size()), Backwards(needle.data()));
}

// Finds the last match that lies wholly before `end` and returns where it starts. An `end` beyond
// the text is taken as the text's length.
size_t ReverseSearch::before(std::string_view text, size_t end) const {
  if (end > text.size()) end = text.size();
  if (needle_.empty()) return end;
  if (needle_.size() > end) return kNotFound;
  if (needle_.size() == 1) {
    const void* hit = memrchr(text.data(), needle_[0], end);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : kNotFound;
  }
  // Boyer-Moore over the reversed text: the first match it meets ends last.
  Backwards first(text.data() + end), last(text.data());
  // In reversed order the match's end is its start in the text. For "ab" in "abcab" with `end` 5,
  // the match covers the first two reversed bytes, and its end maps back to 5 - 2 = 3.
  auto [match_begin, match_end] = (*searcher_)(first, last);
  if (match_begin == last) return kNotFound;
  return static_cast<size_t>(match_end.base() - text.data());
}

std::vector<Value> chars_of(std::string_view text) {
  std::vector<Value> out;
  out.reserve(utf8_length(text));
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    // utf8_decode moves `i` past one character; its return value is not needed, only the distance
    // moved.
    utf8_decode(text, i);
    out.push_back(text_piece(text.substr(start, i - start)));
  }
  return out;
}

std::string reverse_chars(std::string_view text) {
  // Characters move whole: each is copied to the mirrored place of the output.
  std::string out(text.size(), '\0');
  // `w` falls from the end as `i` rises. For "aé", three bytes, "a" lands at 2 and the two bytes
  // of "é" at 0.
  size_t w = text.size();
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    utf8_decode(text, i);
    w -= i - start;
    std::memcpy(out.data() + w, text.data() + start, i - start);
  }
  return out;
}

std::vector<Value> split_text(std::string_view text, std::string_view separator, std::optional<int64_t> limit) {
  if (separator.empty()) return chars_of(text);
  // A limit counts cuts, not pieces, so 0 leaves the text in one piece. A missing or negative
  // limit becomes a number of cuts that no text can use up.
  uint64_t cuts = limit && *limit >= 0 ? static_cast<uint64_t>(*limit) : UINT64_MAX;
  std::vector<Value> out;
  // Counting first sizes the list once: growing a long one step by step copies it and
  // touches fresh memory each time, which costs more than the second search.
  out.reserve(count_matches(text, separator, find_text(text, separator), cuts) + 1);
  size_t from = 0;
  for (; cuts > 0; --cuts) {
    size_t at = find_text(text, separator, from);
    if (at == kNotFound) break;
    out.push_back(text_piece(text.substr(from, at - from)));
    from = at + separator.size();
  }
  // The rest is added even when it is empty, so "a," gives "a" and "", and an empty text gives one
  // empty piece. With limit 1, "a,b,c" gives "a" and "b,c".
  out.push_back(text_piece(text.substr(from)));
  return out;
}

// Cuts from the right, so a limit keeps the left part whole: "a,b,c" with limit 1 gives "a,b" and
// "c". Overlapping matches also fall differently: "aaa" cut at "aa" gives "a" and "" here, but ""
// and "a" in split_text.
std::vector<Value> rsplit_text(std::string_view text, std::string_view separator, std::optional<int64_t> limit) {
  if (separator.empty()) return chars_of(text);
  uint64_t cuts = limit && *limit >= 0 ? static_cast<uint64_t>(*limit) : UINT64_MAX;
  std::vector<Value> out;
  // Matches from the left are as many as from the right, give or take overlaps: a size
  // to reserve.
  out.reserve(count_matches(text, separator, find_text(text, separator), cuts) + 1);
  ReverseSearch search(separator);
  size_t end = text.size();
  for (; cuts > 0; --cuts) {
    size_t at = search.before(text, end);
    if (at == kNotFound) break;
    out.push_back(text_piece(text.substr(at + separator.size(), end - at - separator.size())));
    // The next match must end where this separator starts, or earlier, which keeps the pieces from
    // overlapping.
    end = at;
  }
  out.push_back(text_piece(text.substr(0, end)));
  // The pieces were gathered last to first.
  std::reverse(out.begin(), out.end());
  return out;
}

Expected<std::optional<int64_t>> limit_arg(const Value* args, size_t argc, size_t index, std::string_view name) {
  // Only an argument that was not passed counts as no limit; a null that was passed is rejected
  // below like any other value that is not an Int.
  if (argc <= index) return std::optional<int64_t>();
  if (!args[index].is_int())
    return error_text(std::string(name) + " limit must be an integer, got " + std::string(type_name(args[index])));
  return std::optional<int64_t>(args[index].as_int());
}

// The result is a view into `text`, so nothing is copied and it lives no longer than the text
// does.
std::string_view trim_text(std::string_view text, std::optional<std::string_view> charset, bool at_start,
                           bool at_end) {
  size_t begin = 0, end = text.size();
  if (at_start) {
    while (begin < end) {
      size_t next = begin;
      char32_t c = utf8_decode(text, next);
      if (!qualifies(text.substr(begin, next - begin), c, charset)) break;
      begin = next;
    }
  }
  if (at_end) {
    // Stopping at `begin` keeps this pass out of what the first one removed. If every character
    // qualified there, `begin` equals `end` and the result is empty.
    while (end > begin) {
      size_t start = utf8_char_start_before(text, end);
      size_t i = start;
      char32_t c = utf8_decode(text, i);
      if (!qualifies(text.substr(start, end - start), c, charset)) break;
      end = start;
    }
  }
  return text.substr(begin, end - begin);
}

// The view returned points into the argument's own text, so that argument must stay in place while
// the charset is used.
Expected<std::optional<std::string_view>> charset_arg(const Value* args, size_t argc, std::string_view name) {
  if (argc < 2) return std::optional<std::string_view>();
  if (!args[1].is_string())
    return error_text(std::string(name) + " charset must be a string, got " + std::string(type_name(args[1])));
  return std::optional<std::string_view>(args[1].as_string());
}

std::optional<std::string_view> LineIterator::next_line() {
  // A newline ends a line and does not open another: "a\n" gives one line, and an empty text gives
  // none.
  if (pos_ >= text_.size()) return std::nullopt;
  size_t start = pos_;
  const void* hit = memchr(text_.data() + start, '\n', text_.size() - start);
  if (!hit) {
    // The last line may lack a newline. It is returned as it stands, with a trailing '\r' if it
    // has one.
    pos_ = text_.size();
    return text_.substr(start);
  }
  size_t nl = static_cast<size_t>(static_cast<const char*>(hit) - text_.data());
  pos_ = nl + 1;
  // One '\r' before the newline belongs to the line break. The test against `start` keeps an empty
  // line from looking at a byte of the line before it.
  size_t end = nl > start && text_[nl - 1] == '\r' ? nl - 1 : nl;
  return text_.substr(start, end - start);
}

Expected<Value> join_values(std::string_view name, const ListArg& list, std::string_view separator) {
  const size_t n = list.size();
  std::string out;
  // Returning here also keeps n - 1 below from wrapping around.
  if (n == 0) return Value::string(std::move(out));
  if (!list.is_range()) {
    const std::vector<Value>& items = list.items();
    // Adds up the separators and the String elements. That is the exact size if all are Strings,
    // and otherwise a lower bound, which still serves for the early check and the reservation.
    uint64_t size = static_cast<uint64_t>(separator.size()) * (n - 1);
    bool all_strings = true;
    for (const Value& e : items) {
      if (e.is_string()) {
        size += e.as_string().size();
      } else {
        all_strings = false;
      }
    }
    if (auto ok = check_text_size(name, size); !ok) return error_text(std::move(ok).error());
    if (all_strings) {
      // The exact size is known: write through a cursor straight into the result, with
      // room to spare for 16-byte moves, instead of appending.
      char* start = nullptr;
      Value joined = Value::string_to_fill(static_cast<size_t>(size), &start, 16);
      char* w = start;
      // The padded copy lets each separator be written as a fixed 16 bytes without reading past
      // the end of the real one.
      char short_separator[16] = {};
      const bool is_short = separator.size() <= 16;
      if (is_short) std::memcpy(short_separator, separator.data(), separator.size());
      w = put_string_text(w, items[0].as_string());
      for (size_t i = 1; i < n; ++i) {
        if (is_short) {
          // For ", " this writes 16 bytes but advances by 2, and what follows overwrites the
          // padding. Near the end of the text the surplus falls into the 16 spare bytes asked for
          // above.
          std::memcpy(w, short_separator, 16);
          w += separator.size();
        } else {
          w = put(w, separator);
        }
        w = put_string_text(w, items[i].as_string());
      }
      start[size] = '\0';
      return joined;
    }
    out.reserve(size);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out.append(separator);
      const Value& e = items[i];
      if (e.is_string()) {
        out.append(e.as_string());
      } else {
        append_display(out, e);
        if (out.size() > kMaxTextBytes) return error_text(text_too_large_text(name));
      }
    }
    return Value::string(std::move(out));
  }
  // A range joins its Ints one by one: no list of them is built.
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out.append(separator);
    append_display(out, list.at(i));
    // The size of a range's text is not known beforehand, so the limit is tested after each
    // element and the work stops at the first excess.
    if (out.size() > kMaxTextBytes) return error_text(text_too_large_text(name));
  }
  return Value::string(std::move(out));
}

Expected<std::string> replace_text(std::string_view name, std::string_view text, std::string_view from,
                                   std::string_view to, uint64_t max_count) {
  std::string out;
  if (from.empty()) {
    // The boundaries are the start and the end of every character.
    uint64_t boundaries = std::min<uint64_t>(max_count, utf8_length(text) + 1);
    uint64_t size = 0;
    if (__builtin_mul_overflow(boundaries, to.size(), &size) || __builtin_add_overflow(size, text.size(), &size))
      return error_text(text_too_large_text(name));
    if (auto ok = check_text_size(name, size); !ok) return error_text(std::move(ok).error());
    out.reserve(size);
    size_t i = 0;
    // Replacing "" in "ab" with "-" gives "-a-b-", from three boundaries. With max_count 1 only
    // the first is used, and the append after the loop adds the rest: "-ab".
    for (uint64_t done = 0; done < boundaries; ++done) {
      out.append(to);
      if (i >= text.size()) break;
      size_t start = i;
      utf8_decode(text, i);
      out.append(text.substr(start, i - start));
    }
    out.append(text.substr(i));
    return out;
  }
  size_t at = find_text(text, from, 0);
  if (at == kNotFound) return std::string(text);
  // Counted first, the result is sized once and written through a cursor: growing a
  // large text step by step copies it and touches fresh memory each time.
  const uint64_t matches = count_matches(text, from, at, max_count);
  uint64_t size = text.size();
  // The sizes are unsigned, so growth and shrinkage are computed apart. The subtraction cannot go
  // below zero, since matches do not overlap and together fit in the text. Replacing "--" with "+"
  // in "a--b" gives 4 - 1 = 3.
  if (to.size() >= from.size()) {
    uint64_t growth = 0;
    if (__builtin_mul_overflow(matches, to.size() - from.size(), &growth) ||
        __builtin_add_overflow(size, growth, &size))
      return error_text(text_too_large_text(name));
  } else {
    size -= matches * (from.size() - to.size());
  }
  if (auto ok = check_text_size(name, size); !ok) return error_text(std::move(ok).error());
  out.resize(size);
  char* w = out.data();
  size_t pos = 0;
  for (uint64_t done = 0; done < matches; ++done) {
    // The inner call copies the stretch before the match, the outer one the replacement. `at`
    // already holds the first match when the loop begins.
    w = put(put(w, text.substr(pos, at - pos)), to);
    pos = at + from.size();
    // No search follows the last replacement, so the remaining text is not scanned for a match
    // that would go unused.
    if (done + 1 < matches) at = find_text(text, from, pos);
  }
  put(w, text.substr(pos));
  return out;
}

std::string text_too_large_text(std::string_view name) {
  return std::string(name) + ": the result would be too large";
}

// A size equal to kMaxTextBytes still passes. The answer is either true or an error, so callers
// test the Expected and not the bool.
Expected<bool> check_text_size(std::string_view name, uint64_t bytes) {
  if (bytes > kMaxTextBytes) return error_text(text_too_large_text(name));
  return true;
}

}  // namespace vemo
