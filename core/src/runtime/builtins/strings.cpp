// The global string builtins: chars, lines, split, join, trim, upper, lower, replace,
// starts_with, ends_with, escape_html and index_of. The std.string methods of the first
// ten names are these same bodies under their own names.
#include <string.h>

#include <algorithm>

#include "runtime/builtins/bodies.h"
#include "runtime/builtins/text.h"
#include "runtime/value_compare.h"
#include "support/unicode.h"

namespace vemo {
namespace {

// The vector is taken by value and moved on, so a caller that passes a temporary or a moved vector
// hands its elements over without copying them.
Value string_list(std::vector<Value> items) { return Value::list(std::move(items)); }

// Names both types, because either side can be the unsuitable one: builtin_index_of uses this for
// a haystack it cannot search and for a needle that does not fit a String or Bytes haystack.
std::string unsupported_pair_text(const Value& haystack, const Value& needle) {
  return "index_of doesn't support " + std::string(type_name(haystack)) + " and " + std::string(type_name(needle));
}

}  // namespace

// A wrong or absent argument ends the call with the error string_arg made. The bodies below pass
// such errors on in the same way, one argument at a time, so the first bad argument decides the
// message.
Expected<Value> builtin_chars(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  return string_list(chars_of(*text));
}

Expected<Value> builtin_lines(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  std::vector<Value> out;
  // One more than the newlines is an upper bound on the lines. "a\nb" has one newline and two
  // lines, while "a\nb\n" reserves three places and fills two.
  out.reserve(static_cast<size_t>(std::count(text->begin(), text->end(), '\n')) + 1);
  LineIterator lines(*text);
  while (auto line = lines.next_line()) out.push_back(text_piece(*line));
  return string_list(std::move(out));
}

Expected<Value> builtin_split(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  auto separator = string_arg(args, argc, 1, self.name);
  if (!separator) return error_text(std::move(separator).error());
  // Without a third argument the limit is empty, and split_text then cuts at every separator, as
  // it does for a negative limit.
  auto limit = limit_arg(args, argc, 2, self.name);
  if (!limit) return error_text(std::move(limit).error());
  // An empty separator splits into characters, and the limit has no effect in that case.
  return string_list(split_text(*text, *separator, *limit));
}

Expected<Value> builtin_join(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  // The first argument may be a range as well as a list; join_values walks a range directly.
  auto list = list_or_range_arg(args, argc, self.name);
  if (!list) return error_text(std::move(list).error());
  auto separator = string_arg(args, argc, 1, self.name);
  if (!separator) return error_text(std::move(separator).error());
  return join_values(self.name, *list, *separator);
}

Expected<Value> builtin_trim(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  // With no charset given, whitespace as Unicode defines it is trimmed. An empty charset is a
  // different case: no character belongs to it, so the text comes back whole.
  auto charset = charset_arg(args, argc, self.name);
  if (!charset) return error_text(std::move(charset).error());
  return Value::string(trim_text(*text, *charset, true, true));
}

Expected<Value> builtin_upper(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  return Value::string(to_upper_text(*text));
}

Expected<Value> builtin_lower(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  return Value::string(to_lower_text(*text));
}

Expected<Value> builtin_replace(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  auto from = string_arg(args, argc, 1, self.name);
  if (!from) return error_text(std::move(from).error());
  auto to = string_arg(args, argc, 2, self.name);
  if (!to) return error_text(std::move(to).error());
  // UINT64_MAX stands for no limit on the replacements. This step can still fail after all
  // arguments were accepted, when the result would exceed the largest text size.
  auto out = replace_text(self.name, *text, *from, *to, UINT64_MAX);
  if (!out) return error_text(std::move(out).error());
  return Value::string(std::move(*out));
}

Expected<Value> builtin_starts_with(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  auto prefix = string_arg(args, argc, 1, self.name);
  if (!prefix) return error_text(std::move(prefix).error());
  // The comparison is byte by byte, with no case folding or normalization, and an empty prefix
  // matches any text.
  return Value::boolean(text->starts_with(*prefix));
}

Expected<Value> builtin_ends_with(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  auto suffix = string_arg(args, argc, 1, self.name);
  if (!suffix) return error_text(std::move(suffix).error());
  return Value::boolean(text->ends_with(*suffix));
}

// Copies the stretches between special characters whole and puts an entity in place of each
// special one. For a<b the hit is at 1: "a" and "&lt;" are appended, `done` becomes 2, and the
// tail "b" completes a&lt;b.
Expected<Value> builtin_escape_html(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  std::string_view in = *text;
  std::string out;
  size_t done = 0;
  // The five characters are ASCII, so in UTF-8 a hit can never fall inside a longer character.
  for (size_t i = in.find_first_of("\"&'<>"); i != std::string_view::npos; i = in.find_first_of("\"&'<>", i + 1)) {
    // Room is reserved at the first hit only: from then on `out` holds at least one entity and is
    // not empty. A text with nothing to escape allocates no buffer here.
    if (out.empty()) out.reserve(in.size() + in.size() / 8 + 8);
    out.append(in.substr(done, i - done));
    switch (in[i]) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      default: out += "&gt;"; break;
    }
    done = i + 1;
  }
  // Any hit sets `done` to at least 1, so zero means that nothing was escaped and the input serves
  // as the result.
  if (done == 0) return Value::string(in);
  out.append(in.substr(done));
  return Value::string(std::move(out));
}

Expected<Value> builtin_index_of(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  // The message asks for one argument more than were given: 1 for an empty call, 2 when only the
  // haystack is there.
  if (argc < 2) return error_text(needs_at_least_text(self.name, argc + 1));
  const Value& haystack = args[0];
  const Value& needle = args[1];
  switch (haystack.tag()) {
    case Tag::String: {
      if (!needle.is_string()) return error_text(unsupported_pair_text(haystack, needle));
      std::string_view text = haystack.as_string();
      size_t at = find_text(text, needle.as_string());
      // find_text gives a byte offset, which char_position turns into the position reported for a
      // String. The Bytes case below reports the offset itself. An empty needle is found at offset
      // 0.
      return Value::integer(at == kNotFound ? -1 : char_position(text, at));
    }
    case Tag::Bytes: {
      if (!needle.is(Tag::Bytes)) return error_text(unsupported_pair_text(haystack, needle));
      size_t at = find_text(haystack.as_bytes(), needle.as_bytes());
      return Value::integer(at == kNotFound ? -1 : static_cast<int64_t>(at));
    }
    case Tag::List: {
      // A list accepts a needle of any type: the first element that values_equal accepts wins, and
      // a type that matches nothing gives -1 instead of an error.
      const auto& items = haystack.as_list();
      for (size_t i = 0; i < items.size(); ++i)
        if (values_equal(items[i], needle)) return Value::integer(static_cast<int64_t>(i));
      return Value::integer(-1);
    }
    case Tag::Range: {
      // A needle that is not an Int gives -1 here, not an error, and this holds for a Float with a
      // whole value too.
      if (!needle.is_int()) return Value::integer(-1);
      return Value::integer(range_position(haystack, needle.as_int()));
    }
    default:
      return error_text(unsupported_pair_text(haystack, needle));
  }
}

}  // namespace vemo
