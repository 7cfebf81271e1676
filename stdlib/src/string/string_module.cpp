// The std.string module: its table of methods, and the conversion and access methods.
#include "string/string_module.h"

#include <array>

#include "runtime/builtins/text.h"
#include "runtime/value_text.h"
#include "string/string_methods.h"
#include "support/out_of_memory.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// Builds the module's exports from one constant table. Each row pairs a dotted name and an arity
// with a body, and make_method wraps the row in a native function that runs the body with a
// BuiltinClosure made from that row. The bodies check their raw arguments through string_arg,
// int_at or bytes_arg and hand a failure back as error text. Scripts count positions and lengths
// in characters while slicing works on byte offsets, so char_at and substring convert with
// utf8_length and utf8_skip before they cut.
struct MethodRow {
  std::string_view name;  // as messages give it: "string." and the export name
  // Registered with the native function, not a bound on what a body reads: string.rsplit is listed
  // with 2, yet its body also looks for a limit in a third argument.
  uint32_t arity;
  BuiltinFn* body;
};

// Each row's name has to start with these 7 characters, because they are cut off by length without
// a check: "string.upper" becomes "upper".
constexpr std::string_view kPrefix = "string.";

// The catalogue's insertion order. Methods that are global builtins too share their body.
constexpr std::array<MethodRow, 50> kMethods = {{
    {"string.from", 1, string_from},
    {"string.from_utf8", 1, string_from_utf8},
    {"string.from_utf8_lossy", 1, string_from_utf8_lossy},
    {"string.upper", 1, builtin_upper},
    {"string.lower", 1, builtin_lower},
    {"string.capitalize", 1, string_capitalize},
    {"string.title", 1, string_title},
    {"string.trim", 1, builtin_trim},
    {"string.trim_start", 1, string_trim_start},
    {"string.trim_end", 1, string_trim_end},
    {"string.trim_prefix", 2, string_trim_prefix},
    {"string.trim_suffix", 2, string_trim_suffix},
    {"string.pad_start", 3, string_pad_start},
    {"string.pad_end", 3, string_pad_end},
    {"string.center", 3, string_center},
    {"string.zfill", 2, string_zfill},
    {"string.swapcase", 1, string_swapcase},
    {"string.eq_ignore_case", 2, string_eq_ignore_case},
    {"string.is_digit", 1, string_is_digit},
    {"string.is_alpha", 1, string_is_alpha},
    {"string.is_alnum", 1, string_is_alnum},
    {"string.is_space", 1, string_is_space},
    {"string.is_ascii", 1, string_is_ascii},
    {"string.is_upper", 1, string_is_upper},
    {"string.is_lower", 1, string_is_lower},
    {"string.substring", 3, string_substring},
    {"string.ord", 1, string_ord},
    {"string.chr", 1, string_chr},
    {"string.char_at", 2, string_char_at},
    {"string.contains", 2, string_contains},
    {"string.starts_with", 2, builtin_starts_with},
    {"string.ends_with", 2, builtin_ends_with},
    {"string.index_of", 2, string_index_of},
    {"string.last_index_of", 2, string_last_index_of},
    {"string.count", 2, string_count},
    {"string.replace", 3, builtin_replace},
    {"string.replace_first", 3, string_replace_first},
    {"string.split", 2, builtin_split},
    {"string.rsplit", 2, string_rsplit},
    {"string.partition", 2, string_partition},
    {"string.rpartition", 2, string_rpartition},
    {"string.split_whitespace", 1, string_split_whitespace},
    {"string.lines", 1, builtin_lines},
    {"string.join", 2, builtin_join},
    {"string.chars", 1, builtin_chars},
    {"string.reverse", 1, string_reverse},
    {"string.len", 1, string_len},
    {"string.is_empty", 1, string_is_empty},
    {"string.is_blank", 1, string_is_blank},
    {"string.repeat", 2, string_repeat},
}};

// Captures the row's address rather than a copy, so the row has to outlive the native function.
// Elements of kMethods do, as the table has static storage; a temporary row would leave the
// closure with a dangling pointer.
Value make_method(const MethodRow& row) {
  std::string_view export_name = row.name.substr(kPrefix.size());
  // No count check against the arity: a method reads what it needs and ignores the rest.
  auto callable = [row = &row](Value* args, size_t argc, const EnvRef& scope) -> Expected<Value> {
    // The BuiltinClosure is a temporary of this call, so a body must not keep a reference to self
    // after it returns.
    return catch_out_of_memory(row->name, [&] { return row->body(BuiltinClosure{row->name, row->arity}, args, argc, scope); });
  };
  return make_native_fn("string_" + std::string(export_name), std::move(callable), row.arity, false);
}

// Reads only the first argument and takes bytes alone, so a string is refused too. The Value is
// returned to the caller, which keeps it in a local while it works on a reference to the bytes
// inside.
Expected<Value> bytes_arg(const Value* args, size_t argc, std::string_view name) {
  if (argc < 1) return error_text(needs_at_least_text(name, 1));
  if (!args[0].is(Tag::Bytes)) return error_text(std::string(name) + " needs bytes, got " + std::string(type_name(args[0])));
  return args[0];
}

}  // namespace

// The map key and the native's own name come from the same row: "string.repeat" is stored under
// "repeat" and holds a native called "string_repeat".
void module_init_string(ValueMap& exports) {
  for (const MethodRow& row : kMethods) exports.set(std::string(row.name.substr(kPrefix.size())), make_method(row));
}

// Positions count from 1, as the message prints them, whereas string_arg counts from 0: position 2
// reads args[1]. The argc test comes first so that a missing argument is reported instead of read.
// Position 0 must not be passed, since position - 1 would wrap.
Expected<int64_t> int_at(const Value* args, size_t argc, size_t position, std::string_view name) {
  if (argc < position || !args[position - 1].is_int())
    return error_text(std::string(name) + " needs an integer at position " + std::to_string(position));
  return args[position - 1].as_int();
}

Expected<Value> string_from(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  // A string is returned as it is, without forcing or formatting. Other values are forced first,
  // and a failure there becomes this method's result.
  if (args[0].is_string()) return args[0];
  auto value = force_value(args[0]);
  if (!value) return value;
  return Value::string(display_value(*value));
}

Expected<Value> string_from_utf8(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto bytes = bytes_arg(args, argc, self.name);
  if (!bytes) return bytes;
  const std::string& data = bytes->as_bytes();
  // Invalid input is refused before a string value is made from it; the lossy variant is the one
  // that substitutes.
  if (!utf8_valid(data)) {
    return error_text(std::string(self.name) +
                      ": these bytes aren't valid UTF-8 - use string.from_utf8_lossy(b) for replacement chars");
  }
  return Value::string(data);
}

Expected<Value> string_from_utf8_lossy(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto bytes = bytes_arg(args, argc, self.name);
  if (!bytes) return bytes;
  std::string_view data = bytes->as_bytes();
  // Valid bytes are used unchanged; only invalid ones go through lossy_text.
  if (utf8_valid(data)) return Value::string(data);
  return Value::string(lossy_text(data));
}

Expected<Value> string_len(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  // Characters, not bytes: "é" takes two bytes in UTF-8 but counts as 1.
  return Value::integer(static_cast<int64_t>(utf8_length(*text)));
}

Expected<Value> string_is_empty(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  return Value::boolean(text->empty());
}

Expected<Value> string_is_blank(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  // Blank means that nothing is left after trimming, so an empty text is blank as well.
  return Value::boolean(trim_text(*text, std::nullopt, true, false).empty());
}

Expected<Value> string_reverse(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  return Value::string(reverse_chars(*text));
}

Expected<Value> string_ord(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  // Has to precede the decoding, which needs at least one byte at offset 0.
  if (text->empty()) return error_text(std::string(self.name) + ": empty string has no code point");
  size_t i = 0;
  // Only the first character counts: "ab" gives 97. The decoder also moves i past that character,
  // which doesn't matter here.
  return Value::integer(static_cast<int64_t>(utf8_decode(*text, i)));
}

Expected<Value> string_chr(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto code = int_at(args, argc, 1, self.name);
  if (!code) return error_text(std::move(code).error());
  int64_t c = *code;
  // Surrogates are excluded because UTF-8 has no encoding for them. The test runs on the 64-bit
  // value, before the cast to char32_t can drop high bits: 0x100000041 would otherwise turn into
  // 0x41, "A".
  if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    return error_text(std::string(self.name) + ": " + std::to_string(c) + " is not a Unicode code point");
  std::string out;
  append_utf8(out, static_cast<char32_t>(c));
  return Value::string(std::move(out));
}

Expected<Value> string_char_at(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  auto index = int_at(args, argc, 2, self.name);
  if (!index) return error_text(std::move(index).error());
  const auto length = static_cast<int64_t>(utf8_length(*text));
  // A negative index counts from the end. For "héllo", length 5, -4 becomes 1 and picks "é", while
  // -6 becomes -1 and is refused. An empty text has no valid index.
  int64_t at = *index < 0 ? *index + length : *index;
  if (at < 0 || at >= length) {
    // Reports the index as the script wrote it, not the adjusted one.
    return error_text(std::string(self.name) + ": index " + std::to_string(*index) + " out of range for length " +
                      std::to_string(length));
  }
  // Turns the character index into a byte range. In "héllo", index 1 gives start 1 and end 3,
  // because "é" fills two bytes.
  size_t start = utf8_skip(*text, 0, static_cast<uint64_t>(at));
  size_t end = utf8_skip(*text, start, 1);
  return Value::string(text->substr(start, end - start));
}

Expected<Value> string_substring(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  auto start_arg = int_at(args, argc, 2, self.name);
  if (!start_arg) return error_text(std::move(start_arg).error());
  const auto n = static_cast<int64_t>(utf8_length(*text));
  int64_t start = *start_arg < 0 ? *start_arg + n : *start_arg;
  // Unlike char_at, an out-of-range start is pulled to the nearest bound instead of being an
  // error.
  start = std::clamp<int64_t>(start, 0, n);
  int64_t end = n;
  // A missing or null end means up to the end of the text.
  if (argc >= 3 && !args[2].is_null()) {
    if (!args[2].is_int()) return error_text(std::string(self.name) + " end must be an integer");
    end = args[2].as_int();
    if (end < 0) end += n;
    // Keeps end between start and n, so end - start can't go negative before the unsigned cast
    // below. For "héllo", (3, 1) moves end up to 3 and gives an empty text; (1, -1) makes end 4
    // and gives "éll".
    end = end < 0 ? start : std::max(std::min(end, n), start);
  }
  size_t from = utf8_skip(*text, 0, static_cast<uint64_t>(start));
  // Continues from the byte offset already found, so only the characters of the slice are skipped
  // here.
  size_t to = utf8_skip(*text, from, static_cast<uint64_t>(end - start));
  return Value::string(text->substr(from, to - from));
}

Expected<Value> string_repeat(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  auto count = int_at(args, argc, 2, self.name);
  if (!count) return error_text(std::move(count).error());
  if (*count < 0) return error_text(std::string(self.name) + ": count must not be negative");
  uint64_t size = 0;
  // The size in bytes is settled before anything is allocated. A product that doesn't fit in 64
  // bits gets the too-large error; one that fits still has to pass check_text_size.
  if (__builtin_mul_overflow(text->size(), static_cast<uint64_t>(*count), &size))
    return error_text(text_too_large_text(self.name));
  if (auto ok = check_text_size(self.name, size); !ok) return error_text(std::move(ok).error());
  std::string out;
  // Covers a zero count and an empty text. Without this return an empty text would keep the
  // doubling loop running forever, and a zero count would make size - out.size() wrap.
  if (size == 0) return Value::string(std::move(out));
  out.reserve(size);
  out.append(*text);
  // Doubling: a handful of large copies instead of one small copy per repetition.
  while (out.size() * 2 <= size) out.append(out);
  // Adds the rest from the front of out. For "ab" five times, size is 10: out grows 2, 4, 8, then
  // 2 more bytes are copied. The rest is a multiple of the text's length, so no copy is cut short.
  out.append(out.data(), size - out.size());
  return Value::string(std::move(out));
}

}  // namespace vemo
