// The std.string methods of case, trimming, filling and classification: capitalize,
// title, swapcase, eq_ignore_case, trim_start, trim_end, pad_start, pad_end, center,
// zfill, is_digit, is_alpha, is_alnum, is_space, is_ascii, is_upper and is_lower.
#include "string/string_methods.h"
#include "runtime/builtins/text.h"
#include "support/unicode.h"

namespace vemo {
namespace {

// How one character is changed; `Keep` copies its bytes.
enum class Mapping : uint8_t { Upper, Lower, Keep };

// One character, mapped on its own; ill-formed bytes are kept as they are.
void append_char(std::string& out, std::string_view bytes, char32_t c, Mapping mapping) {
  // Decoding gives the replacement character both for ill-formed bytes and for a real U+FFFD in
  // the text. Only the source bytes tell them apart: the three compared here are the UTF-8 form of
  // U+FFFD.
  bool ill_formed = c == kReplacementChar && bytes != "\xEF\xBF\xBD";
  if (mapping == Mapping::Keep || ill_formed) {
    out.append(bytes);
  } else if (mapping == Mapping::Upper) {
    append_upper_char(out, c);
  } else {
    append_lower_char(out, c);
  }
}

// The text with each character mapped as `choose` decides from the character alone and
// the state it keeps.
template <class Choose>
std::string map_chars(std::string_view text, Choose choose) {
  std::string out;
  // This is only a first guess at the size, since a mapping can lengthen the text.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // `utf8_decode` moves `i` past the character, so the start is kept to cut out its source
    // bytes. `choose` runs once for each character, in text order, and a callback with state such
    // as the one in `string_title` depends on that.
    size_t start = i;
    char32_t c = utf8_decode(text, i);
    append_char(out, text.substr(start, i - start), c, choose(c));
  }
  return out;
}

// Shared by trim_start and trim_end: exactly one of the two flags given to `trim_text` is true.
// The charset is an optional second argument, read by `charset_arg`.
Expected<Value> trim_one_end(const BuiltinClosure& self, const Value* args, size_t argc, bool at_start) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  auto charset = charset_arg(args, argc, self.name);
  if (!charset) return error_text(std::move(charset).error());
  return Value::string(trim_text(*text, *charset, at_start, !at_start));
}

// The first `count` characters of the fill repeated from its start, as bytes.
Expected<std::string> filler(std::string_view name, std::string_view fill, uint64_t count) {
  // The fill must not be empty, or the division below would be by zero; `pad` returns before
  // calling with an empty one. For fill "ab" and count 3, a round has 2 characters, so there is 1
  // round and a tail of 1 character, which gives "aba".
  const uint64_t per_round = utf8_length(fill);
  const uint64_t rounds = count / per_round;
  // `count % per_round` is in characters, while the tail is the byte offset where that many
  // characters end, so a multi-byte character is never cut in half.
  const size_t tail = utf8_skip(fill, 0, count % per_round);
  uint64_t size = 0;
  // The width comes from the script and can be near the largest integer, so the byte size is
  // computed with overflow checks and tested against the limit before memory is reserved.
  if (__builtin_mul_overflow(rounds, fill.size(), &size) || __builtin_add_overflow(size, tail, &size))
    return error_text(text_too_large_text(name));
  if (auto ok = check_text_size(name, size); !ok) return error_text(std::move(ok).error());
  std::string out;
  out.reserve(size);
  for (uint64_t r = 0; r < rounds; ++r) out.append(fill);
  out.append(fill.substr(0, tail));
  return out;
}

// Where the fill goes; `Both` centers the text.
enum class Side : uint8_t { Start, End, Both };

// Pads to a width counted in characters, not bytes. Text that is already wide enough, or an empty
// fill, returns the first argument unchanged.
Expected<Value> pad(const BuiltinClosure& self, const Value* args, size_t argc, Side side) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  auto width = int_at(args, argc, 2, self.name);
  if (!width) return error_text(std::move(width).error());
  std::string_view fill = " ";
  // Only a missing third argument means a space; an explicit null is an error.
  if (argc >= 3) {
    auto given = string_arg(args, argc, 2, self.name);
    if (!given) return error_text(std::move(given).error());
    fill = *given;
  }
  const uint64_t n = utf8_length(*text);
  // A negative width counts as 0, which also keeps the conversion to unsigned from turning it into
  // a huge number.
  const uint64_t wanted = *width > 0 ? static_cast<uint64_t>(*width) : 0;
  if (n >= wanted || fill.empty()) return args[0];
  const uint64_t missing = wanted - n;
  // When centering, an odd character goes to the end: "ab" at width 5 misses 3, so 1 goes in front
  // and 2 behind.
  const uint64_t front = side == Side::Start ? missing : side == Side::Both ? missing / 2 : 0;
  auto before = filler(self.name, fill, front);
  if (!before) return error_text(std::move(before).error());
  // The fill starts afresh on this side instead of going on from the front part: "x" at width 6
  // with "ab" becomes "ab", "x", "aba".
  auto after = filler(self.name, fill, missing - front);
  if (!after) return error_text(std::move(after).error());
  // Each side passed the size check alone, but the sum with the text may still exceed the limit.
  if (auto ok = check_text_size(self.name, before->size() + text->size() + after->size()); !ok)
    return error_text(std::move(ok).error());
  std::string out = std::move(*before);
  out.append(*text);
  out.append(*after);
  return Value::string(std::move(out));
}

// Shared loop of the classification methods that test decoded characters. It stops at the first
// character that fails, and empty text gives false rather than true.
template <class Qualifies>
Expected<Value> every_char(const BuiltinClosure& self, const Value* args, size_t argc, Qualifies qualifies) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  if (text->empty()) return Value::boolean(false);
  // The loop has no step of its own: `utf8_decode` in the condition moves `i` forward.
  for (size_t i = 0; i < text->size();)
    if (!qualifies(utf8_decode(*text, i))) return Value::boolean(false);
  return Value::boolean(true);
}

// True when some character is of the wanted case and none of the other.
Expected<Value> all_cased_as(const BuiltinClosure& self, const Value* args, size_t argc, bool upper) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  bool seen = false;
  for (size_t i = 0; i < text->size();) {
    char32_t c = utf8_decode(*text, i);
    // Characters without case neither fail nor count, so "ABC 123" is upper but "123" is not,
    // because `seen` stays false.
    if (upper ? is_lowercase(c) : is_uppercase(c)) return Value::boolean(false);
    seen = seen || (upper ? is_uppercase(c) : is_lowercase(c));
  }
  return Value::boolean(seen);
}

}  // namespace

// Maps the first character to upper case and lowers everything after it.
Expected<Value> string_capitalize(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  if (text->empty()) return args[0];
  size_t rest = 0;
  char32_t first = utf8_decode(*text, rest);
  std::string out;
  // `rest` is now the byte length of the first character. Its upper case may be longer than one
  // character: "ßa" gives "SSa".
  append_char(out, text->substr(0, rest), first, Mapping::Upper);
  // The remainder is lowered as a text, not character by character, so rules that look at
  // neighbours apply: "ΣΑΣ" ends in the final form "ς".
  out.append(to_lower_text(text->substr(rest)));
  return Value::string(std::move(out));
}

// Only whitespace starts a new word, so "hello-world" becomes "Hello-world". The first character
// of a word uses up the start even when it has no case: in "1st" the "1" takes it and "st" stays
// lower.
Expected<Value> string_title(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  bool word_start = true;
  return Value::string(map_chars(*text, [&](char32_t c) {
    if (is_unicode_whitespace(c)) {
      word_start = true;
      return Mapping::Keep;
    }
    bool first = word_start;
    word_start = false;
    return first ? Mapping::Upper : Mapping::Lower;
  }));
}

// Characters that are neither upper nor lower case, such as digits or the titlecase "ǅ", are kept.
// Each is mapped on its own, so a closing "Σ" becomes "σ", not the final form.
Expected<Value> string_swapcase(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  return Value::string(map_chars(*text, [](char32_t c) {
    if (is_uppercase(c)) return Mapping::Lower;
    if (is_lowercase(c)) return Mapping::Upper;
    return Mapping::Keep;
  }));
}

Expected<Value> string_eq_ignore_case(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  auto other = string_arg(args, argc, 1, self.name);
  if (!other) return error_text(std::move(other).error());
  // Compares lowercase forms, which is not full case folding: "Straße" and "STRASSE" differ, since
  // lowering leaves "ß" as it is.
  return Value::boolean(to_lower_text(*text) == to_lower_text(*other));
}

Expected<Value> string_trim_start(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  return trim_one_end(self, args, argc, true);
}

Expected<Value> string_trim_end(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  return trim_one_end(self, args, argc, false);
}

Expected<Value> string_pad_start(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  return pad(self, args, argc, Side::Start);
}

Expected<Value> string_pad_end(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  return pad(self, args, argc, Side::End);
}

Expected<Value> string_center(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  return pad(self, args, argc, Side::Both);
}

// Fills with zeros to a width in characters. "-42" at width 5 has 3 characters, so 2 zeros go in
// after the sign: "-0042".
Expected<Value> string_zfill(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  auto width = int_at(args, argc, 2, self.name);
  if (!width) return error_text(std::move(width).error());
  const auto n = static_cast<int64_t>(utf8_length(*text));
  // Also covers a negative width, and makes the difference below positive.
  if (n >= *width) return args[0];
  const auto zeros = static_cast<uint64_t>(*width - n);
  // Checked before reserving, as the width may be as large as an integer can be.
  if (auto ok = check_text_size(self.name, zeros + text->size()); !ok) return error_text(std::move(ok).error());
  // A sign stays in front of the zeros and counts toward the width.
  size_t sign = !text->empty() && (text->front() == '+' || text->front() == '-') ? 1 : 0;
  std::string out;
  out.reserve(zeros + text->size());
  out.append(text->substr(0, sign));
  out.append(zeros, '0');
  out.append(text->substr(sign));
  return Value::string(std::move(out));
}

Expected<Value> string_is_digit(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  // `is_numeric` accepts more than 0 to 9: "²" and "Ⅻ" count as well.
  return every_char(self, args, argc, [](char32_t c) { return is_numeric(c); });
}

Expected<Value> string_is_alpha(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  return every_char(self, args, argc, [](char32_t c) { return is_alphabetic(c); });
}

Expected<Value> string_is_alnum(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  return every_char(self, args, argc, [](char32_t c) { return is_alphabetic(c) || is_numeric(c); });
}

Expected<Value> string_is_space(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  return every_char(self, args, argc, [](char32_t c) { return is_unicode_whitespace(c); });
}

Expected<Value> string_is_ascii(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  // Bytes, not decoded characters: an ill-formed byte is never ASCII either.
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  if (text->empty()) return Value::boolean(false);
  for (char c : *text)
    if (static_cast<unsigned char>(c) >= 0x80) return Value::boolean(false);
  return Value::boolean(true);
}

Expected<Value> string_is_upper(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  return all_cased_as(self, args, argc, true);
}

Expected<Value> string_is_lower(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  return all_cased_as(self, args, argc, false);
}

}  // namespace vemo
