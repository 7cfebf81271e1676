// The std.string methods that search, cut and remove: contains, index_of, last_index_of,
// count, replace_first, trim_prefix, trim_suffix, rsplit, partition, rpartition and
// split_whitespace.
#include "string/string_methods.h"
#include "runtime/builtins/text.h"

namespace vemo {
namespace {

// Searches a text for a second one and reports, counts, cuts or removes what it finds. Most
// methods fetch both through two_texts; the two partition methods go through partition_args, which
// also refuses an empty separator. A search yields a byte offset or kNotFound: slicing uses the
// offset directly, while the index methods convert it with char_position. TwoTexts holds views, so
// the argument strings have to stay alive until the result has been built.
struct TwoTexts {
  std::string_view text;
  std::string_view other;
};

// Checks the arguments in order, so when both are wrong the error is about the first.
Expected<TwoTexts> two_texts(const Value* args, size_t argc, std::string_view name) {
  auto text = string_arg(args, argc, 0, name);
  if (!text) return error_text(std::move(text).error());
  auto other = string_arg(args, argc, 1, name);
  if (!other) return error_text(std::move(other).error());
  return TwoTexts{*text, *other};
}

Value three_pieces(std::string_view a, std::string_view b, std::string_view c) {
  return Value::list({Value::string(a), Value::string(b), Value::string(c)});
}

// The separator is looked at only once both texts have been read; an earlier error passes through
// unchanged.
Expected<TwoTexts> partition_args(const Value* args, size_t argc, std::string_view name) {
  auto texts = two_texts(args, argc, name);
  if (texts && texts->other.empty()) return error_text(std::string(name) + " separator must be non-empty");
  return texts;
}

}  // namespace

Expected<Value> string_contains(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto t = two_texts(args, argc, self.name);
  if (!t) return error_text(std::move(t).error());
  return Value::boolean(find_text(t->text, t->other) != kNotFound);
}

Expected<Value> string_index_of(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto t = two_texts(args, argc, self.name);
  if (!t) return error_text(std::move(t).error());
  size_t at = find_text(t->text, t->other);
  // In "héllo" the first "l" is at byte 3, and char_position turns that into 2. The kNotFound test
  // comes first because it is a marker, not an offset.
  return Value::integer(at == kNotFound ? -1 : char_position(t->text, at));
}

Expected<Value> string_last_index_of(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto t = two_texts(args, argc, self.name);
  if (!t) return error_text(std::move(t).error());
  // Starts at the end of the text and looks backwards: in "héllo" it finds the "l" at byte 4,
  // which is reported as 3.
  size_t at = ReverseSearch(t->other).before(t->text, t->text.size());
  return Value::integer(at == kNotFound ? -1 : char_position(t->text, at));
}

Expected<Value> string_count(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto t = two_texts(args, argc, self.name);
  if (!t) return error_text(std::move(t).error());
  // An empty needle counts as 0 matches and never reaches the search.
  if (t->other.empty()) return Value::integer(0);
  // The first match is located here and passed in; it is kNotFound when there is none, so
  // count_matches has to accept that value.
  uint64_t count = count_matches(t->text, t->other, find_text(t->text, t->other), UINT64_MAX);
  return Value::integer(static_cast<int64_t>(count));
}

Expected<Value> string_replace_first(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto t = two_texts(args, argc, self.name);
  if (!t) return error_text(std::move(t).error());
  auto to = string_arg(args, argc, 2, self.name);
  if (!to) return error_text(std::move(to).error());
  auto out = replace_text(self.name, t->text, t->other, *to, 1);
  if (!out) return error_text(std::move(out).error());
  return Value::string(std::move(*out));
}

Expected<Value> string_trim_prefix(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto t = two_texts(args, argc, self.name);
  if (!t) return error_text(std::move(t).error());
  // Removes one occurrence at most: "aab" without the prefix "a" is "ab". An empty prefix matches
  // and removes nothing.
  if (!t->text.starts_with(t->other)) return Value::string(t->text);
  return Value::string(t->text.substr(t->other.size()));
}

Expected<Value> string_trim_suffix(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto t = two_texts(args, argc, self.name);
  if (!t) return error_text(std::move(t).error());
  if (!t->text.ends_with(t->other)) return Value::string(t->text);
  // The subtraction can't wrap, because ends_with has shown that the text is at least as long as
  // the suffix.
  return Value::string(t->text.substr(0, t->text.size() - t->other.size()));
}

Expected<Value> string_rsplit(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto t = two_texts(args, argc, self.name);
  if (!t) return error_text(std::move(t).error());
  // A third argument caps the cuts, which are taken from the right: "a,b,c" with limit 1 gives
  // "a,b" and "c".
  auto limit = limit_arg(args, argc, 2, self.name);
  if (!limit) return error_text(std::move(limit).error());
  return Value::list(rsplit_text(t->text, t->other, *limit));
}

Expected<Value> string_partition(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto t = partition_args(args, argc, self.name);
  if (!t) return error_text(std::move(t).error());
  size_t at = find_text(t->text, t->other);
  // Without a match the whole text goes first, so a caller still gets three pieces.
  if (at == kNotFound) return three_pieces(t->text, "", "");
  return three_pieces(t->text.substr(0, at), t->other, t->text.substr(at + t->other.size()));
}

Expected<Value> string_rpartition(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto t = partition_args(args, argc, self.name);
  if (!t) return error_text(std::move(t).error());
  size_t at = ReverseSearch(t->other).before(t->text, t->text.size());
  // Mirrors partition: without a match the whole text goes last. With a match the last separator
  // decides, so "k=v=w" gives "k=v", "=" and "w".
  if (at == kNotFound) return three_pieces("", "", t->text);
  return three_pieces(t->text.substr(0, at), t->other, t->text.substr(at + t->other.size()));
}

Expected<Value> string_split_whitespace(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  std::vector<Value> out;
  // Byte offset where the current word began, or kNotFound between words.
  size_t word = kNotFound;
  for (size_t i = 0; i < text->size();) {
    // Saved because decoding moves i past the character; a word ends where the space starts, not
    // after it. In " ab  c" the word set at 1 is closed at 3 as "ab", and the second space finds
    // no open word, so no empty piece is added.
    size_t start = i;
    bool space = is_unicode_whitespace(utf8_decode(*text, i));
    if (space && word != kNotFound) {
      out.push_back(Value::string(text->substr(word, start - word)));
      word = kNotFound;
    } else if (!space && word == kNotFound) {
      word = start;
    }
  }
  // A word that runs to the end has no space to close it. An empty or all-whitespace text leaves
  // none open and gives an empty list.
  if (word != kNotFound) out.push_back(Value::string(text->substr(word)));
  return Value::list(std::move(out));
}

}  // namespace vemo
